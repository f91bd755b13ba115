#pragma once

#include "core/sql.h"
#include "extcal/extcal_mapping.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The pieces of an Outlook pull round that do not talk to Graph: what kind each delta item is and
// which series the round must read, the pending-series list, the mapping of a Graph event onto a
// calendar row, and the confirming sweep's gathering, ordering and deleting of rows whose events
// vanished. The database forms run on the round's connection while it holds the guard.
namespace tovelin::extcal {

// The round's window: 90 days back, 365 days ahead, in Unix seconds.
struct MsWindow {
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    [[nodiscard]] static MsWindow around(std::int64_t now) { return MsWindow { now - 7'776'000, now + 31'536'000 }; }
    // "%Y-%m-%dT%H:%M:%SZ" in UTC; empty outside the date library's range.
    [[nodiscard]] static std::string iso(std::int64_t instant);
};

// The kind of one delta item.
struct MsItemClass {
    enum class Kind { NoId, Removed, SeriesMaster, Event };
    Kind kind { Kind::NoId };
    std::string id;
    std::optional<std::string> series; // Event: its "seriesMasterId" when non-empty
};
[[nodiscard]] MsItemClass classify_ms_item(nlohmann::json const& item);

struct MsRoundPlan {
    std::vector<std::string> masters_to_read; // in order of first arrival, each once
    std::set<std::string> series_seen;        // every series the delta names
};
[[nodiscard]] MsRoundPlan ms_round_plan(std::vector<nlohmann::json> const& items, bool full);

// Details of a series master that its occurrences borrow when they carry no subject.
struct MasterDetails {
    std::string subject;
    std::optional<std::string> preview;
    std::optional<std::string> guests;
};
using MasterMap = std::map<std::string, MasterDetails>;

// (busy, away) of a Graph event: "free" blocks nothing, a declined answer is not busy, "oof" is away.
[[nodiscard]] std::pair<bool, bool> ms_busy(nlohmann::json const& event);
// A Graph event in normal form; title, notes and guests fall back to its master's.
[[nodiscard]] PulledEvent ms_pulled_event(nlohmann::json const& item, std::string const& id, MasterMap const& masters);

// The pending-series list (`msseries`): Graph ids of series this device created or changed in
// Outlook, which the next pull reads even when its delta does not name them. At most 50, oldest
// first; an absent key is the empty list and an empty list deletes the key.
[[nodiscard]] std::vector<std::string> ms_series_pending(sql::Connection&, std::string const& workspace_id);
void ms_series_pending_add(sql::Connection&, std::string const& workspace_id, std::string const& series_id);
void ms_series_pending_set(sql::Connection&, std::string const& workspace_id, std::vector<std::string> const& ids);
void ms_series_pending_remove(sql::Connection&, std::string const& workspace_id, std::vector<std::string> const& ids);
// Once per Outlook link: repeating entries made here that were kept local (never exported) are
// queued for export again, now that they can go as series; the rows changed.
std::uint64_t requeue_local_series(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account, bool mine);
// Stamps the row's series (`prov_series`): the item's "seriesMasterId" when it names another event.
void ms_record_series(sql::Connection&, std::string const& workspace_id, std::string const& id, nlohmann::json const& item);

// Ids of the set that have a stored Outlook row here: (imports, entries made here).
[[nodiscard]] std::pair<std::set<std::string>, std::set<std::string>> ms_stored_masters(
    sql::Connection&, std::string const& workspace_id, std::set<std::string> const& series_ids);

// A local row of an item the delta reported removed.
struct RemovedRow {
    std::string id;
    std::string external_id;
    bool is_local { false }; // made here and exported; false for imports
};
[[nodiscard]] std::vector<RemovedRow> ms_removed_rows(sql::Connection&, std::string const& workspace_id, std::string const& external_id);

// Gives imports without an author to the signed-in account; the rows changed.
std::uint64_t claim_unattributed(sql::Connection&, std::string const& workspace_id, std::string const& account, std::set<std::string> const& seen);

using Candidate = std::pair<std::string, std::string>; // (row id, external id)
// Rows of the window (start in [from, to)) the full read did not return: imports of this account
// with no or this calendar on record, and entries made here exported to this calendar; none
// with a consented change waiting.
[[nodiscard]] std::vector<Candidate> sweep_candidates(sql::Connection&, std::string const& workspace_id, std::string const& provider, std::int64_t from,
    std::int64_t to, std::string const& account, std::string const& calendar_id, std::set<std::string> const& seen);
// The ids an earlier sweep found present (`msconfirm_present`).
[[nodiscard]] std::set<std::string> ms_confirm_present_get(sql::Connection&, std::string const& workspace_id);
// The ids to look up, each once: own removed rows, other removed rows, candidates not found
// present before, then those that were.
[[nodiscard]] std::vector<std::string> ms_confirm_order(
    std::vector<RemovedRow> const& removed, std::vector<Candidate> const& candidates, std::set<std::string> const& stored_present);
// Deletes the confirmed candidates that are still as gathered (no waiting change); the count.
std::uint64_t sweep_delete(sql::Connection&, std::string const& workspace_id, std::vector<Candidate> const& confirmed);
// Deletes the removed rows whose ids are confirmed gone: (entries made here, imports).
std::pair<std::uint64_t, std::uint64_t> ms_delete_removed(sql::Connection&, std::vector<RemovedRow> const& removed, std::set<std::string> const& gone);
// The next value of the full-pull repeat marker (`msmasterfix`), or none to leave it.
[[nodiscard]] std::optional<std::string> ms_heal_next(std::optional<std::string> const& current, bool full, bool clean);

} // namespace tovelin::extcal
