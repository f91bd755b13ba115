#pragma once

#include "time/timer_manager.h"

#include <optional>
#include <string>

// The timer follows window focus and the signed-in account, and takes notes from pages. Each hook
// needs TimerManager registered; without it the hook does nothing (false for append_note).
namespace tovelin::time::timer {

// A workspace window (or a torn-off window of it) gained focus. Main thread.
void on_workspace_focus(App&, std::string const& workspace_id);
// The home window gained focus. Main thread.
void on_home_focus(App&);
// A workspace's window closes. Main thread.
void on_workspace_closed(App&, std::string const& workspace_id);
// An account signed in; runs on the sign-in task's worker thread.
void on_sign_in(App&, std::string const& account_id);
void on_sign_out(App&);
// Once at start-up with the restored session's account.
void set_account(App&, std::optional<std::string> const& account_id);
// Forgets the state tied to an account; the caller holds the lock and closed the running entry.
void reset_for_account_switch(TimerInner&);
// Attaches a note to the workspace's running or latest entry; false when nothing was written.
bool append_note(App&, std::string const& workspace_id, std::string const& text);

} // namespace tovelin::time::timer
