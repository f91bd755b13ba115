#pragma once

#include "core/app.h"
#include "core/db_open.h"
#include "core/expected.h"

#include "shell.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// From process start to a running application: the home window's definition, the setup step with
// its named stages, and the handlers installed on the way.
namespace tovelin::startup {

// What start-up and quit record of the App's run: the stages entered, in order, and whether the
// quit has begun. `run_setup` makes it first; asking before is a programming error.
class Progress {
public:
    Progress() = default;
    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;

    void enter(std::string_view stage)
    {
        std::lock_guard lock(m_mutex);
        m_stages.emplace_back(stage);
    }
    [[nodiscard]] std::vector<std::string> stages() const
    {
        std::lock_guard lock(m_mutex);
        return m_stages;
    }
    // True for the first caller only.
    [[nodiscard]] bool begin_quit() { return !m_quitting.exchange(true); }
    [[nodiscard]] bool quitting() const { return m_quitting.load(); }

private:
    mutable std::mutex m_mutex; // guards m_stages
    std::vector<std::string> m_stages;
    std::atomic<bool> m_quitting { false };
};

// The home window "main"; maximised again when it was maximised as the program last left it
// (a note in the data folder, as the window is made before the account's database is open).
[[nodiscard]] shell::WindowSpec main_window_spec(std::filesystem::path const& data_dir = {});

// Notes in the data folder whether the home window is maximised, for the next start.
void remember_home_maximized(std::filesystem::path const& data_dir, bool maximized);

// The application data folder: the explicit folder when given, else TOVELIN_DATA_DIR, else
// $XDG_DATA_HOME/com.tovelin.app, else ~/.local/share/com.tovelin.app; none when nothing names one.
[[nodiscard]] std::optional<std::filesystem::path> resolve_data_dir(std::optional<std::filesystem::path> const& explicit_dir);

// Whether a person runs this instance. Only a person is asked where the program should live; a
// driven run (--drive, --headless) and a test answer no start-up question, so they behave the
// same wherever the program folder is.
enum class Attended {
    No,
    Yes,
};

enum class SetupOutcome {
    Ready,   // every stage ran; the application serves commands
    Exiting, // the database key is locked: the shell was asked to exit with status 3
};

// The setup step on the main thread, in its fixed order of stages, for the application whose data
// folder is app.data_dir(). A failure is fatal for the program.
[[nodiscard]] Result<SetupOutcome> run_setup(App&, Attended attended = Attended::No);

// Cancels the background work start-up owns (watchdog, update check) and waits for a check under
// way, before the application goes away.
void stop_background_work(App&);

// The stages run_setup entered for the App, in order (start-up's own record beside the
// watchdog's current stage).
[[nodiscard]] std::vector<std::string> entered_stages(App&);

// Gives every command that exists a body in the App's command table, and puts every subsystem's
// schema step into the App's schema, before its first database opens.
void register_all(App&);
// Every subsystem's tables, for a database made before (or without) an App.
void add_all_schema_steps(Schema&);

// Logs "PANIC: {}" for a fatal error that reaches the terminate handler.
void install_panic_hook();

// The "theme-changed" listener's work: a JSON boolean payload sets the native dark flag, anything
// else clears it.
void on_theme_changed(App&, std::string const& payload);

// The setup step the shell runs: creates the application in `slot` around the shell, registers the
// commands, runs the setup and installs the command dispatcher. `data_dir` none fails the step.
[[nodiscard]] shell::SetupStep make_setup_step(std::optional<std::filesystem::path> data_dir, std::unique_ptr<App>& slot,
    Attended attended = Attended::No);

} // namespace tovelin::startup
