/*
 * Turns journal entries and integrity events into JSON change records, and pulled JSON back into
 * entries. An entry's payload is built once and then wrapped in an envelope; reading uses the same
 * keys, insists on the identifiers and the start time, and falls back to defaults for the rest.
 * Integrity events have a payload of their own inside the same envelope keys.
 */
#include "upload_records.h"

#include <limits>

namespace tovelin::timer_core {

namespace {

using Json = nlohmann::json;

// An absent value is written as an explicit null, so the key is present in every payload.
Json optional_text(std::optional<std::string> const& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

// JSON null, a wrong type and a missing key all give none, so a caller cannot tell them apart.
std::optional<std::string> read_optional_text(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> read_i64(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    // Unsigned is tested first because is_number_integer() is also true for unsigned values.
    // 9223372036854775808, one above the signed maximum, is refused here; below it would wrap to a
    // negative number.
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return std::nullopt;
}

Json segment_to_json(Segment const& s)
{
    return Json {
        { "id", s.id },
        { "workspace_id", s.workspace_id },
        { "category_id", s.category_id },
        { "started_at_unix", s.started_at_unix },
        { "duration_seconds", s.duration_seconds },
        { "closed", s.closed },
        { "close_reason", optional_text(s.close_reason) },
        { "note", optional_text(s.note) },
        { "account", optional_text(s.account) },
        { "invoice_id", optional_text(s.invoice_id) },
        { "project_id", optional_text(s.project_id) },
    };
}

std::optional<Segment> json_to_segment(Json const& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    Segment s;
    // Each identifier must be present as a string, though an empty one passes.
    for (auto [key, field] : { std::pair { "id", &s.id }, std::pair { "workspace_id", &s.workspace_id }, std::pair { "category_id", &s.category_id } }) {
        auto found = payload.find(key);
        if (found == payload.end() || !found->is_string())
            return std::nullopt;
        *field = found->get<std::string>();
    }
    auto started = read_i64(payload, "started_at_unix");
    if (!started)
        return std::nullopt;
    s.started_at_unix = *started;
    // A missing or unusable duration does not reject the entry: 12.5 reads as 0, while a negative
    // integer is kept.
    s.duration_seconds = read_i64(payload, "duration_seconds").value_or(0);
    auto closed = payload.find("closed");
    // Only an explicit false leaves the entry open; a missing key, null or the number 0 reads as
    // closed.
    s.closed = closed == payload.end() || !closed->is_boolean() || closed->get<bool>();
    s.close_reason = read_optional_text(payload, "close_reason");
    s.note = read_optional_text(payload, "note");
    s.account = read_optional_text(payload, "account");
    s.invoice_id = read_optional_text(payload, "invoice_id");
    s.project_id = read_optional_text(payload, "project_id");
    // This mark does not come from the payload: an entry read from a record counts as synced.
    s.synced = true;
    return s;
}

Json segment_change(Segment const& segment, std::int64_t stamp_ms, std::string const& push_account)
{
    auto payload = segment_to_json(segment);
    // Only the outgoing payload is filled in; the caller's segment keeps its empty account.
    if (!segment.account)
        payload["account"] = push_account;
    return Json {
        { "collection", "time_segments" },
        { "id", segment.id },
        { "workspaceId", segment.workspace_id },
        { "updatedAt", stamp_ms },
        { "deleted", false },
        { "payload", std::move(payload) },
    };
}

Json integrity_change(IntegrityEvent const& event, std::int64_t batch_ms)
{
    Json detail = nullptr;
    if (event.detail) {
        // The stored text is parsed so that it travels as nested JSON, not as a quoted string.
        // With exceptions turned off, malformed text gives a discarded value, which is replaced by
        // null so the event still goes out.
        detail = Json::parse(*event.detail, nullptr, false);
        if (detail.is_discarded())
            detail = nullptr;
    }
    Json payload {
        { "at_unix", event.at_unix },
        { "kind", event.kind },
        { "cause", event.cause },
        { "workspace_id", optional_text(event.workspace_id) },
        { "from_unix", event.from_unix },
        { "to_unix", event.to_unix },
        { "seconds", event.seconds },
        { "prompt", optional_text(event.prompt) },
        { "detail", std::move(detail) },
    };
    // The envelope's workspace is always null; the event's own workspace, if any, is in the
    // payload. Likewise updatedAt is the batch time, while at_unix keeps the event's own.
    return Json {
        { "collection", "timer_integrity" },
        { "id", event.id },
        { "workspaceId", nullptr },
        { "updatedAt", batch_ms },
        { "deleted", false },
        { "payload", std::move(payload) },
    };
}

} // namespace tovelin::timer_core
