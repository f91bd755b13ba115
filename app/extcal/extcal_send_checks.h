#pragma once

#include "core/app.h"
#include "core/sql.h"
#include "extcal/extcal_desc_text.h"
#include "extcal/extcal_graph_lookup.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the write-back checks at the provider before it writes an event that already exists there,
// the last look at a queued item just before it is sent, and the settling of local rows after a
// check or a send. The writers run with the caller's guard held and the calendar triggers silenced.
namespace tovelin::extcal {

// Google: "cancelled" is gone; an organizer whose "self" is not true is someone else's event. The
// Graph side is `ms_send_check` (extcal_graph_lookup.h).
[[nodiscard]] SendCheck google_send_check(bool answered, int status, nlohmann::json const& reply);

// What the provider held just before a consented change (the argument `base` of the consent).
struct WritebackBase {
    std::optional<std::string> title;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<bool> all_day;
    std::optional<std::string> notes;
};

// The field names a consented change may carry, in their fixed order.
inline constexpr std::string_view WRITEBACK_FIELDS[] = { "title", "start", "end", "all_day", "notes" };
[[nodiscard]] bool is_time_field(std::string_view name);
// The stored comma list read back: only the five known names, empty pieces dropped, stored order.
[[nodiscard]] std::vector<std::string> parse_fields(std::string_view stored);
[[nodiscard]] std::string join_fields(std::vector<std::string> const& fields);

// One waiting consented change as the push round holds it.
struct QueuedChange {
    std::string entry_id;
    std::string external_id;
    std::optional<std::string> etag;
    std::vector<std::string> fields;
    std::string title;
    std::int64_t start_unix { 0 };
    std::int64_t end_unix { 0 };
    bool all_day { false };
    std::optional<std::string> tz;
    std::optional<std::string> notes;
    WritebackBase base;

    [[nodiscard]] bool has(std::string_view name) const;
    [[nodiscard]] bool has_times() const;
};

// Runs `step` under the database guard; false without running it when the guard is poisoned or
// the database is missing, so that nothing is sent on a doubtful state.
[[nodiscard]] bool still_wanted(App&, std::function<bool(sql::Connection&)> const& step);
// The waiting row is still exactly this change and write-back is not set to never.
[[nodiscard]] bool still_wanted_change(sql::Connection&, std::string const& workspace_id, QueuedChange const&);

// The user is not the event's organiser: no further consents for it. Rows changed; kept out of
// the cloud journal, as the provider told it and not the user.
std::uint64_t learn_not_organizer(sql::Connection&, std::string const& entry_id);
// After a consented PATCH was accepted: the row is 'synced', takes the new version tag, and the
// provider snapshot moves to the sent values only when it still belongs to the version sent against.
std::optional<std::uint64_t> settle_sent(sql::Connection&, QueuedChange const&, std::optional<std::string> const& new_etag,
    std::optional<std::string> const& sent_etag);
// Dirty imports and exports that gained guests: only a consent sends them, so they are settled.
std::optional<std::uint64_t> settle_guarded(sql::Connection&, std::string const& workspace_id);

// The comparable form of a text: white space, "<", ">" and zero-width spaces dropped, letters in
// lower case.
[[nodiscard]] std::string comparable(std::string_view text);

// Whether the notes differ from what the provider was last given.
[[nodiscard]] bool notes_changed(std::optional<std::string> const& notes, std::optional<std::string> const& last_sent);
struct NotesDecision {
    enum class Kind { Send, Conflict, Nothing };
    Kind kind { Kind::Nothing };
    std::string text; // Send: the trimmed notes
};
// Whether changed notes may replace the provider's description: not when someone changed the
// description there since it was last written from here.
[[nodiscard]] NotesDecision notes_to_send(std::optional<std::string> const& notes, std::optional<std::string> const& last_sent,
    std::optional<std::string> const& description);
// A provider may show a shortened description ending in dots or an ellipsis: true when the notes
// begin with what is left of it.
[[nodiscard]] bool notes_in_description(std::string_view provider, std::string_view description, std::string_view notes);

// The SQL condition of a row the consents are about: linked to a provider event and either pulled
// from it or carrying guests.
inline constexpr char const* IMPORTED_ROW = "(external_id IS NOT NULL"
                                            " AND (COALESCE(external_origin, 'provider') = 'provider'"
                                            " OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]')))";

// Text trimmed of blanks at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);

} // namespace tovelin::extcal
