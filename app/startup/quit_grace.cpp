#include "startup/quit_grace.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "platform/platform.h"
#include "startup/pending_steps.h"
#include "startup/startup.h"
#include "sync/cloud_loop.h"
#include "time/segment_sync.h"
#include "time/timer_hooks.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/workspaces_open.h"

#include <atomic>

namespace tovelin::startup::quit {

namespace {

// The grace runs on the App's scheduler, so quit never leaves a sleeping thread behind and an App
// that goes away first drops what is left of it.
void finish_grace(App& app)
{
    sync::stop_and_flush_on_quit(app);
    time::timer::flush_segments_on_quit(app);
    debug::log("quit: grace elapsed - exiting");
    startup::stop_background_work(app);
    app.shell().exit(0);
}

void start_grace(App& app)
{
    app.scheduler().after(BEFORE_CLOSING_WINDOWS, "quit-grace", [&app] {
        // Windows may only be closed on the main thread; a loop that is already gone changes nothing.
        (void)app.shell().post_to_main([&app] { windows::close_all_workspace_windows(app); });
        app.scheduler().after(BEFORE_EXIT, "quit-exit", [&app] { finish_grace(app); });
    });
}

shell::CloseDecision on_close_requested(App& app)
{
    // One exchange, so two close requests arriving together start only one grace.
    if (!app.state<startup::Progress>().begin_quit())
        return shell::CloseDecision::Allow;
    debug::log("quit: grace - snapshotting sessions, then closing workspace windows");
    windows::snapshot_all(app);
    start_grace(app);
    return shell::CloseDecision::Prevent;
}

void on_focus_gained(App& app)
{
    auto& shell = app.shell();
    auto handle = static_cast<std::intptr_t>(shell.native_handle("main"));
    if (shell.has_window("main") && handle != 0) {
        platform::set_home_window(app, handle);
        platform::set_focused(app, handle);
    }
    menu::sync_find_shortcut(app);
    time::timer::on_home_focus(app);
}

void on_focus_lost(App& app)
{
    auto& shell = app.shell();
    auto handle = static_cast<std::intptr_t>(shell.native_handle("main"));
    if (!shell.has_window("main") || handle == 0)
        return;
    // Another window may already hold the focus record; only our own entry is cleared.
    platform::clear_focused(app, handle);
}

} // namespace

bool quitting(App& app) { return app.state<startup::Progress>().quitting(); }

shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent const& event)
{
    switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
        remember_home_maximized(app.data_dir(), app.shell().is_window_maximized("main"));
        return on_close_requested(app);
    case shell::WindowEventKind::Resized:
        // Maximising and restoring resize the window; the note follows, so a quit from the menu
        // or a crash still starts the window as it was.
        remember_home_maximized(app.data_dir(), app.shell().is_window_maximized("main"));
        break;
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

} // namespace tovelin::startup::quit
