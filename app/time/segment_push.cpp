/*
 * Uploads the journal's unsynced time entries in batches and records what the cloud made of them.
 * For each batch `push_unsynced_segments` picks a stamp per entry, posts the changes, sorts the
 * reply into refused and accepted, counts and reports the refusals, and then marks the rest as
 * synced. The small functions around the journal take the manager's guard for one call at a time,
 * so these helpers hold none while a request is under way. A refused entry stays unsynced and is
 * offered again by a later run.
 */
#include "time/segment_push.h"

#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/cloud_replies.h"
#include "sync/sync_api.h"
#include "upload_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tovelin::time::timer {

Result<std::vector<timer_core::Segment>> unsynced_segments(TimerManager& manager)
{
    auto inner = guard(manager);
    return inner->journal.unsynced_for(inner->account);
}

// Takes whole rows and not just ids, because what counts is the version that was sent.
Result<std::vector<std::string>> mark_segments_synced(TimerManager& manager, std::vector<timer_core::Segment> const& sent)
{
    auto inner = guard(manager);
    return inner->journal.mark_synced(sent);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> bump_push_attempts(TimerManager& manager, std::vector<std::string> const& ids)
{
    auto inner = guard(manager);
    auto counts = TV_TRY(inner->journal.bump_push_attempts(ids));
    for (auto const& [id, count] : counts) {
        // Equality and not a minimum: the note is written when the count reaches 20 and not again
        // at 21 or later.
        if (count != 20)
            continue;
        auto row = inner->journal.segment(id);
        std::optional<std::string> workspace;
        std::int64_t seconds = 0;
        // An entry that cannot be read is still noted, without a workspace and with 0 seconds.
        if (row && *row) {
            workspace = (*row)->workspace_id;
            seconds = (*row)->duration_seconds;
        }
        note_with(*inner, "push-refused", fmt::format("entry {} refused {} times - slowed to hourly tries", id, count), workspace, seconds,
            std::nullopt);
    }
    return counts;
}

std::map<std::string, std::int64_t> pushed_stamps(TimerManager& manager, std::vector<std::string> const& ids)
{
    auto inner = guard(manager);
    // A failed read counts as no earlier stamps, so it does not stop the upload.
    return inner->journal.pushed_stamps_for(ids).value_or(std::map<std::string, std::int64_t> {});
}

std::map<std::string, std::int64_t> provisional_stamps(TimerManager& manager)
{
    auto inner = guard(manager);
    return inner->journal.provisional_stamps().value_or(std::map<std::string, std::int64_t> {});
}

Result<void> record_pushed_stamps(TimerManager& manager, std::vector<std::pair<std::string, std::int64_t>> const& stamps)
{
    auto inner = guard(manager);
    return inner->journal.record_pushed_stamps(stamps);
}

namespace {

    using Json = nlohmann::json;
    // Limits the ids listed in one report item; the item's count still covers all of them.
    constexpr std::size_t IDS_PER_ITEM = 8;
    // Has to match the 20 tested in `bump_push_attempts`, so that the note, the log line and the
    // report fall on the same attempt.
    constexpr std::int64_t HOURLY_FROM = 20;

    // Reply elements may have any shape: a non-object, a missing key or a value that is not text
    // gives the fallback instead of throwing.
    std::string text_of(Json const& element, char const* key, std::string fallback)
    {
        if (element.is_object()) {
            auto found = element.find(key);
            if (found != element.end() && found->is_string())
                return found->get<std::string>();
        }
        return fallback;
    }

    // The reply as the report should see it: rejections that are not retried every time, refusals
    // kept for retry only when this batch logged them (their first and twentieth time).
    Json report_copy(Json const& reply, std::set<std::string> const& refused, std::set<std::string> const& reported)
    {
        Json copy = reply;
        if (auto found = copy.find("rejected"); found != copy.end() && found->is_array()) {
            Json kept = Json::array();
            for (auto const& element : *found) {
                auto id = text_of(element, "id", "");
                // A rejection that is final passes through. One kept for retry passes on its first
                // and twentieth count, so repeated tries do not fill the report.
                if (!refused.contains(id) || reported.contains(id))
                    kept.push_back(element);
            }
            *found = std::move(kept);
        }
        if (auto found = copy.find("stale"); found != copy.end() && found->is_array()) {
            Json kept = Json::array();
            for (auto const& element : *found) {
                // Stale entries have no final kind here, so they depend on the reported set alone.
                if (reported.contains(text_of(element, "id", "")))
                    kept.push_back(element);
            }
            *found = std::move(kept);
        }
        return copy;
    }

    void log_refusal(std::string const& id, std::int64_t count, std::string const& reason)
    {
        // Counts other than 1 and 20 log nothing. The stale wording belongs to the first refusal;
        // at 20 a stale entry gets the general line.
        if (count == 1 && reason == "stale")
            debug::logf("sync: time entry {} stale by the server - kept unsynced; the next try goes up above the stamp this device sent, or "
                        "once the entry's own time has passed (SEG-STALE-REVERT)",
                id);
        else if (count == 1)
            debug::logf("sync: time entry {} refused ({}) - kept for another try (the Workspace or membership may not have reached the cloud "
                        "yet)",
                id, reason);
        else if (count == HOURLY_FROM)
            debug::logf("sync: time entry {} refused {} times ({}) - kept, now tried once an hour until the cloud accepts it", id, count,
                reason);
    }

} // namespace

Result<PushReply> post_changes(App& app, std::string const& token, Json changes, std::stop_token stop)
{
    http::Request request;
    request.method = "POST";
    sync::add_session_token(request, token);
    request.stop = std::move(stop);
    // Invalid UTF-8 in an entry's text is replaced while writing; the default handling would throw
    // and stop the upload.
    request.body = Json { { "changes", std::move(changes) } }.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto reply = sync::send(app, sync::Service::Api, "/v1/sync/push", std::move(request));
    if (!reply)
        return fail(fmt::format("error sending request for url ({}/v1/sync/push): {}", sync::base_url(app, sync::Service::Api), reply.error().text));
    // Any HTTP status is handed back as a reply. An error from here means the request itself
    // failed, and the caller judges the status.
    return PushReply { reply->status, std::move(reply->body) };
}

void report_segment_push(App& app, Json const& reply)
{
    Json items = Json::array();
    for (auto const* list : { "rejected", "stale" }) {
        if (!reply.is_object())
            break;
        auto found = reply.find(list);
        if (found == reply.end() || !found->is_array())
            continue;
        bool stale = std::string_view(list) == "stale";
        // Groups by reason, separately for each list. Twelve rejections sharing one reason become
        // one item with count 12 and the first 8 ids.
        std::map<std::string, std::pair<std::size_t, std::vector<std::string>>> by_reason;
        for (auto const& element : *found) {
            auto id = text_of(element, "id", "?");
            auto reason = stale ? std::string("stale") : text_of(element, "reason", "?");
            debug::logf("sync: time entry {} {} by the server - {}", id, list, reason);
            auto& [count, ids] = by_reason[reason];
            ++count;
            if (ids.size() < IDS_PER_ITEM)
                ids.push_back(id);
        }
        for (auto const& [reason, entry] : by_reason)
            items.push_back(Json { { "collection", "time_segments" }, { "count", entry.first }, { "ids", entry.second }, { "reason", reason } });
    }
    // No event goes out when both lists are empty or filtered away.
    if (!items.empty())
        app.emit("sync-rejected-telemetry", Json { { "items", std::move(items) } });
}

Result<void> push_unsynced_segments(
    App& app, timer::TimerManager& manager, std::string const& token, std::string const& account, std::stop_token stop)
{
    // Ids already tried in this run. Refused rows stay unsynced and come back with the next read,
    // so without this set the loop would send them again without end. A row edited during its
    // upload also waits for a later run.
    std::set<std::string> sent;
    while (true) {
        auto rows = TV_TRY(timer::unsynced_segments(manager));
        std::erase_if(rows, [&](timer_core::Segment const& row) { return sent.contains(row.id); });
        if (rows.empty())
            return {};
        // Taken before the batch is cut, so the end of the loop can tell whether rows were left
        // over.
        auto waiting = rows.size();
        std::vector<timer_core::Segment> batch(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(waiting, SEGMENT_BATCH)));
        std::vector<std::string> ids;
        for (auto const& row : batch) {
            ids.push_back(row.id);
            sent.insert(row.id);
        }
        auto provisional = timer::provisional_stamps(manager);
        auto accepted_before = timer::pushed_stamps(manager, ids);
        auto now_ms = std::max<std::int64_t>(app.clock().wall_ms(), 0);
        std::map<std::string, std::int64_t> stamps;
        Json changes = Json::array();
        for (auto const& row : batch) {
            std::int64_t stamp = 0;
            // A provisional stamp held for the entry takes precedence over a computed one.
            if (auto found = provisional.find(row.id); found != provisional.end()) {
                stamp = found->second;
            } else {
                auto last = accepted_before.find(row.id);
                // The stamp last accepted for this entry is passed along so that an edited version
                // goes up above it.
                stamp = timer_core::push_stamp_ms(row.started_at_unix, now_ms,
                    last == accepted_before.end() ? std::nullopt : std::optional<std::int64_t>(last->second));
            }
            // Kept until the reply is read: what is recorded later must be the stamp that was
            // sent, not a new one.
            stamps[row.id] = stamp;
            changes.push_back(timer_core::segment_change(row, stamp, account));
        }

        // A failure here or in the checks below ends the run with this batch still unsynced.
        // Batches finished earlier stay marked.
        auto reply = TV_TRY(post_changes(app, token, std::move(changes), stop));
        if (reply.status < 200 || reply.status > 299)
            return fail(fmt::format("segment push failed: HTTP {}", reply.status));
        auto read = text::read_json(reply.body);
        if (!read)
            return fail(fmt::format("segment push: unreadable reply - {}", read.error()));
        auto parsed = std::move(*read);
        // Acceptance is read from an entry's absence among the refusals, so a reply without the
        // list must not pass as one that accepted everything.
        if (!parsed.is_object() || !parsed.contains("rejected") || !parsed["rejected"].is_array())
            return fail("segment push: reply without a rejected list - nothing marked synced");

        // Only rows of this batch are judged: a reply naming another id changes nothing here.
        std::set<std::string> in_batch(ids.begin(), ids.end());
        std::vector<std::pair<std::string, std::string>> refused;
        for (auto& pair : sync::refused_for_retry(parsed)) {
            if (in_batch.contains(pair.first))
                refused.push_back(std::move(pair));
        }
        // A set, so an entry named twice in the reply counts as one attempt.
        std::set<std::string> refused_ids;
        for (auto const& [id, reason] : refused)
            refused_ids.insert(id);
        std::set<std::string> reported;
        if (!refused_ids.empty()) {
            // Attempts are counted before the report is built, because the new count decides which
            // refusals appear in it.
            auto counts = TV_TRY(timer::bump_push_attempts(manager, std::vector<std::string>(refused_ids.begin(), refused_ids.end())));
            for (auto const& [id, count] : counts) {
                std::string reason = "?";
                // If an entry was refused for several reasons, the first one in the reply's order
                // is logged.
                for (auto const& pair : refused) {
                    if (pair.first == id) {
                        reason = pair.second;
                        break;
                    }
                }
                log_refusal(id, count, reason);
                if (count == 1 || count == HOURLY_FROM)
                    reported.insert(id);
            }
        }
        report_segment_push(app, report_copy(parsed, refused_ids, reported));

        std::vector<timer_core::Segment> accepted;
        std::vector<std::pair<std::string, std::int64_t>> accepted_stamps;
        for (auto const& row : batch) {
            // Everything not kept for retry goes on to be marked, including final rejections,
            // which would otherwise be sent again in later runs.
            if (refused_ids.contains(row.id))
                continue;
            accepted.push_back(row);
            accepted_stamps.emplace_back(row.id, stamps[row.id]);
        }
        // The cloud took the version that was sent: a row edited meanwhile stays unsynced and goes
        // up again, above the stamp recorded here.
        TV_TRY_VOID(timer::mark_segments_synced(manager, accepted));
        // Reached only after marking succeeded. These stamps are what `pushed_stamps` returns when
        // an edited entry goes up again.
        TV_TRY_VOID(timer::record_pushed_stamps(manager, accepted_stamps));
        // The batch held everything that was waiting, so another read is not needed. With two and
        // a half batches waiting, the loop runs three times and stops here.
        if (waiting <= SEGMENT_BATCH)
            return {};
    }
}

} // namespace tovelin::time::timer
