#pragma once

#include "core/clock.h"
#include "core/sql.h"
#include "vault/vault.h"

// Tidying that needs the vault keys and so waits for an unlock: writers that may leave two live
// vaults of one scope or a credential saved twice raise "maintenance_pending"; the next unlock
// folds every vault into the first of its scope, then drops entries that repeat an earlier one.
namespace tovelin::vault {

// Runs when "maintenance_pending" is "1" and sets it to "0"; never fails. The caller holds the
// database guard and, after an unlock, the vault lock; `keys` loses the keys of folded vaults.
void vault_maintenance(sql::Connection& connection, Unlocked& keys, Clock const& clock);

} // namespace tovelin::vault
