/*
 * Runs one sync pass for time entries. Local news goes up first (waiting rows, live progress,
 * deletions, integrity events), then the account's changes come down page by page from a cursor
 * kept in the account database. The journal is reached under the timer lock, which these steps
 * release before a request goes out. Pulled changes that lower today's seconds leave their
 * workspace in a shared list, which is emptied into announcements after each page, and the cursor
 * moves on only once that page is worked through. Quitting takes a shorter path: the waiting
 * entries alone, sent from a pool thread with a bounded wait.
 */
#include "time/segment_sync.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "core/text_json.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_api.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "time/live_records.h"
#include "time/segment_push.h"
#include "time/time_entries.h"
#include "time/timer_books.h"
#include "time/timer_today.h"
#include "upload_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <set>

namespace tovelin::time::timer {

namespace {

    // The part of [start, start + duration) at or after the day's start.
    std::int64_t seconds_today(timer_core::Segment const& row, std::int64_t day_start)
    {
        // With day_start 1000, a row starting at 900 for 300 s ends at 1200 and gives 200. One
        // ending at exactly 1000 gives 0, and one starting at 1000 or later gives its whole
        // length.
        auto end = row.started_at_unix + row.duration_seconds;
        if (end <= day_start)
            return 0;
        if (row.started_at_unix < day_start)
            return end - day_start;
        return row.duration_seconds;
    }

    // A failed read and a missing row both come back as nullopt, so callers treat them alike. The
    // caller holds the timer lock.
    std::optional<timer_core::Segment> read_row(TimerInner& inner, std::string const& id)
    {
        auto row = inner.journal.segment(id);
        if (!row)
            return std::nullopt;
        return *row;
    }

} // namespace

// Answers pairs of entry id and workspace id, in the order push_tombstones cuts into chunks. The
// lock ends with the call, so the list is a snapshot and more deletions may be recorded while it
// is being sent.
Result<std::vector<std::pair<std::string, std::string>>> pending_segment_deletions(TimerManager& manager)
{
    auto inner = guard(manager);
    return inner->journal.pending_deletions();
}

// Pass only ids whose deletion the cloud took: push_tombstones sends what is still pending, so an
// id cleared too early would not be sent again.
Result<void> clear_segment_deletions(TimerManager& manager, std::vector<std::string> const& ids)
{
    auto inner = guard(manager);
    return inner->journal.clear_deletions(ids);
}

Result<std::vector<timer_core::IntegrityEvent>> unsynced_integrity_events(TimerManager& manager)
{
    auto inner = guard(manager);
    return inner->journal.unsynced_integrity_events();
}

Result<void> mark_integrity_synced(TimerManager& manager, std::vector<std::string> const& ids)
{
    auto inner = guard(manager);
    return inner->journal.mark_integrity_synced(ids);
}

// Compares the seconds of today before and after a pulled change, and records the old row's
// workspace if they fell. Both rows must be read under the same lock as the write between them, or
// another change could be blamed on the pull.
void note_pull(TimerInner& inner, timer_core::Segment const& old_row, std::optional<timer_core::Segment> const& new_row, std::int64_t day_start)
{
    auto before = seconds_today(old_row, day_start);
    // A row that is gone or has moved to another workspace takes all its seconds of today away, so
    // any above zero count as lowered. Otherwise the two figures are compared: 600 s becoming 400
    // s is lowered, while 600 s staying or growing is not.
    bool lowered = (!new_row || new_row->workspace_id != old_row.workspace_id) ? before > 0 : seconds_today(*new_row, day_start) < before;
    if (!lowered)
        return;
    // The mark is in whole Unix seconds, hence the division of the millisecond clock. A later pull
    // for the same workspace overwrites it.
    inner.pull_marks[old_row.workspace_id] = inner.journal.clock().wall_unix_ms_or_zero() / 1000;
    // Each workspace is listed once, so a page lowering many of its entries leads to a single
    // announcement.
    if (std::ranges::find(inner.pulled_workspaces, old_row.workspace_id) == inner.pulled_workspaces.end())
        inner.pulled_workspaces.push_back(old_row.workspace_id);
}

Result<void> apply_remote_segment(App& app, TimerManager& manager, timer_core::Segment const& segment)
{
    // Another device's entry meets the limits a typed one does: it would count in today's figure
    // and on the next invoice.
    TV_TRY_VOID(entry_limits(segment.started_at_unix, segment.duration_seconds, segment.note));
    auto day_start = local_midnight_unix(app);
    auto inner = guard(manager);
    // Read before the upsert, which may replace the row; the old figures could not be had
    // afterwards.
    auto before = read_row(*inner, segment.id);
    TV_TRY_VOID(inner->journal.upsert_segment(segment));
    // The row is read back instead of using the pulled one, because a local version may have won.
    // Then both reads match and nothing is noted. A row that is new here has no earlier figure to
    // lower.
    if (before)
        note_pull(*inner, *before, read_row(*inner, segment.id), day_start);
    return {};
}

Result<void> remove_remote_deleted_segment(App& app, TimerManager& manager, std::string const& id)
{
    auto day_start = local_midnight_unix(app);
    auto inner = guard(manager);
    auto before = read_row(*inner, id);
    // The unrecorded removal matters: a recorded one would queue a deletion for the cloud, which
    // is where this one came from.
    TV_TRY_VOID(inner->journal.remove_segments_unrecorded({ id }));
    if (before)
        note_pull(*inner, *before, read_row(*inner, id), day_start);
    // Checked under the same lock as the removal, so the clock cannot be seen running on a row
    // that is gone.
    if (inner->active && inner->active->segment_id() == id) {
        // The entry was deleted elsewhere while it ran here: the clock goes on in a fresh entry.
        inner->active.reset();
        start_active(*inner);
    }
    return {};
}

// Call after a batch of pulled changes, without the timer lock: it takes the lock itself and keeps
// it while emitting.
void announce_pulls(App& app)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto inner = guard(*manager);
    // The list is taken out and emptied before the events go out, so no workspace is announced
    // twice. A moved-from vector has no guaranteed content, hence the explicit clear.
    auto workspaces = std::move(inner->pulled_workspaces);
    inner->pulled_workspaces.clear();
    for (auto const& workspace : workspaces)
        emit_today_changed(app, *inner, workspace);
}

