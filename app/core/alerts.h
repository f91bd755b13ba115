#pragma once

#include "core/commands.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {
class App;
}

// The one road for telling the user something outside the window in front: a system notification,
// a chime played by the home window, both or nothing, by the "notifications_mode" setting; held
// back during a pomodoro focus phase and handed over as one list when it ends.
//
// Every function but `hold` may wait for the account database lock: callers must not hold a
// DbGuard when they raise an alert. Any thread.
namespace tovelin::alerts {

struct HeldAlert {
    std::optional<std::string> workspace; // display name, none when the alert concerns none
    std::string title;
    std::string body;
};

// The App's alerts held back during focus, and the reader of the focus flag. Start-up makes it
// before any alert is raised; the functions below reach it through `app.state<alerts::Alerts>()`.
class Alerts {
public:
    Alerts();
    ~Alerts();
    Alerts(Alerts const&) = delete;
    Alerts& operator=(Alerts const&) = delete;

    // This file's own records (alerts.cpp).
    struct Books;
    [[nodiscard]] Books& books() { return *m_books; }

private:
    std::unique_ptr<Books> m_books;
};

inline constexpr std::size_t MAX_HELD = 200;

// The pomodoro's focus-active flag of the App. The pomodoro installs its reader at start-up; until
// then no focus phase runs.
void set_focus_active_probe(App&, std::function<bool()> probe);

// "notifications_mode", "both" when it cannot be read.
[[nodiscard]] std::string mode(App&);
// True while a focus phase runs and "focus_silence" is exactly "1" (or cannot be read).
[[nodiscard]] bool focus_silenced(App&);
// Appends to the App's held list, dropping the oldest beyond 200. Never touches the database.
void hold(App&, std::optional<std::string> workspace, std::string title, std::string body);
// Shows the alert now: a notification ("visual"), the chime ("sound"), both ("both") or nothing.
void alert_unmuted(App&, std::string_view title, std::string_view body, std::string_view chime);
// Holds the alert when focus-silenced, else alert_unmuted.
void alert(App&, std::string_view title, std::string_view body, std::string_view chime);
// Holds the alert with the workspace name when focus-silenced, else a notification without chime
// unless the mode is "off" or "sound".
void alert_silent_in(App&, std::string_view workspace, std::string_view title, std::string_view body);
// Emits "tovelin-chime" to "main" when the mode is "sound" or "both".
void chime_raw(App&, std::string_view chime);
// Hands the held list over by the mode and empties it.
void focus_ended(App&);
// "SELECT name FROM workspaces WHERE id = ?1"; none without a row, a table or the database.
[[nodiscard]] std::optional<std::string> workspace_name(App&, std::string_view workspace_id);
// The body of the command "raise_alert".
void raise_alert(App&, std::optional<std::string> const& workspace_id, std::string const& title, std::string const& body);

// Registers "raise_alert".
void register_commands(commands::Registry& registry);

} // namespace tovelin::alerts
