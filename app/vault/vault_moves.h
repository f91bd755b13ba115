#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"
#include "vault/vault.h"
#include "vault/vault_held_reads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Moving credentials to another scope: each entry is opened, sealed again under the target vault's
// key as a new entry, and its old row becomes a deletion marker, so other devices see both.
namespace tovelin::vault {

struct MoveResult {
    std::uint32_t moved { 0 };
    std::uint32_t skipped { 0 };
};

// Moves one entry into `target_vault_id` in a transaction of its own (so it fails inside another
// one). True when moved; false, changing nothing, when either vault's key is not held or the entry
// does not open. The entry's old id then names a deletion marker; the new id is not answered.
[[nodiscard]] Result<bool> move_entry_between_vaults(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view entry_id,
                                                     std::string_view target_vault_id);

// "move_credentials": ids in the order given; entries already in the target, in a team vault or
// not found are skipped, and an id given twice moves once. The entries are opened and sealed
// again with no lock held (vault_held_reads.h) and move in batches of a thousand, each in one
// transaction: a failure leaves the batches before it moved and none of its own. A lock, a key
// change or a change of account meanwhile fails the move, with nothing more moved.
[[nodiscard]] Result<MoveResult> move_credentials(Vault& vault, std::vector<std::string> const& ids, std::string_view scope,
                                                  std::optional<std::string> const& workspace_id, StepPauses const& pauses = {});

} // namespace tovelin::vault
