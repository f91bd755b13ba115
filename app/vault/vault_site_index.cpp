/*
 * Maps site keys to the ids of the vault entries saved under them, in memory, so that a look-up
 * gets the sealed rows of its own site. Temporary SQLite triggers note changed ids; refresh drains
 * those notes, drops vaults whose key went or changed, re-reads the noted entries and reads in
 * held vaults not indexed yet. site_entries runs refresh before it asks entries_of, and scans the
 * vaults when refresh fails. warm_site_index does the opening ahead of time: unindexed under the
 * locks, open_all without them, take under them again. m_entries and m_sites hold the same pairs
 * from two sides, so add, forget and clear change them together.
 */
#include "vault/vault_site_index.h"

#include "core/debug_log.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <tuple>

namespace tovelin::vault {

namespace {

// The change notes: one row per entry id written since the index last read them. A note is
// added only when missing, never through a conflict clause: the statement that fires a trigger
// imposes its own conflict handling on the trigger's statements (an upsert's ABORT would turn a
// second note of one id into the failure of the write itself).
constexpr char const* CHANGE_NOTES = R"sql(
CREATE TEMP TABLE IF NOT EXISTS vault_entry_changes (entry_id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS vault_entry_added AFTER INSERT ON main.vault_entries
BEGIN
    INSERT INTO vault_entry_changes (entry_id) SELECT NEW.entry_id WHERE NOT EXISTS (SELECT 1 FROM vault_entry_changes WHERE entry_id = NEW.entry_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS vault_entry_changed AFTER UPDATE ON main.vault_entries
BEGIN
    INSERT INTO vault_entry_changes (entry_id) SELECT OLD.entry_id WHERE NOT EXISTS (SELECT 1 FROM vault_entry_changes WHERE entry_id = OLD.entry_id);
    INSERT INTO vault_entry_changes (entry_id) SELECT NEW.entry_id WHERE NOT EXISTS (SELECT 1 FROM vault_entry_changes WHERE entry_id = NEW.entry_id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS vault_entry_removed AFTER DELETE ON main.vault_entries
BEGIN
    INSERT INTO vault_entry_changes (entry_id) SELECT OLD.entry_id WHERE NOT EXISTS (SELECT 1 FROM vault_entry_changes WHERE entry_id = OLD.entry_id);
END;
)sql";

// All four are gone with a new connection, and the triggers with a dropped table.
constexpr char const* NOTES_PRESENT = "SELECT COUNT(*) FROM sqlite_temp_master WHERE name IN "
                                      "('vault_entry_changes', 'vault_entry_added', 'vault_entry_changed', 'vault_entry_removed')";

// Overwrites the characters in place, a write the compiler may not drop as it may a plain memset.
// The string keeps its length, so a map key treated this way no longer sorts where it stands and
// its node must go without another comparison.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
}

} // namespace

// Each index draws its own random key, so tags compare only within one index: the same vault key
// gets a different tag in the next one.
SiteIndex::SiteIndex()
    : m_tag_key(platform::random_secret(crypto_generichash_KEYBYTES))
{
}

SiteIndex::~SiteIndex() { clear(); }

// A 16-byte keyed hash: equal vault keys give equal tags, so a changed key shows by comparison
// without the index keeping the key itself.
SiteIndex::Tag SiteIndex::tag_of(SecretBytes const& key) const
{
    Tag tag {};
    crypto_generichash(tag.data(), tag.size(), key.data(), key.size(), m_tag_key.data(), m_tag_key.size());
    return tag;
}

// Site text sits twice, as a value in m_entries and as a key in m_sites, so both copies are wiped
// before their nodes are freed.
void SiteIndex::clear()
{
    for (auto& [id, indexed] : m_entries)
        wipe(indexed.site);
    for (auto& [site, ids] : m_sites)
        wipe(const_cast<std::string&>(site)); // the node goes right after; its key is never compared again
    m_entries.clear();
    m_sites.clear();
    m_vaults.clear();
}

// The id must not stand in the index under another site: its m_entries row would be replaced while
// the old site's set still listed it. That is why refresh runs forget on a changed id before
// adding it.
void SiteIndex::add(std::string entry_id, std::string vault_id, std::string site)
{
    m_sites[site].insert(entry_id);
    m_entries.insert_or_assign(std::move(entry_id), Indexed { std::move(site), std::move(vault_id) });
}

void SiteIndex::forget(std::string const& entry_id)
{
    auto found = m_entries.find(entry_id);
    if (found == m_entries.end())
        return;
    auto site = m_sites.find(found->second.site);
    if (site != m_sites.end()) {
        site->second.erase(entry_id);
        if (site->second.empty()) {
            // The site was found before this wipe, and erasing by iterator compares no keys, so
            // the zeroed key does no harm to the map.
            wipe(const_cast<std::string&>(site->first));
            m_sites.erase(site);
        }
    }
    wipe(found->second.site);
    m_entries.erase(found);
}

void SiteIndex::drop_vault(std::string const& vault_id)
{
    // Ids are copied out first, because forget erases the very node that a walk over m_entries
    // would be standing on.
    std::vector<std::string> gone;
    for (auto const& [id, indexed] : m_entries) {
        if (indexed.vault_id == vault_id)
            gone.push_back(id);
    }
    for (auto const& id : gone)
        forget(id);
    m_vaults.erase(vault_id);
}

void SiteIndex::index_vault(sql::Connection& connection, std::string const& vault_id, SecretBytes const& key)
{
    m_vaults.insert_or_assign(vault_id, tag_of(key));
    auto statement = connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, vault_id))
        return;
    EntryOpener opener;
    while (statement->step().value_or(false)) {
        if (statement->column_type(1) != sql::ColumnType::Blob)
            continue;
        auto entry = opener.open(key.span(), statement->column_blob(1));
        if (entry)
            add(statement->column_text(0), vault_id, site_key(entry->origin));
    }
}

