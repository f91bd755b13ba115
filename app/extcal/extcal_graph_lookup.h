#pragma once

#include "core/http_client.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Questions to Microsoft Graph about events whose Graph ids we already hold, without reading
// their contents: which ids still exist (batched `$batch` lookups), and whether one event may be
// written by the user (the probe). Nothing here touches the database or writes a log line; the
// callers decide and log. Blocking; never call with the database guard held.
namespace tovelin::extcal {

// The answer of a lookup. The sets are ordered by the id text and hold each id once. An id in
// no set got no conclusive answer (its batch was not sent or failed, its forms disagreed, or
// they answered other statuses): it is undecided, never "gone".
struct IdLookup {
    std::set<std::string> gone;    // every URL form answered 404 or 410
    std::set<std::string> present; // some URL form answered 2xx (and then the id is in no other set)
    std::set<std::string> misses;  // every URL form answered 400, 404 or 410 (every gone id too)
    bool incomplete { false };     // Graph answered 429 (to the batch or a sub-request); the lookup stopped there
};

// Whether the user may write one provider event, as judged before a write.
enum class SendVerdict {
    Writable,     // may write it; `guests` holds its guest list when it has guests
    SeriesMaster, // the Graph event is a series master
    NotOrganizer, // the user does not organize it
    Gone,         // deleted at the provider
    RateLimited,  // the provider is rate limiting
    Undetermined, // no usable answer
};
struct SendCheck {
    SendVerdict verdict { SendVerdict::Undetermined };
    std::optional<std::string> guests; // compact JSON array of addresses, Writable only
    friend bool operator==(SendCheck const&, SendCheck const&) = default;
};

// The judgement of one Graph event answer (`received` false: no HTTP reply).
[[nodiscard]] SendCheck ms_send_check(bool received, int status, nlohmann::json const& body);

// The relative URL one form asks an id by: "c" looks in the bound calendar
// ("/me/calendars/<cal>/events/<id>?$select=id"), any other form in the whole mailbox
// ("/me/events/<id>?$select=id"). Both ids are percent-encoded.
[[nodiscard]] std::string ms_lookup_url(std::string_view form, std::string const& calendar_id, std::string const& event_id);

// Ids per `$batch` request: 20 sub-requests shared by the forms, at least one id.
[[nodiscard]] std::size_t ms_ids_per_batch(std::size_t forms);

// Reads one `$batch` answer for the ids of its batch (positions from 0) asked in these forms.
[[nodiscard]] IdLookup ms_batch_verdict(nlohmann::json const& answer, std::vector<std::string> const& batch_ids, std::vector<std::string> const& forms);

// Looks the ids up in batches, one request at a time. Never fails: a transport failure, a status
// outside 2xx or an unreadable body stops quietly with what the earlier batches found; a 429
// (to the batch or to a sub-request, after that batch's other answers count) stops with
// `incomplete`. An empty id list or no forms sends nothing. `graph` is the Graph base address.
[[nodiscard]] IdLookup ms_lookup(http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id,
    std::vector<std::string> const& ids, std::vector<std::string> const& forms);

// Reads one event's type, organizer flag and guests from the bound calendar and judges it; the
// type is the answer's "type" text ("seriesMaster", "occurrence", ...) when it carries one.
[[nodiscard]] std::pair<SendCheck, std::optional<std::string>> ms_event_probe(
    http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id, std::string const& event_id);
// The probe without the type.
[[nodiscard]] SendCheck ms_event_check(
    http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id, std::string const& event_id);

} // namespace tovelin::extcal
