#include "startup/quit_grace.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/platform.h"
#include "core/threads.h"
#include "startup/pending_steps.h"
#include "sync/cloud_loop.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/workspaces_open.h"
#include "startup/startup.h"
#include "time/timer_hooks.h"

#include <mutex>
#include <thread>

namespace tovelin::quit {

namespace {

struct Grace {
    std::mutex mutex; // guards thread and sleeper
    std::jthread thread;
    std::function<void(std::chrono::milliseconds)> sleeper;
};

Grace& grace()
{
    static Grace* instance = new Grace; // never destroyed: the grace thread may outlive main's scope
    return *instance;
}

void pause_for(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> sleeper;
    {
        std::lock_guard lock(grace().mutex);
        sleeper = grace().sleeper;
    }
    if (sleeper)
        sleeper(duration);
    else
        std::this_thread::sleep_for(duration);
}

void run_grace(App& app)
{
    pause_for(BEFORE_CLOSING_WINDOWS);
    // Windows may only be closed on the main thread; a loop that is already gone changes nothing.
    (void)app.shell().post_to_main([&app] { workspaces::close_all_workspace_windows(app); });
    pause_for(BEFORE_EXIT);
    sync::stop_and_flush_on_quit(app);
    pending::sync::flush_segments_on_quit(app);
    debug::log("quit: grace elapsed - exiting");
    startup::stop_background_work();
    app.shell().exit(0);
}

void start_grace(App& app)
{
    auto& state = grace();
    std::lock_guard lock(state.mutex);
    state.thread = spawn_thread("quit-grace", [&app](std::stop_token) { run_grace(app); });
}

shell::CloseDecision on_close_requested(App& app)
{
    // One exchange, so two close requests arriving together start only one grace.
    if (QUITTING.exchange(true))
        return shell::CloseDecision::Allow;
    debug::log("quit: grace - snapshotting sessions, then closing workspace windows");
    sessioncookies::snapshot_all(app);
    start_grace(app);
    return shell::CloseDecision::Prevent;
}

void on_focus_gained(App& app)
{
    auto& shell = app.shell();
    auto handle = static_cast<std::intptr_t>(shell.native_handle("main"));
    if (shell.has_window("main") && handle != 0) {
        platform::HOME_WINDOW.store(handle);
        platform::FOCUSED.store(handle);
    }
    timer::on_home_focus(app);
}

void on_focus_lost(App& app)
{
    auto& shell = app.shell();
    auto handle = static_cast<std::intptr_t>(shell.native_handle("main"));
    if (!shell.has_window("main") || handle == 0)
        return;
    // Another window may already hold the focus record; only our own entry is cleared.
    auto expected = handle;
    platform::FOCUSED.compare_exchange_strong(expected, 0);
}

} // namespace

shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent const& event)
{
    switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
        return on_close_requested(app);
    case shell::WindowEventKind::Focused:
        on_focus_gained(app);
        break;
    case shell::WindowEventKind::Unfocused:
        on_focus_lost(app);
        break;
    default:
        break;
    }
    return shell::CloseDecision::Allow;
}

void attach_main_window_handler(App& app)
{
    if (!app.shell().has_window("main"))
        return;
    app.shell().set_window_event_handler("main", [&app](shell::WindowEvent const& event) { return on_main_window_event(app, event); });
}

namespace testing {

void set_sleeper(std::function<void(std::chrono::milliseconds)> sleeper)
{
    std::lock_guard lock(grace().mutex);
    grace().sleeper = std::move(sleeper);
}

void join_grace_thread()
{
    std::jthread thread;
    {
        std::lock_guard lock(grace().mutex);
        thread = std::move(grace().thread);
    }
    if (thread.joinable())
        thread.join();
}

void reset()
{
    join_grace_thread();
    QUITTING.store(false);
}

} // namespace testing

} // namespace tovelin::quit