bool SiteIndex::refresh(sql::Connection& connection, Unlocked const& keys) { return refresh(connection, keys, true); }

// Notes are handled before new vaults are read: an entry moved from an indexed vault to a new one
// is first forgotten, then added once with its new vault. Every false return leaves m_built false,
// so the next call starts afresh.
bool SiteIndex::refresh(sql::Connection& connection, Unlocked const& keys, bool index_new)
{
    auto present = connection.query_i64(NOTES_PRESENT);
    // The count covers the notes table and its three triggers. With fewer than four, some changes
    // may have gone unnoted, so the index is built again.
    bool noted = present && *present && **present == 4;
    std::vector<std::string> changed;
    if (!noted || !m_built) {
        // Start afresh: whatever changed before now is read with the whole vaults below.
        clear();
        // The table belongs to the connection and may outlast an index; its old notes have nothing
        // to correct in a cleared one. The triggers stand before the vaults are read, so later
        // writes are noted.
        m_built = connection.exec(CHANGE_NOTES) && connection.exec("DELETE FROM temp.vault_entry_changes");
        if (!m_built) {
            debug::log("VAULT site index: no change notes; look-ups scan their vaults");
            return false;
        }
    } else {
        auto statement = connection.prepare("SELECT entry_id FROM temp.vault_entry_changes");
        if (!statement) {
            m_built = false;
            return false;
        }
        while (statement->step().value_or(false))
            changed.push_back(statement->column_text(0));
        if (!changed.empty() && !connection.exec("DELETE FROM temp.vault_entry_changes")) {
            m_built = false;
            return false;
        }
    }
    // A vault whose key went or changed is read again as a whole (below, while its key is held).
    std::vector<std::string> stale;
    for (auto const& [vault_id, tag] : m_vaults) {
        auto key = keys.vault_keys.find(vault_id);
        if (key == keys.vault_keys.end() || tag_of(key->second) != tag)
            stale.push_back(vault_id);
    }
    for (auto const& vault_id : stale)
        drop_vault(vault_id);
    if (!changed.empty()) {
        auto statement = connection.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
        if (!statement) {
            // The notes are already deleted and the ids live only in `changed`; a rebuild at the
            // next refresh keeps those changes from being missed.
            m_built = false;
            return false;
        }
        EntryOpener opener;
        for (auto const& id : changed) {
            // Forgetting comes before the row is read, whatever the row then says: a deleted entry
            // just stays out, and one edited from a.example to b.example leaves the first site's
            // set before it joins the second's.
            forget(id);
            statement->reset();
            if (!statement->bind(1, id) || !statement->step().value_or(false))
                continue; // deleted, or gone
            auto vault_id = statement->column_text(0);
            auto key = keys.vault_keys.find(vault_id);
            // An entry of a vault not indexed yet is read with its whole vault below.
            if (!m_vaults.contains(vault_id) || key == keys.vault_keys.end() || statement->column_type(1) != sql::ColumnType::Blob)
                continue;
            auto entry = opener.open(key->second.span(), statement->column_blob(1));
            if (entry)
                add(id, std::move(vault_id), site_key(entry->origin));
        }
    }
    if (!index_new)
        return true;
    for (auto const& [vault_id, key] : keys.vault_keys) {
        if (!m_vaults.contains(vault_id))
            index_vault(connection, vault_id, key);
    }
    return true;
}

