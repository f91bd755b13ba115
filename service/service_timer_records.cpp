/*
 * Decides whether one pushed time-tracking change is accepted, refused or passed over as out of
 * date. The collection name picks one of the shape checks, and entries are then also compared with
 * the stamp of the held copy. Deletions skip the shape checks, so their payload is not read. The
 * envelope fields are read without a check, so the caller must have validated their presence and
 * types first.
 */
#include "service_timer_records.h"

#include <string>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    bool has_text(Json const& payload, char const* key) { return payload.contains(key) && payload[key].is_string(); }
    bool has_integer(Json const& payload, char const* key) { return payload.contains(key) && payload[key].is_number_integer(); }

    bool entry_ok(Json const& change)
    {
        auto const& payload = change["payload"];
        return payload.is_object() && has_text(payload, "id") && payload["id"] == change["id"] && has_text(payload, "workspace_id")
            && has_text(payload, "category_id") && has_integer(payload, "started_at_unix") && has_integer(payload, "duration_seconds");
    }

    bool live_ok(Json const& change)
    {
        auto const& payload = change["payload"];
        auto id = change["id"].get<std::string>();
        // The id has to be built from the device: device "a1" must arrive as "live-a1". A null
        // segment_id passes, since the key only has to be present.
        return id.starts_with("live-") && payload.is_object() && has_text(payload, "device") && id == "live-" + payload["device"].get<std::string>()
            && has_integer(payload, "seen_unix") && payload.contains("segment_id");
    }

    bool integrity_ok(Json const& change)
    {
        auto const& payload = change["payload"];
        return payload.is_object() && has_text(payload, "kind") && has_integer(payload, "at_unix") && has_integer(payload, "seconds");
    }

} // namespace

TimerVerdict judge_timer_change(Json const& change, std::optional<std::int64_t> held_updated_at)
{
    auto collection = change["collection"].get<std::string>();
    bool deleted = change["deleted"].get<bool>();
    // Shape comes before age, so a malformed entry is rejected even when it is also old. With 100
    // held, a stamp of 100 is stale and 101 is accepted.
    if (collection == "time_segments") {
        if (!deleted && !entry_ok(change))
            return { Verdict::Reject, "invalid_record" };
        // Entries are ordered by their stamp: an older or equal one would undo a newer copy.
        if (held_updated_at && change["updatedAt"].get<std::int64_t>() <= *held_updated_at)
            return { Verdict::Stale, {} };
        return {};
    }
    if (collection == "time_segments_live" && !deleted && !live_ok(change))
        return { Verdict::Reject, "invalid_record" };
    if (collection == "timer_integrity" && !deleted && !integrity_ok(change))
        return { Verdict::Reject, "invalid_record" };
    // Collections not named above end here and are accepted unchecked.
    return {};
}

} // namespace tovelin::service