// The timer:: qualifier is needed: inside the class the plain name finds this two-argument member
// instead of the free function. The round's stop token is handed on so that requests in flight can
// be abandoned.
Result<std::uint64_t> SegmentRoundSteps::sync_segments(std::string const& token, std::string const& account)
{
    return timer::sync_segments(m_app, token, account, sync::round_stop(m_app));
}

void SegmentRoundSteps::live_inbox_apply(std::optional<nlohmann::json> const& payload, std::string const& id)
{
    // Without a timer manager the payload is dropped quietly. The qualifier again picks the free
    // function over this member.
    if (auto* manager = m_app.try_state<TimerManager>())
        timer::live_inbox_apply(*manager, payload, id);
}

namespace {

    using Json = nlohmann::json;

    // Most deletions one request carries; 1,200 pending ones go as 500, 500 and 200.
    constexpr std::size_t TOMBSTONE_CHUNK = 500;
    // Both keys live in the account database's sync state, so the position belongs to that
    // database and not to the timer journal.
    constexpr char const* CURSOR_KEY = "seg_cursor";
    constexpr char const* REWOUND_KEY = "seg_reattributed";

    // A signed decimal with an optional sign and digits only; anything else (or an overflow) is 0.
    std::int64_t parse_cursor(std::optional<std::string> const& text)
    {
        // Nothing stored reads as 0, the same position rewind_once sets to pull everything again.
        if (!text || text->empty())
            return 0;
        std::string_view digits = *text;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // A lone sign fails here, as does "12a". "+42" passes and becomes 42, "-7" stays -7.
        if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        // std::from_chars takes a minus but no plus, so the text is rebuilt with just the sign it
        // understands.
        std::string signed_digits = (negative ? "-" : "") + std::string(digits);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
        if (error != std::errc() || end != signed_digits.data() + signed_digits.size())
            return 0;
        return value;
    }