std::vector<SiteIndex::SealedVault> SiteIndex::unindexed(sql::Connection& connection, Unlocked const& keys)
{
    std::vector<SealedVault> out;
    if (!refresh(connection, keys, false))
        return out;
    for (auto const& [vault_id, key] : keys.vault_keys) {
        if (m_vaults.contains(vault_id))
            continue;
        // Key and rows are copied because a lock may drop the held keys once the guards are
        // released. A vault without entries is listed too, so that take can mark it as indexed.
        auto& sealed = out.emplace_back(SealedVault { vault_id, tag_of(key), SecretBytes(key.span()), {} });
        auto statement = connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
        if (!statement || !statement->bind(1, vault_id))
            continue;
        while (statement->step().value_or(false)) {
            if (statement->column_type(1) == sql::ColumnType::Blob)
                sealed.entries.emplace_back(statement->column_text(0), statement->column_blob(1));
        }
    }
    return out;
}

// Declaring a destructor leaves the struct with copying but no implicit move: when a vector of
// these grows, the sites are copied and the old strings are wiped here.
SiteIndex::OpenedVault::~OpenedVault()
{
    for (auto& [id, site] : sites)
        wipe(site);
}

// Works on its argument alone and touches no index, which is why it needs no lock.
std::vector<SiteIndex::OpenedVault> SiteIndex::open_all(std::vector<SealedVault> const& sealed)
{
    std::vector<OpenedVault> out;
    EntryOpener opener;
    for (auto const& vault : sealed) {
        auto& opened = out.emplace_back(OpenedVault { vault.vault_id, vault.tag, {} });
        for (auto const& [id, blob] : vault.entries) {
            auto entry = opener.open(vault.key.span(), blob);
            if (entry)
                opened.sites.emplace_back(id, site_key(entry->origin));
        }
    }
    return out;
}

void SiteIndex::take(std::vector<OpenedVault>& opened, Unlocked const& keys)
{
    for (auto& vault : opened) {
        auto key = keys.vault_keys.find(vault.vault_id);
        // Passes over a vault that a look-up indexed meanwhile, one whose key is no longer held,
        // and one now held under another key, whose tag differs from the copy's.
        if (m_vaults.contains(vault.vault_id) || key == keys.vault_keys.end() || tag_of(key->second) != vault.tag)
            continue;
        m_vaults.insert_or_assign(vault.vault_id, vault.tag);
        for (auto& [id, site] : vault.sites)
            add(id, vault.vault_id, site);
    }
}

