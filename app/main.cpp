#include "core/app.h"
#include "core/debug_log.h"
#include "platform/heap.h"
#include "startup/headless_driver.h"
#include "startup/startup.h"

#ifdef TOVELIN_HAVE_GTK
#include "gtk/gtk_own_engine.h"
#include "gtk/gtk_shell.h"
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    bool help { false };
    bool headless { false };
    bool drive { false };
    std::optional<std::filesystem::path> data_dir;
    std::vector<char*> rest; // arguments left for the GTK shell, program name first
};

constexpr char const* USAGE = "usage: tovelin [--headless | --drive] [--data-dir DIR]\n";

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    options.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--drive") {
            options.drive = true;
        } else if (argument == "--data-dir") {
            if (i + 1 >= argc)
                return std::nullopt;
            options.data_dir = std::filesystem::path(argv[++i]);
        } else if (argument.starts_with("--data-dir=")) {
            options.data_dir = std::filesystem::path(argument.substr(std::string_view("--data-dir=").size()));
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            options.rest.push_back(argv[i]);
        }
    }
    return options;
}

// Ends the process without running static destructors: background threads may still hold the
// application, and nothing is buffered (the log writes each line through).
[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    tovelin::platform::limit_heap_arenas();
#ifdef TOVELIN_HAVE_GTK
    tovelin::gtk::prepare_own_pages_engine();
#endif
    auto options = parse(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // Asking for help is not an error: the usage goes to standard output and the exit is clean.
    if (options->help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (options->headless && options->drive) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // After the command line: asking for help or a bad line prints the usage alone.
    tovelin::debug::trace("main entered");
    auto data_dir = tovelin::startup::resolve_data_dir(options->data_dir);
    std::unique_ptr<tovelin::App> app;
    if (options->headless)
        finish(tovelin::startup::run_headless(data_dir, STDIN_FILENO, stdout, app));

#ifdef TOVELIN_HAVE_GTK
    tovelin::gtk::RunOptions run_options;
    run_options.main_window = tovelin::startup::main_window_spec(data_dir.value_or(std::filesystem::path()));
    run_options.data_dir = data_dir.value_or(std::filesystem::path());
    run_options.log = [](std::string const& line) { tovelin::debug::log(line); };
    // Screens in tabs and the helper windows each have a web process of their own: one started
    // ahead spares opening one the wait for its start.
    run_options.spare_page_process = true;
    // A delayed task that fired between the shell's end and the exit below would reach a shell
    // that is gone.
    run_options.before_teardown = [&app] {
        if (app)
            app->scheduler().shutdown();
    };
    if (options->drive) {
        // The JSON-lines driver of --headless on the real windows; a driven run never hands
        // itself to an instance that is already running.
        run_options.unique = false;
        run_options.driver = [&app](tovelin::shell::Shell& shell, tovelin::shell::Driven& driven) {
            return tovelin::startup::start_driver(shell, driven, STDIN_FILENO, stdout, app);
        };
    }
    options->rest.push_back(nullptr);
    // A driven run has nobody at the windows to answer start-up's questions.
    auto attended = options->drive ? tovelin::startup::Attended::No : tovelin::startup::Attended::Yes;
    int status = tovelin::gtk::run(static_cast<int>(options->rest.size() - 1), options->rest.data(), run_options,
                                   tovelin::startup::make_setup_step(data_dir, app, attended));
    finish(status);
#else
    std::fputs(options->drive ? "tovelin: this build has no GTK shell; --drive needs it\n"
                              : "tovelin: this build has no GTK shell; run it with --headless\n",
        stderr);
    return 2;
#endif
}
