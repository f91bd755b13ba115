#pragma once

#include "core/clock.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"
#include "platform/secret.h"
#include "vault/vault.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// One saved credential: its record, sealed with its vault's key into `vault_entries.enc_blob`;
// storing one, finding the one for a site, and the commands that save, change, delete and reveal
// one. The functions run under the caller's database guard and vault lock.
namespace tovelin::vault {

// The plaintext of one entry. Its texts are wiped when it goes.
struct EntryBlob {
    std::string origin;
    std::string username;
    std::string password;
    std::string notes;
    std::string totp; // always written empty here; an entry's own value is kept on change
    // The login's own title, as an import's name column gave it; empty for most entries. Written
    // only when set, so an entry without one keeps the five-member form.
    std::string name;

    EntryBlob() = default;
    EntryBlob(EntryBlob&&) noexcept = default;
    EntryBlob& operator=(EntryBlob&&) noexcept = default;
    EntryBlob(EntryBlob const&) = delete;
    EntryBlob& operator=(EntryBlob const&) = delete;
    ~EntryBlob();
};

// Compact JSON of the five members in order (and "name" last when set), in wiped memory.
[[nodiscard]] Result<platform::SecretBytes> write_entry(EntryBlob const& entry);
// Members in any order; "origin", "username" and "password" required, "notes", "totp" and "name"
// default to empty; unknown members ignored; a member twice or not a string fails.
[[nodiscard]] Result<EntryBlob> read_entry(std::string_view json);

// What one login may hold, so that every saved login can reach the account's other devices: each
// member has a length, and the whole sealed record fits what a push sends (ENTRY_PLAIN_MOST bytes
// of its compact JSON). The refusal names the member.
inline constexpr std::size_t ENTRY_ORIGIN_MOST = 2048;
inline constexpr std::size_t ENTRY_USERNAME_MOST = 1000;
inline constexpr std::size_t ENTRY_PASSWORD_MOST = 1000;
inline constexpr std::size_t ENTRY_NOTES_MOST = 8000;
inline constexpr std::size_t ENTRY_TOTP_MOST = 256;
inline constexpr std::size_t ENTRY_NAME_MOST = 200;
inline constexpr std::size_t ENTRY_PLAIN_MOST = 12'248;
[[nodiscard]] Result<void> check_syncable(EntryBlob const& entry, std::size_t plain_bytes);

// Seals a record with a vault key (refused when check_syncable refuses it), and opens and reads one back.
[[nodiscard]] Result<std::vector<std::uint8_t>> seal_entry(std::span<std::uint8_t const> vault_key, EntryBlob const& entry);
[[nodiscard]] Result<EntryBlob> open_entry(std::span<std::uint8_t const> vault_key, std::span<std::uint8_t const> sealed);

// Opens many entries one after another in one guarded scratch region, wiped after each entry: a
// guarded allocation costs system calls (mmap and mprotect, munmap when freed), which a list of
// thousands must not pay once per entry. The opened texts live on the ordinary heap and are wiped
// with their EntryBlob.
class EntryOpener {
public:
    [[nodiscard]] Result<EntryBlob> open(std::span<std::uint8_t const> vault_key, std::span<std::uint8_t const> sealed);

private:
    platform::SecretBytes m_scratch;
};

// The site key two credentials are compared by: the registrable domain, else the origin as given.
[[nodiscard]] std::string site_key(std::string_view origin);

// Stores one new entry in the vault of that scope, made when needed. It never merges: saving the
// same credential twice stores two entries.
[[nodiscard]] Result<void> put_credential(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                                          std::optional<std::string_view> workspace_id, EntryBlob const& entry);

// The credential of a site seen from a workspace: an exact origin anywhere in the chain, else the
// first entry of the same registrable domain in chain order; none otherwise. Opens only the
// site's entries (the keys' site index, brought in step first).
[[nodiscard]] std::optional<EntryBlob> find_credential(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id,
                                                       std::string_view origin);

// Whether an entry visible from the workspace holds this password for the site (and this user
// name, unless it is empty). Opens only the site's entries, as above.
[[nodiscard]] bool have_same_secret(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id, std::string_view origin,
                                    std::string_view username, std::string_view password);

// Runs `work` with the database guard and the live key material: the database lock first, then the
// vault lock, released in the reverse order. Answers the poisoned-lock text or "vault is locked"
// without running `work`.
template<typename Work>
auto with_unlocked(Vault& vault, Work&& work) -> decltype(work(std::declval<sql::Connection&>(), std::declval<Unlocked&>()))
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto& connection = guard->connection();
    auto answer = vault.with_live(connection, [&](Unlocked& keys) { return work(connection, keys); });
    if (!answer)
        return fail(answer.error());
    return std::move(*answer);
}

// The command bodies of one credential.
[[nodiscard]] Result<void> save_credential(Vault& vault, std::string_view scope, std::optional<std::string> const& workspace_id,
                                           EntryBlob const& entry);
[[nodiscard]] Result<void> update_credential(Vault& vault, std::string_view id, std::string_view username, std::string_view password,
                                             std::optional<std::string> const& notes);
[[nodiscard]] Result<void> delete_credential(Vault& vault, std::string_view id);
[[nodiscard]] Result<std::string> reveal_credential(Vault& vault, std::string_view id);

// The message for changing or revealing what a team member may only fill.
inline constexpr char const* NOT_SHOWN = "Shared passwords fill for you but are not shown.";

// "save_credential", "update_credential", "delete_credential", "reveal_credential",
// "list_credentials", "list_all_credentials", "personal_fill_count", "move_credentials",
// "import_credentials" and "import_v1_passwords".
void register_credential_commands(commands::Registry& registry);

} // namespace tovelin::vault
