/*
 * Turns focus changes, closing windows and account changes into starts and stops of the running
 * entry, and attaches notes to entries. Each hook looks up TimerManager, takes its lock and works
 * on the shared TimerInner, mostly ending with a status event. Hooks that close an entry do so
 * before they clear or replace the workspace and account it belongs to. The close reason they pass
 * to stop_active tells the cases apart.
 */
#include "time/timer_hooks.h"

#include "core/debug_log.h"
#include "core/text.h"
#include "platform/platform.h"
#include "time/timer_today.h"

namespace tovelin::time::timer {

namespace {

std::string shown(std::optional<std::string> const& workspace) { return workspace.value_or("?"); }

} // namespace

void on_workspace_focus(App& app, std::string const& workspace_id)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    {
        auto inner = guard(*manager);
        // A quick way out for repeated focus on the current workspace, running or paused, which
        // spares the entry_prep call below.
        if (inner->workspace == workspace_id && (inner->active || inner->paused.contains(workspace_id)))
            return;
    }
    // Runs between the two locks, so the timer is not held meanwhile. The state may change in that
    // time, hence the second round of checks.
    auto prep = entry_prep(app, workspace_id);
    auto inner = guard(*manager);
    if (inner->workspace == workspace_id && inner->active)
        return;
    // Focus does not end a pause. Going from running A to paused B closes A as a workspace switch
    // and makes B current, without entering it through enter_prepared.
    if (inner->paused.contains(workspace_id)) {
        if (inner->workspace == workspace_id)
            return;
        stop_active(*inner, CloseReason::WorkspaceSwitch);
        repoint_prepared(*inner, workspace_id, prep);
        emit_status(app, *inner);
        return;
    }
    enter_prepared(*inner, workspace_id, prep);
    emit_status(app, *inner);
}

void on_home_focus(App& app)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    // With nothing running there is no change to announce, so no status goes out.
    if (!inner->active)
        return;
    stop_active(*inner, CloseReason::HomeFocus);
    emit_status(app, *inner);
}

void on_workspace_closed(App& app, std::string const& workspace_id)
{
    // Comes before the manager lookup, so the windows are forgotten even when no timer is
    // registered.
    platform::forget_workspace_windows(app, workspace_id);
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    // Closing ends the pause even if another workspace is current; reopening it then starts the
    // clock on focus.
    inner->paused.erase(workspace_id);
    if (inner->workspace == workspace_id) {
        stop_active(*inner, CloseReason::WindowClose);
        emit_status(app, *inner);
    }
}

// Leaves the active entry and the account alone, as the callers handle those. Clearing the paused
// set and the last categories keeps one account's choices from steering the next one's entries.
void reset_for_account_switch(TimerInner& inner)
{
    inner.workspace.reset();
    inner.category.reset();
    inner.project.reset();
    inner.paused.clear();
    inner.last_category.clear();
    inner.pre_admin.clear();
    inner.pull_marks.clear();
    inner.pulled_workspaces.clear();
    inner.last_write.reset();
    inner.last_close_reason.reset();
    inner.last_stop.reset();
    inner.start_error.reset();
    inner.write_error.reset();
    inner.idle.open.reset();
}

void on_sign_in(App& app, std::string const& account_id)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    // An entry started without an account differs from any id and is closed too; one of the same
    // account runs on. The close comes before the account is replaced below.
    if (inner->active && inner->account != account_id) {
        debug::logf("timer: an entry of another account was still open at sign-in ({}) - closed as signed-out", shown(inner->workspace));
        stop_active(*inner, CloseReason::SignedOut);
        reset_for_account_switch(*inner);
    }
    // A failed write is logged, and the new account still applies in memory.
    if (auto stored = inner->journal.set_current_account(account_id); !stored)
        debug::logf("timer: could not record the signed-in account in the journal - {}", stored.error());
    inner->account = account_id;
    emit_status(app, *inner);
}

void on_sign_out(App& app)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    // Closed before the reset, which clears the workspace that the log line names.
    if (inner->active) {
        debug::logf("timer: signing out - the running entry in {} is closed (signed-out)", shown(inner->workspace));
        stop_active(*inner, CloseReason::SignedOut);
    }
    reset_for_account_switch(*inner);
    if (auto cleared = inner->journal.set_current_account(std::nullopt); !cleared)
        debug::logf("timer: could not clear the signed-in account in the journal - {}", cleared.error());
    inner->account.reset();
    emit_status(app, *inner);
}

// Sets the account without closing an entry or sending a status, unlike on_sign_in.
void set_account(App& app, std::optional<std::string> const& account_id)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    if (auto stored = inner->journal.set_current_account(account_id); !stored)
        debug::logf("timer: could not record the signed-in account in the journal - {}", stored.error());
    inner->account = account_id;
}

bool append_note(App& app, std::string const& workspace_id, std::string const& text)
{
    auto trimmed = std::string(text::trim(text));
    if (trimmed.empty())
        return false;
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return false;
    auto inner = guard(*manager);
    std::optional<std::string> target;
    // The running entry takes the note if it belongs to this workspace. Otherwise the journal is
    // asked, so a note for B while A runs goes to B's latest entry.
    if (inner->workspace == workspace_id && inner->active) {
        target = inner->active->segment_id();
    } else {
        auto latest = inner->journal.latest_segment_id_for(workspace_id);
        // A failed lookup and a workspace without entries both end as false.
        if (!latest || !*latest)
            return false;
        target = **latest;
    }
    if (!inner->journal.append_segment_note(*target, trimmed))
        return false;
    emit_today_changed(app, *inner, workspace_id);
    return true;
}

} // namespace tovelin::time::timer
