#pragma once

#include "core/app.h"

#include <string>

// One round of vault sync, run by the cloud sync round once per cycle on its thread: push this
// device's changed rows, pull remote changes (at most five pages), settle the origin of team vaults
// that arrived without one, fetch newly shared team vaults (at most three), let password sharing
// reconcile, and push again when it changed anything. Only ciphertext crosses the network. Every
// failure is logged and absorbed; what carries over lives in the account database (cursors, dirty
// marks, backfill markers), so a round cut short loses nothing.
namespace tovelin::vault {

inline constexpr int PULL_PAGES_PER_ROUND = 5;
inline constexpr std::size_t BACKFILLS_PER_ROUND = 3;
// A team vault whose backfill pages never end (or never move on) is left for a later round.
inline constexpr int BACKFILL_PAGES_PER_VAULT = 200;

void vault_sync_tick(App& app, std::string const& token);
void vault_push_dirty(App& app, std::string const& token);

} // namespace tovelin::vault