    Result<std::int64_t> stored_cursor(DbState& db)
    {
        // The database lock covers this read only; pull_segments fetches the page after it is
        // released.
        auto guard = TV_TRY(db.db.lock_or_error());
        return parse_cursor(TV_TRY(sync_state::get_state(guard.connection(), CURSOR_KEY)));
    }

    Result<void> store_cursor(DbState& db, std::int64_t cursor)
    {
        auto guard = TV_TRY(db.db.lock_or_error());
        return sync_state::set_state(guard.connection(), CURSOR_KEY, std::to_string(cursor));
    }

    // The first pass on an account database pulls every entry of the account again.
    Result<void> rewind_once(DbState& db)
    {
        auto guard = TV_TRY(db.db.lock_or_error());
        auto& connection = guard.connection();
        // Any stored value counts as done, so the rewind happens once for each database.
        if (TV_TRY(sync_state::get_state(connection, REWOUND_KEY)))
            return {};
        // The cursor is reset before the marker is written. If the second write fails, the next
        // pass simply rewinds again; the other way round, the rewind could be lost for good.
        TV_TRY_VOID(sync_state::set_state(connection, CURSOR_KEY, "0"));
        return sync_state::set_state(connection, REWOUND_KEY, "1");
    }

    // Gives an empty string when the element is no object, lacks the key or holds another type
    // there, so odd replies do not throw.
    std::string text_of(Json const& element, char const* key)
    {
        if (element.is_object()) {
            auto found = element.find(key);
            if (found != element.end() && found->is_string())
                return found->get<std::string>();
        }
        return {};
    }

    // Ids of the chunk the reply says the cloud did not apply: the deletion stays pending.
    std::set<std::string> not_applied(Json const& reply, std::set<std::string> const& chunk)
    {
        std::set<std::string> kept;
        if (!reply.is_object())
            return kept;
        for (auto const* list : { "rejected", "stale" }) {
            auto found = reply.find(list);
            if (found == reply.end() || !found->is_array())
                continue;
            for (auto const& element : *found) {
                // An element naming no collection, or another type there, is read as ours.
                bool ours = true;
                if (element.is_object()) {
                    auto collection = element.find("collection");
                    ours = collection == element.end() || !collection->is_string() || collection->get<std::string>() == "time_segments";
                }
                auto id = text_of(element, "id");
                // Only ids sent in this chunk count, so an answer about some other row cannot hold
                // a deletion back.
                if (ours && chunk.contains(id))
                    kept.insert(id);
            }
        }
        return kept;
    }

    Result<void> push_tombstones(App& app, timer::TimerManager& manager, std::string const& token, std::stop_token const& stop)
    {
        auto pending = TV_TRY(timer::pending_segment_deletions(manager));
        if (pending.empty())
            return {};
        // One upload time is used for all chunks of the pass, and a clock before 1970 is raised to
        // 0.
        auto upload_ms = std::max<std::int64_t>(app.clock().wall_ms(), 0);
        for (std::size_t first = 0; first < pending.size(); first += TOMBSTONE_CHUNK) {
            auto last = std::min(pending.size(), first + TOMBSTONE_CHUNK);
            Json changes = Json::array();
            std::set<std::string> chunk;
            for (auto i = first; i < last; ++i) {
                auto const& [id, workspace] = pending[i];
                chunk.insert(id);
                changes.push_back(Json { { "collection", "time_segments" }, { "deleted", true }, { "id", id }, { "payload", Json::object() },
                    { "updatedAt", upload_ms }, { "workspaceId", workspace } });
            }
            auto reply = TV_TRY(post_changes(app, token, std::move(changes), stop));
            // A failure ends the pass here. Chunks already answered have been cleared, so the next
            // pass starts with the first one that was not.
            if (reply.status < 200 || reply.status > 299)
                return fail(fmt::format("segment tombstone push failed: HTTP {}", reply.status));
            auto parsed = text::parse_json(reply.body);
            if (parsed.is_discarded())
                parsed = nullptr;
            report_segment_push(app, parsed);
            // A tombstone the cloud refused, even in a reply of 200, did not delete the entry
            // there; clearing it would let the entry come back. It stays and goes again.
            auto kept = not_applied(parsed, chunk);
            std::vector<std::string> cleared;
            for (auto i = first; i < last; ++i) {
                if (!kept.contains(pending[i].first))
                    cleared.push_back(pending[i].first);
            }
            TV_TRY_VOID(timer::clear_segment_deletions(manager, cleared));
            debug::logf("sync: {} time entry deletions tombstoned", cleared.size());
            if (!kept.empty())
                debug::logf("sync: {} time entry deletions not applied by the server - kept for the next pass", kept.size());
        }
        return {};
    }

