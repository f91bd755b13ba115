#pragma once

#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Rows here whose external id is an Outlook series master. The pull stores a series as its
// occurrences only, so such a row is settled without losing what the user made here: a stored
// master's data moves onto one of its occurrences; a repeating entry made here that the push
// created as an Outlook series hands over to its occurrences; a single entry of ours under a
// master id is merged or guarded. Everything runs on the caller's connection, inside its guarded
// write; nothing here reports an error, the codes say what happened.
namespace tovelin::extcal {

// What became of a master row.
enum class HealOutcome : std::uint8_t {
    Nothing = 0,   // no such row, or it could not be read
    Removed = 1,   // it carried nothing made here and was deleted
    Merged = 2,    // its data went onto an occurrence and it was deleted
    Kept = 3,      // it stays (no occurrence to take its data, or the move failed)
    Guarded = 4,   // it stays and is kept from the export
    HandedOver = 5 // the repeating entry now lives on as its Outlook occurrences
};

// The row's guests become the series' (or a "(series)" placeholder) and it is 'synced', so the
// export leaves it alone; the rows changed.
std::uint64_t guard_row(sql::Connection&, std::string const& entry_id, std::optional<std::string> const& guests);

HealOutcome heal_stale_master(sql::Connection&, std::string const& workspace_id, std::string const& series_id, std::vector<std::string> const& occurrences,
    std::int64_t now);
HealOutcome heal_local_master(sql::Connection&, std::string const& workspace_id, std::string const& series_id, std::vector<std::string> const& occurrences,
    bool read, std::optional<std::string> const& guests, std::int64_t now);
HealOutcome heal_master_row(sql::Connection&, std::string const& workspace_id, std::string const& row_id, std::optional<std::int64_t> start,
    std::vector<std::string> const& occurrences, std::int64_t now);
HealOutcome handover_series(sql::Connection&, std::string const& workspace_id, std::string const& row_id, std::vector<std::string> const& occurrences,
    std::int64_t now);
std::uint64_t delete_master_row(sql::Connection&, std::string const& row_id);
// A push refused because its target is a series master: its queued writes go, and a provider
// row without data made here goes too (its occurrences come with the next pull).
std::uint64_t settle_refused_master(sql::Connection&, std::string const& workspace_id, std::string const& provider, std::string const& graph_id);

} // namespace tovelin::extcal
