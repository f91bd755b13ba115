/*
 * Turns front-end commands into changes of the timer state that TimerInner holds. The usual path
 * reads settings first, then takes the timer lock with guard, closes or opens the active entry,
 * moves the workspace, category and project, and lets announce emit the status while the lock is
 * still held. The switches to and from the administrative category share pre_admin, which keeps,
 * per workspace, the category to go back to. The registered handlers at the end check the
 * arguments, call these functions and wrap the status as the answer.
 */
#include "time/timer_commands.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "time/categories.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"
#include "time/timer_hooks.h"

#include <algorithm>

namespace tovelin::time::timer {

namespace {

using Json = nlohmann::json;

// Call with the timer lock held. The status is captured before the emit, so the answer shows the
// state as the change left it.
TimerStatus announce(App& app, TimerInner& inner)
{
    auto status = status_of(inner);
    emit_status(app, inner);
    return status;
}

// The grace period and the administrative category, read in one hold of the account database.
// Only a poisoned lock fails; without the database the grace is 0 and there is no category.
struct AdminRead {
    std::int64_t grace { 0 };
    std::optional<std::string> admin;
};
Result<AdminRead> read_admin(App& app)
{
    AdminRead read;
    auto* state = app.try_state<DbState>();
    if (!state)
        return read;
    auto db = TV_TRY(state->db.lock_or_error());
    read.grace = settings::grace_seconds(*db);
    read.admin = categories::admin_non_chargeable_id(*db);
    return read;
}

commands::Answer status_answer(TimerStatus const& status) { return commands::Answer::parse(status_json(status)); }

Result<TimerManager*> manager_of(commands::Call& call) { return call.state<TimerManager>("manager"); }

} // namespace

// Starting the workspace and category that already run keeps the running entry and only applies
// the project. Any other start closes what runs and opens a new entry.
TimerStatus timer_start(
    App& app, TimerManager& manager, std::string const& workspace_id, std::string const& category_id, std::optional<std::string> const& project_id)
{
    // Read before guard, so this settings access does not lengthen the hold of the timer lock.
    auto grace = grace_setting(app);
    auto inner = guard(manager);
    // Set ahead of the branch, so a start that merely keeps the running entry also leaves its
    // category as the workspace's last one.
    inner->last_category[workspace_id] = category_id;
    bool current = inner->workspace == workspace_id;
    // A missing project_id keeps the present project only within the same workspace. Going from
    // workspace A to B without one gives no project, so A's project is not carried into B.
    auto project = project_id ? project_id : current ? inner->project : std::nullopt;
    if (current && inner->category == category_id && inner->active) {
        apply_project(*inner, grace, project);
    } else {
        // Closing comes before the fields move, so the stop still sees the old workspace, category
        // and project. start_active is given nothing but the inner state and therefore has to run
        // after the new values are in place.
        stop_active(*inner, current ? CloseReason::TaskSwitch : CloseReason::WorkspaceSwitch);
        inner->paused.erase(workspace_id);
        inner->workspace = workspace_id;
        inner->category = category_id;
        inner->project = project;
        start_active(*inner);
    }
    return announce(app, *inner);
}

// Without an id, the running entry stops and the pointed workspace, if there is one, is marked
// paused. With an id, that workspace is marked in either case, but the entry stops only when it is
// the pointed one: pausing B while A runs leaves A running.
TimerStatus timer_pause(App& app, TimerManager& manager, std::optional<std::string> const& workspace_id)
{
    auto inner = guard(manager);
    if (!workspace_id) {
        stop_active(*inner, CloseReason::UserPause);
        if (inner->workspace)
            mark_paused(*inner, *inner->workspace);
    } else {
        if (inner->workspace == *workspace_id)
            stop_active(*inner, CloseReason::UserPause);
        mark_paused(*inner, *workspace_id);
    }
    return announce(app, *inner);
}

TimerStatus timer_resume(App& app, TimerManager& manager, std::optional<std::string> const& workspace_id)
{
    std::optional<EntryPrep> prep;
    // Prepared before the lock is taken. prep is filled exactly when workspace_id is given, which
    // is what makes the later dereferences of prep valid.
    if (workspace_id)
        prep = entry_prep(app, *workspace_id);
    auto inner = guard(manager);
    std::optional<PauseWatch> watch;
    // The watch is copied out and erased, so one watched pause leads to at most one offer. This
    // has to come before the paused mark is removed below, because the lookup depends on that
    // mark.
    if (workspace_id && inner->paused.contains(*workspace_id)) {
        if (auto found = inner->pause_watches.find(*workspace_id); found != inner->pause_watches.end()) {
            watch = found->second;
            inner->pause_watches.erase(found);
        }
    }
    if (!workspace_id) {
        resume_locked(*inner);
    } else {
        inner->paused.erase(*workspace_id);
        // Another workspace is entered with the prepared values. The pointed one is resumed only
        // when nothing is active, so a repeated resume leaves the running entry alone.
        if (inner->workspace != *workspace_id)
            enter_prepared(*inner, *workspace_id, *prep);
        else if (!inner->active)
            resume_locked(*inner);
    }
    // Announced before the offer is weighed, because the offer's payload takes its category from
    // the status after the resume.
    auto status = announce(app, *inner);
    if (watch && workspace_id) {
        auto now = inner->journal.clock().wall_unix();
        // The pause must have lasted reset_interval seconds, and at least 60 whatever that setting
        // is, with the user present for 60 of them. With an interval of 300, a pause of 420
        // seconds with 90 present makes an offer, logged as 7 minutes; with 45 present it makes
        // none.
        auto threshold = std::max<std::int64_t>(60, prep->reset_interval);
        if (watch->present >= 60 && now - watch->since >= threshold) {
            log_nudge_event(*inner, *workspace_id, "recover-offered", (now - watch->since) / 60, watch);
            debug::logf("PAUSE-NUDGE {}: lifted after {} min with {} s present - offering the time back", *workspace_id,
                (now - watch->since) / 60, watch->present);
            // Only an offer: the paused seconds are sent to the front end and are not added to an
            // entry here.
            Json payload = {
                { "categoryId", status.category_id ? Json(*status.category_id) : Json(nullptr) },
                { "fromUnix", watch->since },
                { "pausedSeconds", now - watch->since },
                { "presentSeconds", watch->present },
                { "toUnix", now },
                { "workspaceId", *workspace_id },
            };
            app.emit("timer-pause-recover", payload);
        }
    }
    return status;
}

TimerStatus timer_enter_workspace(App& app, TimerManager& manager, std::string const& workspace_id)
{
    {
        // First look under a short hold: re-entering the workspace that already runs returns at
        // once, without preparation or announcement.
        auto inner = guard(manager);
        if (inner->workspace == workspace_id && inner->active)
            return status_of(*inner);
    }
    // Runs with the lock released, so the timer may change in the meantime. That is why the same
    // test is repeated under the second hold.
    auto prep = entry_prep(app, workspace_id);
    auto inner = guard(manager);
    if (inner->workspace == workspace_id && inner->active)
        return status_of(*inner);
    // A paused workspace keeps its paused mark here and is repointed rather than entered, after
    // the running entry is closed as a workspace switch. If it is already the pointed one, only
    // the announcement follows.
    if (inner->paused.contains(workspace_id)) {
        if (inner->workspace != workspace_id) {
            stop_active(*inner, CloseReason::WorkspaceSwitch);
            repoint_prepared(*inner, workspace_id, prep);
        }
    } else {
        enter_prepared(*inner, workspace_id, prep);
    }
    return announce(app, *inner);
}

TimerStatus timer_set_project(App& app, TimerManager& manager, std::optional<std::string> const& project_id)
{
    auto grace = grace_setting(app);
    auto inner = guard(manager);
    apply_project(*inner, grace, project_id);
    return announce(app, *inner);
}

Result<TimerStatus> timer_switch_category(App& app, TimerManager& manager, std::string const& category_id)
{
    // A failed read returns from here, before the timer is touched, so the running entry carries
    // on.
    auto read = TV_TRY(read_admin(app));
    return do_switch_category(app, manager, read.grace, category_id);
}

Result<TimerStatus> timer_switch_to_admin(App& app, TimerManager& manager)
{
    auto read = TV_TRY(read_admin(app));
    // With no administrative category known there is nothing to switch to, and the caller gets the
    // present status.
    if (!read.admin)
        return timer_status(manager);
    {
        // Has its own scope so that the hold ends before do_switch_category, which is given the
        // manager and not the locked state.
        auto inner = guard(manager);
        // The comparison keeps a repeated switch from overwriting the way back. Two calls in a row
        // from category X leave X in pre_admin, not the administrative category.
        if (inner->workspace && inner->category && *inner->category != *read.admin)
            inner->pre_admin[*inner->workspace] = *inner->category;
    }
    return do_switch_category(app, manager, read.grace, *read.admin);
}

Result<TimerStatus> timer_revert_from_admin(App& app, TimerManager& manager)
{
    auto read = TV_TRY(read_admin(app));
    std::optional<std::string> target;
    {
        auto inner = guard(manager);
        // With no workspace or category there is nothing to revert; the tick brings the timer up
        // to date before its status is answered.
        if (!inner->workspace || !inner->category) {
            tick_locked(*inner);
            return status_of(*inner);
        }
        std::optional<std::string> remembered;
        // The remembered category is used up whatever the present category is. If the user has
        // already moved on from the administrative category to Y, the old entry is dropped and Y
        // stays, so it cannot resurface at a later revert.
        if (auto found = inner->pre_admin.find(*inner->workspace); found != inner->pre_admin.end()) {
            remembered = found->second;
            inner->pre_admin.erase(found);
        }
        if (read.admin && *inner->category == *read.admin)
            target = remembered;
    }
    // Reached without a target when the present category is not the administrative one, or when
    // nothing was remembered for this workspace. Neither case switches anything.
    if (!target)
        return timer_status(manager);
    return do_switch_category(app, manager, read.grace, *target);
}

// Each TV_TRY ends its handler on failure, so a bad argument fails the command before the timer
// changes.
void register_timer_commands(commands::Registry& registry)
{
    registry.add("timer_status", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        return status_answer(timer_status(*manager));
    });
    registry.add("timer_start", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto category = TV_TRY(call.required<std::string>("categoryId"));
        auto project = TV_TRY(call.optional<std::string>("projectId"));
        return status_answer(timer_start(call.app(), *manager, workspace, category, project));
    });
    registry.add("timer_pause", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        return status_answer(timer_pause(call.app(), *manager, workspace));
    });
    registry.add("timer_resume", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        return status_answer(timer_resume(call.app(), *manager, workspace));
    });
    registry.add("timer_enter_workspace", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return status_answer(timer_enter_workspace(call.app(), *manager, workspace));
    });
    registry.add("timer_set_project", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto project = TV_TRY(call.optional<std::string>("projectId"));
        return status_answer(timer_set_project(call.app(), *manager, project));
    });
    registry.add("timer_switch_category", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        auto category = TV_TRY(call.required<std::string>("categoryId"));
        return status_answer(TV_TRY(timer_switch_category(call.app(), *manager, category)));
    });
    registry.add("timer_switch_to_admin", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        return status_answer(TV_TRY(timer_switch_to_admin(call.app(), *manager)));
    });
    registry.add("timer_revert_from_admin", [](commands::Call& call) -> Result<commands::Answer> {
        auto* manager = TV_TRY(manager_of(call));
        return status_answer(TV_TRY(timer_revert_from_admin(call.app(), *manager)));
    });
    registry.add("timer_add_note", [](commands::Call& call) -> Result<commands::Answer> {
        // Looked up only as a check that the manager is there; append_note works from the App.
        TV_TRY(manager_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto text = TV_TRY(call.required<std::string>("text"));
        return append_note(call.app(), workspace, text);
    });
    // The debug commands exist only in development builds; their arguments are still checked.
    registry.add("timer_debug_pretend_idle", [](commands::Call& call) -> Result<commands::Answer> {
        TV_TRY(call.required<std::uint64_t>("seconds"));
        return fail("not available in this build");
    });
    registry.add("timer_debug_simulate_gap", [](commands::Call&) -> Result<commands::Answer> { return fail("not available in this build"); });
    registry.add("timer_debug_block_recording", [](commands::Call& call) -> Result<commands::Answer> {
        TV_TRY(call.required<std::uint64_t>("seconds"));
        return fail("not available in this build");
    });
}

} // namespace tovelin::time::timer
