#pragma once

#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"
#include "vault/vault.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// Long vault writes (an import, a move of many entries, the merge of a saved vault) in three steps, so that what grows with the
// data runs with no lock held: a short hold of the locks reads what the work needs, the opening,
// checking and sealing run with neither lock, and a second short hold writes the result once it
// shows that nothing the first one read has changed. Whatever writes the vault's tables meanwhile
// (a save, a pull, maintenance) is seen, through temporary triggers of the connection that count
// every write; a lock, an unlock or a new account database meanwhile is seen too.
namespace tovelin::vault {

// What runs between the steps, for the tests that look at them: `prepared` once the work is
// checked and sealed, with no lock held, right before the write is tried; `between_batches` after
// a batch of a write made in several has landed, with no lock held, when more are left.
struct StepPauses {
    std::function<void()> prepared;
    std::function<void()> between_batches;
};

struct ReadStamp {
    std::uint64_t generation { 0 };
    std::uint64_t unlock_serial { 0 };
    std::int64_t writes { 0 };
};

// Under the guard and the vault lock: counts the vault's writes on this connection from now on
// (made once per connection) and answers where the count, the connection and the unlock stand.
[[nodiscard]] Result<ReadStamp> stamp_read(DbGuard& guard, Unlocked const& keys);

enum class SinceRead { Same, Written, Relocked, OtherDatabase };
// Under the guard and the vault lock again: what happened since the stamp.
[[nodiscard]] SinceRead since_read(DbGuard& guard, Unlocked const& keys, ReadStamp const& stamp);

// The long writes give up after this many attempts that met a vault write each.
inline constexpr int HELD_READ_ATTEMPTS = 3;

// Runs the write of the last step in one transaction. On failure the rows are rolled back and the
// keys of vaults made on the way, whose rows went with them, leave the unlocked key map.
template<typename Work>
auto in_one_transaction(sql::Connection& connection, Unlocked& keys, Work&& work) -> decltype(work())
{
    std::set<std::string> held_before;
    for (auto const& [vault_id, key] : keys.vault_keys)
        held_before.insert(vault_id);
    auto forget_new_keys = [&] {
        std::erase_if(keys.vault_keys, [&](auto const& item) { return !held_before.contains(item.first); });
    };
    auto transaction = sql::Transaction::begin(connection);
    if (!transaction)
        return fail(transaction.error());
    auto answer = work();
    if (!answer) {
        forget_new_keys();
        return answer; // the transaction rolls back as it goes
    }
    auto committed = transaction->commit();
    if (!committed) {
        forget_new_keys();
        return fail(committed.error());
    }
    return answer;
}

} // namespace tovelin::vault
