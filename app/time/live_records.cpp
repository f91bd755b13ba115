/*
 * Reports the running timer entry to the service at intervals and recovers entries that another
 * computer began and never finished. push_live_progress takes a live_snapshot and uploads it when
 * due; records from other devices reach live_inbox_apply, which keeps the latest one per device in
 * the journal's inbox. live_evaluate later goes through that inbox and rebuilds an entry once its
 * record has gone stale. The journal is used under the manager's guard, while the memory of the
 * last accepted upload has a mutex of its own.
 */
#include "time/live_records.h"

#include "core/debug_log.h"
#include "sync/sync_api.h"
#include "time/segment_push.h"
#include "time/timer_books.h"
#include "upload_records.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>

namespace tovelin::time::timer {

namespace {

    using Json = nlohmann::json;

    // In seconds, and still fresh at exactly this age: a record seen at 1000 is left alone at 1179
    // and is stale at 1180. A resend falls due after 30 seconds, so several have to be missed
    // first.
    constexpr std::int64_t STALE_AFTER = 179;


    // Gives none for text that is not a JSON object or lacks a required field. A missing
    // segment_id or project_id is allowed, so the caller has to test segment_id itself.
    std::optional<LiveRecord> read_record(std::string const& text)
    {
        auto parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return std::nullopt;
        auto device = timer_core::read_optional_text(parsed, "device");
        auto workspace = timer_core::read_optional_text(parsed, "workspace_id");
        auto category = timer_core::read_optional_text(parsed, "category_id");
        auto started = timer_core::read_i64(parsed, "started_at_unix");
        auto duration = timer_core::read_i64(parsed, "duration_seconds");
        auto seen = timer_core::read_i64(parsed, "seen_unix");
        if (!device || !workspace || !category || !started || !duration || !seen)
            return std::nullopt;
        return LiveRecord { *device, timer_core::read_optional_text(parsed, "segment_id"), *workspace, *category, timer_core::read_optional_text(parsed, "project_id"), *started,
            *duration, *seen };
    }

} // namespace

// A snapshot without a live record means that nothing is being recorded. It still names the
// device, which push_live_progress needs to report the stop.
Result<LiveSnapshot> live_snapshot(TimerManager& manager)
{
    auto inner = guard(manager);
    tick_locked(*inner);
    LiveSnapshot snapshot { TV_TRY(inner->journal.device_id()), std::nullopt };
    if (!inner->active)
        return snapshot;
    auto row = TV_TRY(inner->journal.segment(inner->active->segment_id()));
    // An active entry whose row is absent or already closed counts as not running.
    if (!row || row->closed)
        return snapshot;
    snapshot.live = LiveRecord { snapshot.device, row->id, row->workspace_id, row->category_id, row->project_id, row->started_at_unix,
        row->duration_seconds, inner->journal.clock().wall_unix_ms_or_zero() / 1000 };
    return snapshot;
}

void live_inbox_apply(TimerManager& manager, std::optional<Json> const& payload, std::string const& change_id)
{
    auto inner = guard(manager);
    auto own = inner->journal.device_id();
    if (!own)
        return;
    std::optional<std::string> device;
    if (payload && payload->is_object())
        device = timer_core::read_optional_text(*payload, "device");
    // A change without a usable payload, such as a deletion, names its device only through the
    // change id: "live-abc" gives "abc".
    if (!device) {
        std::string_view id = change_id;
        while (id.starts_with("live-"))
            id.remove_prefix(5);
        device = std::string(id);
    }
    // This device's own upload can come back through sync and must not enter the inbox as another
    // computer's entry.
    if (*device == *own)
        return;
    // A payload without a segment_id says that the device has stopped, so its record goes and
    // there is nothing left to rebuild.
    if (payload && payload->is_object() && timer_core::read_optional_text(*payload, "segment_id"))
        (void)inner->journal.live_inbox_put(*device, payload->dump()); // a record not stored arrives again with the device's next beat
    else
        (void)inner->journal.live_inbox_remove(*device); // a stale record left over is dropped on the next read
}

// Returns the workspace and the seconds of the entries rebuilt in this call. If the device id or
// the inbox cannot be read, it returns an empty list and leaves the inbox untouched.
std::vector<std::pair<std::string, std::int64_t>> live_evaluate(TimerManager& manager)
{
    std::vector<std::pair<std::string, std::int64_t>> rebuilt;
    auto inner = guard(manager);
    auto own = inner->journal.device_id();
    auto rows = inner->journal.live_inbox_all();
    if (!own || !rows)
        return rebuilt;
    auto now = inner->journal.clock().wall_unix_ms_or_zero() / 1000;
    for (auto const& [device, text] : *rows) {
        auto record = read_record(text);
        if (!record) {
            (void)inner->journal.live_inbox_remove(device); // a stale record left over is dropped on the next read
            continue;
        }
        // A failed lookup counts as known: dropping the record is preferred to booking the same
        // entry twice.
        bool known = record->segment_id && inner->journal.has_segment(*record->segment_id).value_or(true);
        if (record->device == *own || !record->segment_id || known || record->duration_seconds < 1) {
            (void)inner->journal.live_inbox_remove(device); // a stale record left over is dropped on the next read
            continue;
        }
        // The record stays in the inbox, to be judged again at the next call.
        if (now - record->seen_unix <= STALE_AFTER)
            continue; // a fresh record of an entry still running elsewhere
        timer_core::LiveRecord stored { record->segment_id, record->workspace_id, record->category_id, record->project_id,
            record->started_at_unix, record->duration_seconds, record->seen_unix };
        // The log line, the note and the returned pair are made only when the journal reports a
        // new entry.
        if (auto inserted = inner->journal.rebuild_from_live(stored); inserted && *inserted) {
            debug::logf("timer: rebuilt a {}s entry in {} from another computer's last upload (it never finished there)",
                record->duration_seconds, record->workspace_id);
            note_with(*inner, "live-recovered", "another install never finished it", record->workspace_id, record->duration_seconds,
                std::nullopt);
            rebuilt.emplace_back(record->workspace_id, record->duration_seconds);
        }
        (void)inner->journal.live_inbox_remove(device); // a stale record left over is dropped on the next read
    }
    return rebuilt;
}

namespace {

