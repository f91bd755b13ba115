#include "sync/cloud_loop.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "core/threads.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_cycle.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_push.h"
#include "sync/cloud_runtime.h"
#include "sync/sync.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_out.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace tovelin::sync {

namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::json;

    constexpr auto ROUND_GAP = 8s;
    constexpr auto KICK_GAP = 3s;
    constexpr auto SLICE = 250ms;
    constexpr std::uint32_t SLOW_AFTER = 8;
    constexpr std::uint32_t SLOWER_AFTER = 20;

    LoopState& loop(App& app) { return of(app).loop(); }

    void start_round(App& app);

    // From 3 seconds into a wait, once per slice: a kick (while the API is reachable) starts the
    // round at the end of the slice it arrived in.
    void kick_check(App& app)
    {
        auto& state = loop(app);
        bool go = false;
        {
            std::lock_guard lock(state.mutex);
            if (!state.waiting)
                return;
            state.kick_task = 0;
            if (of(app).kick().pending.load(std::memory_order_relaxed) && state.failures < SLOW_AFTER)
                go = true;
            else if (app.clock().steady_now() - state.wait_start + SLICE < ROUND_GAP)
                state.kick_task = app.scheduler().after(SLICE, "sync kick window", [&app] { kick_check(app); });
        }
        if (go)
            start_round(app);
    }

    // Called under the loop's mutex.
    void arm_wait(App& app, LoopState& state)
    {
        if (state.stopping)
            return;
        state.waiting = true;
        state.wait_start = app.clock().steady_now();
        state.kick_task = app.scheduler().after(KICK_GAP, "sync kick window", [&app] { kick_check(app); });
        state.round_task = app.scheduler().after(ROUND_GAP, "sync round", [&app] { start_round(app); });
    }

    // What the screens that read again on "calendar-changed" draw: the calendar's entries and
    // their series' exceptions, the planner's and the board's tasks, projects and columns, a card's
    // log, the workspaces they list (archived and sub-workspaces), and the rates a project's
    // estimates are priced by. A card's tracked time reads the timer's entries and hears
    // "sync-applied" for those.
    constexpr std::array<std::string_view, 7> CALENDAR_DRAWN { "calendar_entries", "calendar_overrides", "calendar_projects",
        "calendar_statuses", "calendar_entry_log", "workspaces", "billing_rates" };
    // What the screens that read again on "categories-changed" draw: the category lists.
    constexpr std::array<std::string_view, 1> CATEGORIES_DRAWN { "categories" };
    // What a workspace's side strip and bookmarks bar read again on their per-workspace
    // announcements: its stickies, and its bookmarks and their folders.
    constexpr std::array<std::string_view, 1> STICKIES_DRAWN { "stickies" };
    constexpr std::array<std::string_view, 2> BOOKMARKS_DRAWN { "bookmarks", "bookmark_folders" };

    // A round that changed only what no calendar or category screen draws (tabs, the timer's
    // entries), or nothing stored at all (this device's own pushes coming back as they are here),
    // tells them nothing: each would read its whole range again to find it unchanged, in the
    // middle of a scroll. The same holds for every open workspace window's strip and bar, which
    // sit beside the page being scrolled.
    void announce_applied(App& app, RoundSteps& steps, CycleOutcome const& outcome)
    {
        app.emit("sync-applied", outcome.applied);
        if (outcome.kinds.touches(CALENDAR_DRAWN))
            app.emit("calendar-changed", nullptr);
        if (outcome.kinds.touches(CATEGORIES_DRAWN))
            app.emit("categories-changed", nullptr);
        steps.scan_new_invites();
        steps.heal_foreign_stamps();
        steps.heal_orphan_stamps();
        steps.heal_archived_imports();
        bool const stickies = outcome.kinds.touches(STICKIES_DRAWN);
        bool const bookmarks = outcome.kinds.touches(BOOKMARKS_DRAWN);
        if (!stickies && !bookmarks)
            return;
        std::vector<std::string> ids;
        if (auto guard = app.state<DbState>().db.lock_or_error()) {
            if (auto query = guard->connection().prepare("SELECT id FROM workspaces")) {
                while (true) {
                    auto row = query->step();
                    if (!row || !*row)
                        break;
                    if (query->column_type(0) == sql::ColumnType::Text)
                        ids.push_back(query->column_text(0));
                }
            }
        }
        for (auto const& id : ids) {
            if (stickies)
                app.emit("stickies-changed-" + id, nullptr);
            if (bookmarks)
                app.emit("bookmarks-changed-" + id, nullptr);
        }
    }

    void external_calendars(App& app, RoundSteps& steps)
    {
        std::vector<std::string> connected;
        {
            auto guard = app.state<DbState>().db.lock_or_error();
            if (!guard)
                return;
            connected = steps.connected_workspaces(guard->connection());
        }
        std::uint64_t changed = 0;
        for (auto const& workspace : connected) {
            if (auto pushed = steps.push_workspace(workspace))
                changed += *pushed;
            else
                debug::logf("extcal: push failed for {} — {}", workspace, pushed.error());
            if (auto pulled = steps.sync_workspace(workspace))
                changed += *pulled;
            else
                debug::logf("extcal: pull failed for {} — {}", workspace, pulled.error());
        }
        if (changed > 0)
            app.emit("calendar-changed", nullptr);
    }

    void one_time_steps(App& app, RoundSteps& steps)
    {
        auto& db = app.state<DbState>();
        std::optional<std::string> derived;
        std::optional<std::string> backfilled;
        {
            auto guard = db.db.lock_or_error();
            if (!guard)
                return;
            derived = sync_state::get_state(guard->connection(), "derived_ws_repair").value_or(std::nullopt);
            backfilled = sync_state::get_state(guard->connection(), "backfilled").value_or(std::nullopt);
        }
        if (backfilled != "3")
            return;
        if (derived != "1") {
            if (auto guard = db.db.lock_or_error()) {
                auto rows = repair_derived_workspace_rows(guard->connection());
                // Not stored, the repair runs again next round; it is idempotent.
                (void)sync_state::set_state(guard->connection(), "derived_ws_repair", "1");
                debug::logf("sync: derived-ws repair enqueued {} rows", rows);
            }
        }
        auto guard = db.db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        if (auto done = sync_state::get_state(connection, "roam_2_0_8"); done && *done == "1")
            return;
        std::int64_t answers = 0;
        if (connection.exec("INSERT OR IGNORE INTO calendar_invite_answers (entry_id, status, at) "
                            "SELECT entry_id, status, at FROM calendar_invite_acks WHERE status IN ('accepted', 'declined')"))
            answers = connection.changes();
        std::int64_t tasks = steps.roam_default_tasks_once(connection);
        (void)sync_state::set_state(connection, "roam_2_0_8", "1"); // not stored, the copies are made again next start; both are idempotent
        debug::logf("sync: roaming copies made once - {} invite answer(s), {} starred default Task(s)", answers, tasks);
    }

    // One wake-up: everything a round does, in its fixed order. Runs on the worker pool.
    void run_round(App& app)
    {
        auto& state = loop(app);
        auto& steps = of(app).round_steps();
        of(app).kick().pending.store(false, std::memory_order_relaxed);
        steps.announce_status_flips();
        auto* session = app.try_state<SyncSession>();
        if (!session || !app.try_state<DbState>())
            return;
        ++state.round_number;
        auto snapshot = session->snapshot();
        if (!snapshot || !*snapshot)
            return;
        auto token = (*snapshot)->token;
        if (state.failures >= SLOWER_AFTER && state.round_number % 8 != 0)
            return;
        if (state.failures >= SLOW_AFTER && state.failures < SLOWER_AFTER && state.round_number % 4 != 0)
            return;
        auto account = current_account(*session).value_or("");

        if (auto backfill = sync_backfill(app, app.state<DbState>()); !backfill)
            debug::logf("sync: backfill failed — {}", backfill.error());
        one_time_steps(app, steps);

        auto outcome = run_cycle(app, token, account);

        if (outcome.saw_transport_error) {
            if (state.failures == 0)
                state.outage_start = app.clock().steady_now();
            if (state.failures < std::numeric_limits<std::uint32_t>::max())
                ++state.failures;
            if (state.failures == SLOW_AFTER || state.failures == SLOWER_AFTER)
                debug::logf("sync: API unreachable ({} straight failures) - slowing the knock", state.failures);
        } else {
            if (state.failures >= SLOW_AFTER) {
                auto minutes = state.outage_start
                    ? std::chrono::duration_cast<std::chrono::minutes>(app.clock().steady_now() - *state.outage_start).count()
                    : 0;
                debug::logf("sync: API reachable again after ~{}m ({} failures) - full cadence restored", minutes, state.failures);
                app.emit("sync-outage-telemetry", Json { { "failures", state.failures }, { "minutes", minutes } });
            }
            state.failures = 0;
            state.outage_start.reset();
        }
        if (!account.empty() && note_first_round(app, account))
            app.emit("sync-first-round", nullptr);
        if (outcome.saw_upgrade426 && !state.upgrade_announced) {
            state.upgrade_announced = true;
            debug::log("sync: server requires a newer build (426) - surfacing to UI");
            app.emit("upgrade-required", nullptr);
        }
        if (outcome.saw_auth401) {
            ++state.refusals;
            if (state.refusals >= 2 && !state.signed_out) {
                debug::logf("sync: session rejected (401 x{}) - signing out", state.refusals);
                state.signed_out = true;
                force_sign_out(app);
            }
        } else {
            state.refusals = 0;
            state.signed_out = false;
        }
        if (outcome.applied > 0)
            announce_applied(app, steps, outcome);
        external_calendars(app, steps);
    }

    void finish_round(App& app)
    {
        auto& state = loop(app);
        std::lock_guard lock(state.mutex);
        state.running = false;
        ++state.wakeups;
        arm_wait(app, state);
        state.changed.notify_all();
    }

    void start_round(App& app)
    {
        auto& state = loop(app);
        {
            std::lock_guard lock(state.mutex);
            if (!state.waiting || state.running || state.stopping)
                return;
            state.waiting = false;
            state.running = true;
            app.scheduler().cancel(std::exchange(state.kick_task, 0));
            app.scheduler().cancel(std::exchange(state.round_task, 0));
        }
        bool queued = app.pool().spawn([&app] {
            (void)run_guarded("sync round", [&app] { run_round(app); }); // run_guarded logs what it catches; the round ends either way
            finish_round(app);
        });
        if (!queued) {
            std::lock_guard lock(state.mutex);
            state.running = false;
            state.changed.notify_all();
        }
    }

} // namespace