    // Returns nothing because its failure must not stop the pass: the events stay unsynced and the
    // pull still goes ahead.
    void push_integrity_log(App& app, timer::TimerManager& manager, std::string const& token, std::string const& account,
        std::stop_token const& stop)
    {
        auto events = timer::unsynced_integrity_events(manager);
        if (!events)
            return;
        // Events recorded under another account are left out of this upload but stay unsynced in
        // the journal. Events without an account go up with whichever account is syncing.
        std::erase_if(*events, [&](timer_core::IntegrityEvent const& event) { return event.account && *event.account != account; });
        if (events->empty())
            return;
        auto batch_ms = std::max<std::int64_t>(app.clock().wall_ms(), 0);
        Json changes = Json::array();
        std::vector<std::string> ids;
        for (auto const& event : *events) {
            changes.push_back(timer_core::integrity_change(event, batch_ms));
            ids.push_back(event.id);
        }
        auto reply = post_changes(app, token, std::move(changes), stop);
        if (!reply)
            return;
        if (reply->status < 200 || reply->status > 299) {
            debug::logf("sync: integrity log not accepted - HTTP {}", reply->status);
            return;
        }
        (void)timer::mark_integrity_synced(manager, ids); // not marked, the same events are only sent again next round
    }

    Result<sync::PullResp> fetch_page(App& app, std::string const& token, std::int64_t since, std::stop_token const& stop)
    {
        http::Request request;
        sync::add_session_token(request, token);
        request.stop = stop;
        // A page holds at most 1,000 changes; `since` is the cursor stored after the page before
        // it.
        auto path = fmt::format("/v1/sync/pull?collection=time_segments&since={}&limit=1000", since);
        auto reply = sync::send(app, sync::Service::Api, path, std::move(request));
        if (!reply)
            return fail(fmt::format("error sending request for url ({}{}): {}", sync::base_url(app, sync::Service::Api), path, reply.error().text));
        // 426 and 401 are tested before the general check, which would otherwise swallow them and
        // lose the prefixes that tell an outdated app and an expired session from other failures.
        if (reply->status == 426)
            return fail("upgrade426: segment pull rejected (version below server minimum)");
        if (reply->status == 401)
            return fail("auth401: segment pull rejected (session expired)");
        if (reply->status < 200 || reply->status > 299)
            return fail(fmt::format("segment pull failed: HTTP {}", reply->status));
        return sync::read_pull_reply(reply->body);
    }

    Result<std::uint64_t> pull_segments(App& app, DbState& db, timer::TimerManager& manager, std::string const& token, std::stop_token const& stop)
    {
        std::uint64_t pulled = 0;
        std::vector<std::string> refused;
        while (true) {
            // Read from the database on each turn, so the loop continues from what the turn before
            // stored.
            auto since = TV_TRY(stored_cursor(db));
            auto page = TV_TRY(fetch_page(app, token, since, stop));
            // Both lists must be empty to stop here. A page with nothing but passed-over lines
            // still has to store its cursor, or the same lines would come back on the next pass.
            if (page.changes.empty() && page.passed_over.empty())
                return pulled;
            for (auto const& line : page.passed_over) {
                debug::logf("sync: passed over {}", line);
                refused.push_back(line);
            }
            for (auto const& change : page.changes) {
                if (change.deleted) {
                    // One entry that cannot be removed or applied is logged and skipped, so it
                    // does not block the rest of the page.
                    if (auto removed = timer::remove_remote_deleted_segment(app, manager, change.id); !removed)
                        debug::logf("sync: segment tombstone {} skipped — {}", change.id, removed.error());
                    continue;
                }
                auto segment = timer_core::json_to_segment(change.payload);
                if (!segment)
                    continue;
                if (auto applied = timer::apply_remote_segment(app, manager, *segment); !applied) {
                    debug::logf("sync: segment {} skipped — {}", change.id, applied.error());
                    refused.push_back(fmt::format("time entry {}: {}", change.id.substr(0, 40), applied.error()));
                }
            }
            // Announced page by page, so a long pull updates the figures as it goes and a later
            // page's failure cannot hold back these.
            timer::announce_pulls(app);
            sync::report_refused(app, refused);
            refused.clear();
            // Stored last: if the pass breaks off earlier, the page is pulled again, not missed.
            TV_TRY_VOID(store_cursor(db, page.cursor));
            // Counts the changes received, including deletions and rows skipped above.
            pulled += page.changes.size();
            if (!page.has_more)
                return pulled;
            // A server that answers the same position again would keep the pass busy for ever.
            if (page.cursor <= since) {
                debug::logf("sync: the server's segment position did not move past {} - the rest waits for the next pass", since);
                return pulled;
            }
        }
    }

} // namespace