    using Json = nlohmann::json;

    // Milliseconds here, seconds on the next line. Both are compared with a strict "greater than",
    // so they take effect at 30,000 ms and at 30 s.
    constexpr std::int64_t RESEND_AFTER_MS = 29'999;
    constexpr std::int64_t ANNOUNCE_AFTER_SECONDS = 29;

    // Intervals are measured on the steady clock, so setting the computer's time neither hastens
    // nor delays a resend.
    std::int64_t steady_ms(App& app)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(app.clock().steady_now().time_since_epoch()).count();
    }

    Json live_payload(timer::LiveSnapshot const& snapshot, std::int64_t wall_ms)
    {
        // The null segment_id is the sign of a stop that live_inbox_apply on the other devices
        // acts on.
        if (!snapshot.live)
            return Json { { "device", snapshot.device }, { "seen_unix", wall_ms / 1000 }, { "segment_id", nullptr },
                { "version", sync::version_header() } };
        auto const& live = *snapshot.live;
        return Json { { "category_id", live.category_id }, { "device", live.device }, { "duration_seconds", live.duration_seconds },
            { "project_id", live.project_id ? Json(*live.project_id) : Json(nullptr) },
            { "segment_id", live.segment_id ? Json(*live.segment_id) : Json(nullptr) }, { "seen_unix", live.seen_unix },
            { "started_at_unix", live.started_at_unix }, { "version", sync::version_header() }, { "workspace_id", live.workspace_id } };
    }

} // namespace

void push_live_progress(App& app, timer::TimerManager& manager, std::string const& token, std::stop_token stop)
{
    auto snapshot = timer::live_snapshot(manager);
    if (!snapshot)
        return;
    auto wall_ms = std::max<std::int64_t>(app.clock().wall_ms(), 0);
    auto now_mono = steady_ms(app);
    auto& said = manager.books().live_said;
    std::optional<std::string> last_segment;
    std::int64_t last_at = 0;
    bool accepted = false;
    {
        // Copied out so that the mutex is not held during the upload below.
        std::lock_guard lock(said.mutex);
        last_segment = said.segment_id;
        last_at = said.at_mono_ms;
        accepted = said.accepted;
    }
    // With nothing running, a stop is due if the last accepted upload named an entry, or if none
    // was accepted yet. The entry already reported is repeated after the interval: accepted at
    // 100,000 ms, it is not due at 129,999 but is at 130,000. Any other entry waits until it has
    // lasted 30 seconds.
    bool due = false;
    if (!snapshot->live)
        due = last_segment.has_value() || !accepted;
    else if (accepted && snapshot->live->segment_id == last_segment)
        due = std::max<std::int64_t>(now_mono - last_at, 0) > RESEND_AFTER_MS;
    else
        due = snapshot->live->duration_seconds > ANNOUNCE_AFTER_SECONDS;
    if (!due)
        return;
    // The id must keep its "live-" prefix, from which receivers recover the device when the
    // payload does not name it.
    Json change { { "collection", "time_segments_live" }, { "deleted", false }, { "id", "live-" + snapshot->device },
        { "payload", live_payload(*snapshot, wall_ms) }, { "updatedAt", wall_ms }, { "workspaceId", nullptr } };
    auto reply = post_changes(app, token, Json::array({ std::move(change) }), std::move(stop));
    // A failed upload leaves the remembered state as it was, so the next call finds the report
    // still due.
    if (!reply || reply->status < 200 || reply->status > 299)
        return;
    std::lock_guard lock(said.mutex);
    // After an accepted stop this is empty while accepted is true, which keeps an idle timer from
    // reporting again.
    said.segment_id = snapshot->live ? snapshot->live->segment_id : std::nullopt;
    // The time taken before the upload, so a slow reply does not push the next resend back.
    said.at_mono_ms = now_mono;
    said.accepted = true;
}

} // namespace tovelin::time::timer