void spawn_sync_loop(App& app)
{
    auto& state = loop(app);
    std::lock_guard lock(state.mutex);
    if (state.started)
        return;
    state.started = true;
    arm_wait(app, state);
}

void stop_sync_loop(App& app, std::chrono::milliseconds timeout)
{
    auto& state = loop(app);
    std::unique_lock lock(state.mutex);
    state.stopping = true;
    state.waiting = false;
    app.scheduler().cancel(std::exchange(state.kick_task, 0));
    app.scheduler().cancel(std::exchange(state.round_task, 0));
    request_round_stop(app);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    state.changed.wait_until(lock, deadline, [&] { return !state.running; });
    lock.unlock();
    // A step a round left running ends too before the objects it uses go.
    auto& lanes = of(app).lanes();
    std::unique_lock lanes_lock(lanes.mutex);
    if (!lanes.changed.wait_until(lanes_lock, deadline, [&] { return lanes.busy.empty(); }))
        debug::logf("sync: {} step(s) of an earlier round still running at stop", lanes.busy.size());
}

void stop_and_flush_on_quit(App& app)
{
    auto& state = loop(app);
    {
        std::unique_lock lock(state.mutex);
        state.stopping = true;
        state.waiting = false;
        app.scheduler().cancel(std::exchange(state.kick_task, 0));
        app.scheduler().cancel(std::exchange(state.round_task, 0));
        if (!state.changed.wait_for(lock, std::chrono::seconds(2), [&] { return !state.running; })) {
            lock.unlock();
            stop_sync_loop(app);
            return;
        }
    }
    auto* db = app.try_state<DbState>();
    auto* session = app.try_state<SyncSession>();
    if (!db || !session || !current_token(*session))
        return;
    auto pushed = sync_push(app, *db, *session);
    if (pushed)
        debug::logf("quit: pushed {} queued change(s)", *pushed);
    else
        debug::logf("quit: final push failed — {}", pushed.error());
}

namespace testing {
    std::uint64_t wakeups(App& app)
    {
        auto& state = loop(app);
        std::lock_guard lock(state.mutex);
        return state.wakeups;
    }

    bool wait_wakeups(App& app, std::uint64_t count, std::chrono::milliseconds timeout)
    {
        auto& state = loop(app);
        std::unique_lock lock(state.mutex);
        return state.changed.wait_for(lock, timeout, [&] { return state.wakeups >= count; });
    }
} // namespace testing

} // namespace tovelin::sync