void warm_site_index(App& app)
{
    auto* vault = app.try_state<Vault>();
    if (!vault)
        return;
    // Only a weak hold: a lock in the meantime drops the index, and then nothing is taken in.
    std::weak_ptr<SiteIndex> index;
    auto sealed = with_unlocked(*vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<std::vector<SiteIndex::SealedVault>> {
        if (!keys.sites)
            keys.sites = std::make_shared<SiteIndex>();
        index = keys.sites;
        return keys.sites->unindexed(connection, keys);
    });
    if (!sealed || sealed->empty())
        return;
    auto opened = SiteIndex::open_all(*sealed);
    sealed->clear(); // the key copies wipe themselves
    // Locked meanwhile: there is nothing to take the sites into, and nothing to report.
    (void)with_unlocked(*vault, [&](sql::Connection&, Unlocked& keys) -> Result<void> {
        // The null test comes first because an empty index and an expired hold would compare
        // equal. After a lock and a new unlock the index is another one with its own tag key, so
        // nothing is taken.
        if (keys.sites && keys.sites == index.lock())
            keys.sites->take(opened, keys);
        return {};
    });
}

std::vector<std::string> SiteIndex::entries_of(std::string_view site) const
{
    auto found = m_sites.find(site);
    if (found == m_sites.end())
        return {};
    return { found->second.begin(), found->second.end() };
}

std::vector<SiteEntry> site_entries(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id, std::string_view origin)
{
    std::vector<SiteEntry> out;
    auto chain = scope_chain(connection, workspace_id);
    if (!keys.sites)
        keys.sites = std::make_shared<SiteIndex>();
    if (!keys.sites->refresh(connection, keys)) {
        // No index to trust: every entry of the chain's vaults, as a scan meets them.
        for (auto const& vault_id : chain) {
            if (!keys.vault_keys.contains(vault_id))
                continue;
            auto statement = connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
            if (!statement || !statement->bind(1, vault_id))
                continue;
            while (statement->step().value_or(false)) {
                if (statement->column_type(1) == sql::ColumnType::Blob)
                    out.push_back({ statement->column_text(0), vault_id, statement->column_blob(1) });
            }
        }
        return out;
    }
    auto ids = keys.sites->entries_of(site_key(origin));
    if (ids.empty())
        return out;
    auto statement = connection.prepare("SELECT rowid, vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
    if (!statement)
        return out;
    // (chain position, stored order): the order in which a scan of the chain meets the entries.
    std::vector<std::tuple<std::size_t, std::int64_t, SiteEntry>> found;
    for (auto& id : ids) {
        statement->reset();
        if (!statement->bind(1, id) || !statement->step().value_or(false))
            continue;
        auto vault_id = statement->column_text(1);
        auto place = std::ranges::find(chain, vault_id);
        // The index spans all held vaults, the chain only those this workspace sees, so an entry
        // of the right site in a vault outside the chain is skipped.
        if (place == chain.end() || !keys.vault_keys.contains(vault_id) || statement->column_type(2) != sql::ColumnType::Blob)
            continue;
        // For a chain of A then B, an entry of B with rowid 3 becomes (1, 3) and one of A with
        // rowid 9 becomes (0, 9), so A's entry sorts first although it was stored later.
        found.emplace_back(static_cast<std::size_t>(place - chain.begin()), statement->column_i64(0),
                           SiteEntry { std::move(id), std::move(vault_id), statement->column_blob(2) });
    }
    std::ranges::sort(found, {}, [](auto const& item) { return std::pair(std::get<0>(item), std::get<1>(item)); });
    for (auto& item : found)
        out.push_back(std::move(std::get<2>(item)));
    return out;
}

} // namespace tovelin::vault
