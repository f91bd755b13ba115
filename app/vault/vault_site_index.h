#pragma once

#include "core/sql.h"
#include "platform/secret.h"
#include "vault/vault.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which entries belong to which site, so that finding a page's credentials opens that site's
// entries and no others. The entries' addresses are sealed in the account database, so the index
// lives only in memory beside the keys: made by the first look-up after an unlock and dropped with
// the keys. It holds, for each entry the keys open, its site key (the registrable domain, else the
// address as saved) and its vault. It follows every change of `vault_entries`, whichever code
// makes it (save, edit, delete, move, import, a pull, maintenance), through temporary triggers of
// the connection that note the changed entry ids (temporary objects are never written to the
// account file); every look-up reads those notes first. A vault whose key came, went or changed
// since it was indexed is indexed again.
namespace tovelin::vault {

class SiteIndex {
public:
    SiteIndex();
    ~SiteIndex(); // wipes the site keys
    SiteIndex(SiteIndex const&) = delete;
    SiteIndex& operator=(SiteIndex const&) = delete;

    using Tag = std::array<std::uint8_t, 16>;

    // Brings the index in step with the database and the held keys; false when the change notes
    // cannot be had, and then the index must not be trusted. The caller holds the database guard
    // and the vault lock.
    [[nodiscard]] bool refresh(sql::Connection& connection, Unlocked const& keys);
    // The ids of the indexed entries whose site key is `site`.
    [[nodiscard]] std::vector<std::string> entries_of(std::string_view site) const;
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

    // Indexing whole vaults in three steps, so that the entries are opened with no lock held.
    // First, under the locks: the index in step as far as it goes, and a copy of the key and the
    // sealed entries of every held vault not indexed yet.
    struct SealedVault {
        std::string vault_id;
        Tag tag;
        SecretBytes key;
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries; // id, sealed
    };
    [[nodiscard]] std::vector<SealedVault> unindexed(sql::Connection& connection, Unlocked const& keys);
    // Then, with no lock: their site keys.
    struct OpenedVault {
        std::string vault_id;
        Tag tag;
        std::vector<std::pair<std::string, std::string>> sites; // id, site key
        ~OpenedVault();
    };
    [[nodiscard]] static std::vector<OpenedVault> open_all(std::vector<SealedVault> const& sealed);
    // Last, under the locks again: what was opened, for every vault still not indexed and still
    // under the same key. What changed meanwhile is in the change notes, read by the next refresh.
    void take(std::vector<OpenedVault>& opened, Unlocked const& keys);

private:
    [[nodiscard]] bool refresh(sql::Connection& connection, Unlocked const& keys, bool index_new);
    struct Indexed {
        std::string site;
        std::string vault_id;
    };

    [[nodiscard]] Tag tag_of(SecretBytes const& key) const;
    void add(std::string entry_id, std::string vault_id, std::string site);
    void forget(std::string const& entry_id);
    void drop_vault(std::string const& vault_id);
    void index_vault(sql::Connection& connection, std::string const& vault_id, SecretBytes const& key);
    void clear();

    SecretBytes m_tag_key; // keys the tags, so that no plain digest of a vault key is kept
    bool m_built { false };
    std::map<std::string, Indexed, std::less<>> m_entries; // by entry id
    std::map<std::string, std::set<std::string>, std::less<>> m_sites; // site key -> entry ids
    std::map<std::string, Tag, std::less<>> m_vaults; // indexed vault -> tag of the key it was indexed with
};

// One sealed entry a look-up may open.
struct SiteEntry {
    std::string entry_id;
    std::string vault_id;
    std::vector<std::uint8_t> sealed;
};

// The sealed entries of the vaults of the workspace's scope chain whose key is held that may
// belong to `origin`'s site: every entry of the same origin or the same registrable domain, in the
// order a scan of the chain meets them (chain order, then stored order). Without a trustworthy
// index, every entry of those vaults. The caller holds the database guard and the vault lock.
[[nodiscard]] std::vector<SiteEntry> site_entries(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id,
                                                  std::string_view origin);

// Makes the unlocked vault's site index on the calling thread, opening the entries with neither the
// database lock nor the vault lock held, so that the first look-up after an unlock finds it made.
// Nothing while locked. Every unlock queues it on the worker pool.
void warm_site_index(App& app);

} // namespace tovelin::vault