// Without a timer manager or an account database there is nothing to sync, which counts as success
// with 0. A failure in the entry push, the deletions or the pull ends the pass with that error.
Result<std::uint64_t> sync_segments(App& app, std::string const& token, std::string const& account, std::stop_token stop)
{
    auto* manager = app.try_state<timer::TimerManager>();
    auto* db = app.try_state<DbState>();
    if (!manager || !db)
        return 0;
    // Entries go up before the pull, so rows the cloud does not hold yet are offered to it before
    // its own changes are applied here.
    TV_TRY_VOID(push_unsynced_segments(app, *manager, token, account, stop));
    push_live_progress(app, *manager, token, stop);
    TV_TRY_VOID(push_tombstones(app, *manager, token, stop));
    push_integrity_log(app, *manager, token, account, stop);
    // Must come before the pull, which reads the cursor this may reset.
    TV_TRY_VOID(rewind_once(*db));
    auto pulled = TV_TRY(pull_segments(app, *db, *manager, token, stop));
    // Runs after the pull so that it judges the live records against the entries just received.
    auto rebuilt = timer::live_evaluate(*manager);
    for (auto const& [workspace, seconds] : rebuilt)
        timer::announce_today(app, workspace);
    // What was rebuilt came too late for this pass's push, so another round is asked for.
    if (!rebuilt.empty())
        sync::sync_kick(app).kick();
    return pulled;
}

namespace {

} // namespace

// Does nothing without a session, a timer manager or a signed-in token. Deletions, the integrity
// log and the pull are left to the next normal pass.
void flush_segments_on_quit(App& app)
{
    auto* session = app.try_state<sync::SyncSession>();
    auto* manager = app.try_state<timer::TimerManager>();
    if (!session || !manager)
        return;
    auto token = sync::current_token(*session);
    if (!token)
        return;
    auto account = sync::current_account(*session).value_or("");
    auto& quit_push = manager->books().quit_push;
    // Shared because the task may still be running after this function gave up waiting; a promise
    // on this stack would be gone by then. Token and account are copied for the same reason, while
    // app and manager must outlive the task.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto result = promise->get_future();
    bool started = app.pool().spawn([&app, manager, token = *token, account, promise, stop = quit_push.get_token()] {
        promise->set_value(push_unsynced_segments(app, *manager, token, account, stop));
    });
    if (!started) {
        debug::log("quit: time entries not uploaded (the upload could not start) - they go up at the next launch");
        return;
    }
    // On a timeout the stop request abandons the upload in flight, and this returns without
    // waiting for the task to end. Rows not marked synced stay waiting in the journal.
    if (result.wait_for(QUIT_PUSH_WAIT) != std::future_status::ready) {
        quit_push.request_stop();
        debug::log("quit: upload timed out - time entries go up at the next launch");
        return;
    }
    Result<void> pushed = fail("the upload ended without an answer");
    try {
        pushed = result.get();
    } catch (std::future_error const&) {
        debug::log("quit: upload timed out - time entries go up at the next launch");
        return;
    }
    if (pushed)
        debug::log("quit: time entries uploaded");
    else
        debug::logf("quit: time entries not uploaded ({}) - they go up at the next launch", pushed.error());
}

} // namespace tovelin::time::timer
