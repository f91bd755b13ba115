#include "vault/vault_lists.h"

#include "vault/search_fold.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tovelin::vault {

namespace {

using Tag = std::array<std::uint8_t, 16>;

std::atomic<std::uint64_t> g_opened { 0 };

void wipe_listed(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

// The writes of vault entries on this connection, whichever code makes them: a count in a
// temporary table (never written to the account file) that starts at a random value, so that
// the count of another connection is never taken for this one's.
constexpr char const* WRITE_COUNT = R"sql(
CREATE TEMP TABLE IF NOT EXISTS vault_list_writes (n INTEGER NOT NULL);
INSERT INTO temp.vault_list_writes (n) SELECT abs(random() % 1000000000000) WHERE NOT EXISTS (SELECT 1 FROM temp.vault_list_writes);
CREATE TEMP TRIGGER IF NOT EXISTS vault_list_added AFTER INSERT ON main.vault_entries BEGIN UPDATE vault_list_writes SET n = n + 1; END;
CREATE TEMP TRIGGER IF NOT EXISTS vault_list_changed AFTER UPDATE ON main.vault_entries BEGIN UPDATE vault_list_writes SET n = n + 1; END;
CREATE TEMP TRIGGER IF NOT EXISTS vault_list_removed AFTER DELETE ON main.vault_entries BEGIN UPDATE vault_list_writes SET n = n + 1; END;
)sql";

// Where the database stood when the entries were read: the count of entry writes on this
// connection and the commits of other connections. None when either cannot be read, and then
// no opened list is trusted.
std::optional<std::pair<std::int64_t, std::int64_t>> database_stamp(sql::Connection& connection)
{
    if (!connection.exec(WRITE_COUNT))
        return std::nullopt;
    auto writes = connection.query_i64("SELECT n FROM temp.vault_list_writes");
    auto others = connection.query_i64("PRAGMA data_version");
    if (!writes || !*writes || !others || !*others)
        return std::nullopt;
    return std::pair { **writes, **others };
}

std::string text_or_empty(commands::Answer const& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// What a login is listed and ordered as: its own name, else its site.
std::string listed_title(std::string_view name, std::string_view origin)
{
    auto first = name.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos)
        return std::string(name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1));
    return listed_site(origin);
}

constexpr std::int64_t OLD_AFTER_MS = 365LL * 86'400'000;

} // namespace

// Every login of the held vaults as the screen lists it, in the list's one order (the folded
// title, then the id), without its password: its strength, length and reuse are worked out
// while it is open. Its texts are wiped when it goes.
class ListedLogins {
public:
    struct Login {
        std::string id;
        std::size_t vault { 0 }; // into `vaults`
        std::string origin;
        std::string username;
        std::string name;
        std::uint8_t strength { 0 };
        std::uint32_t length { 0 };
        bool reused { false };
        std::int64_t updated_at { 0 };
        std::string title; // folded, the order's first key
        std::array<std::string, 4> folded; // name, origin, site, username as the search reads them
    };
    // The vaults the list was opened from, by id, each with a tag of the key it was opened with.
    std::vector<std::pair<std::string, Tag>> vaults;
    std::vector<Login> logins;
    std::pair<std::int64_t, std::int64_t> stamp;
    SecretBytes tag_key { platform::random_secret(crypto_generichash_KEYBYTES) }; // keys the tags: no plain digest of a vault key is kept

    ListedLogins() = default;
    ListedLogins(ListedLogins const&) = delete;
    ListedLogins& operator=(ListedLogins const&) = delete;
    ~ListedLogins()
    {
        for (auto& login : logins) {
            for (auto* text : { &login.origin, &login.username, &login.name, &login.title })
                wipe_listed(*text);
            for (auto& text : login.folded)
                wipe_listed(text);
        }
    }

    [[nodiscard]] Tag tag_of(SecretBytes const& key) const
    {
        Tag tag {};
        crypto_generichash(tag.data(), tag.size(), key.data(), key.size(), tag_key.data(), tag_key.size());
        return tag;
    }
};

namespace {

// One vault seen by a page: read under the locks at each page (names, colours and rights change
// without an entry changing), in the order of the opened list's vaults.
struct VaultView {
    std::string vault_id;
    std::string kind;
    commands::Answer workspace_id = nullptr;
    commands::Answer name = nullptr;
    commands::Answer colour = nullptr;
    bool may_reveal { false };
    bool in_view { true };
    std::optional<std::string> group; // the side bar's group: workspace, tree and team vaults of a named workspace
    std::string folded_name; // the workspace's name as the search reads it
};

struct Sealed {
    std::string id;
    std::size_t vault { 0 };
    std::vector<std::uint8_t> sealed;
    std::int64_t updated_at { 0 };
};

// What a page reads under the locks: the vaults, and either the opened list still in step or
// the keys and sealed entries to open it again.
struct PageRead {
    std::vector<VaultView> vaults;
    std::shared_ptr<ListedLogins const> listed;
    std::shared_ptr<ListedLogins> fresh; // to fill when `listed` is none
    std::vector<SecretBytes> keys; // by vault, for `fresh`
    std::vector<Sealed> sealed;
};

Result<PageRead> read_page(Vault& vault, CredentialView const& view)
{
    return with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<PageRead> {
        PageRead read;
        std::set<std::string> in_view;
        if (view.workspace_id)
            for (auto& id : scope_chain(connection, *view.workspace_id))
                in_view.insert(std::move(id));
        {
            auto statement = TV_TRY(connection.prepare("SELECT vault_id, kind, workspace_id FROM vaults WHERE owner_user_id = ?1 AND deleted = 0 ORDER BY vault_id"));
            TV_TRY_VOID(statement.bind(1, LOCAL_USER));
            while (TV_TRY(statement.step())) {
                auto id = statement.column_text(0);
                if (!keys.vault_keys.contains(id))
                    continue;
                auto workspace = statement.column_optional_text(2);
                read.vaults.push_back({ std::move(id), statement.column_text(1), workspace ? commands::Answer(*workspace) : commands::Answer(nullptr) });
            }
        }
        for (auto& each : read.vaults) {
            each.may_reveal = can_reveal_in_vault(connection, vault.neighbours(), each.vault_id);
            each.in_view = !view.workspace_id || in_view.contains(each.vault_id);
            if (each.workspace_id.is_string()) {
                auto workspace = connection.prepare("SELECT name, colour FROM workspaces WHERE id = ?1");
                if (workspace && workspace->bind(1, each.workspace_id.get<std::string>()) && workspace->step().value_or(false)) {
                    each.name = workspace->column_text(0);
                    each.colour = workspace->column_text(1);
                }
            }
            if ((each.kind == "workspace" || each.kind == "tree" || each.kind == "team") && each.name.is_string())
                each.group = each.workspace_id.is_string() ? "id:" + each.workspace_id.get<std::string>() : "name:" + each.name.get<std::string>();
            each.folded_name = fold_for_search(text_or_empty(each.name));
        }
        auto stamp = database_stamp(connection);
        auto in_step = [&](ListedLogins const& listed) {
            if (!stamp || listed.stamp != *stamp || listed.vaults.size() != read.vaults.size())
                return false;
            for (std::size_t i = 0; i < read.vaults.size(); ++i)
                if (listed.vaults[i].first != read.vaults[i].vault_id || listed.vaults[i].second != listed.tag_of(keys.vault_keys.at(read.vaults[i].vault_id)))
                    return false;
            return true;
        };
        if (keys.listed && in_step(*keys.listed)) {
            read.listed = keys.listed;
            return read;
        }
        keys.listed.reset();
        read.fresh = std::make_shared<ListedLogins>();
        // A stamp that cannot be read leaves the list unkept: the next page opens it again.
        read.fresh->stamp = stamp.value_or(std::pair<std::int64_t, std::int64_t> { -1, -1 });
        for (std::size_t i = 0; i < read.vaults.size(); ++i) {
            auto const& key = keys.vault_keys.at(read.vaults[i].vault_id);
            read.fresh->vaults.emplace_back(read.vaults[i].vault_id, read.fresh->tag_of(key));
            read.keys.emplace_back(key.span());
            TV_TRY_VOID(read_sealed_entries(connection, read.vaults[i].vault_id, [&](std::string id, std::span<std::uint8_t const> blob, std::int64_t updated_at) {
                read.sealed.push_back({ std::move(id), i, { blob.begin(), blob.end() }, updated_at });
            }));
        }
        return read;
    });
}

// Opens the sealed entries into the list, with no lock held.
void open_list(ListedLogins& listed, std::vector<SecretBytes> const& keys, std::vector<Sealed> const& sealed)
{
    EntryOpener opener;
    std::vector<std::string> passwords; // beside the logins, for reuse; wiped below
    for (auto const& item : sealed) {
        auto entry = opener.open(keys[item.vault].span(), item.sealed);
        g_opened.fetch_add(1, std::memory_order_relaxed);
        if (!entry)
            continue;
        auto& login = listed.logins.emplace_back();
        login.id = item.id;
        login.vault = item.vault;
        login.origin = entry->origin;
        login.username = entry->username;
        login.name = entry->name;
        login.strength = password_strength(entry->password);
        login.length = character_count(entry->password);
        login.updated_at = item.updated_at;
        login.title = fold_for_search(listed_title(login.name, login.origin));
        login.folded = { fold_for_search(login.name), fold_for_search(login.origin), fold_for_search(listed_site(login.origin)), fold_for_search(login.username) };
        passwords.push_back(entry->password); // a copy: a moved short string would leave its bytes behind unwiped
    }
    std::map<std::string_view, std::size_t> uses;
    for (auto const& password : passwords)
        ++uses[password];
    for (std::size_t i = 0; i < passwords.size(); ++i)
        listed.logins[i].reused = uses[passwords[i]] >= 2;
    uses.clear();
    for (auto& password : passwords)
        wipe_listed(password);
    std::ranges::sort(listed.logins, [](auto const& a, auto const& b) { return a.title != b.title ? a.title < b.title : a.id < b.id; });
}

} // namespace

std::uint64_t entries_opened_for_pages() { return g_opened.load(std::memory_order_relaxed); }

Result<commands::Answer> list_credentials_page(Vault& vault, CredentialView const& view)
{
    auto read = TV_TRY(read_page(vault, view));
    auto listed = read.listed;
    if (!listed) {
        open_list(*read.fresh, read.keys, read.sealed);
        listed = read.fresh;
        // Kept beside the keys for the next page, unless the vault was locked meanwhile (then it
        // goes with this answer) or a write came since the entries were read (the next page's
        // stamp differs and opens them again).
        if (read.fresh->stamp.first >= 0)
            (void)with_unlocked(vault, [&](sql::Connection&, Unlocked& keys) -> Result<bool> {
                keys.listed = read.fresh;
                return true;
            });
    }
    struct Group {
        commands::Answer workspace_id;
        std::string name;
        commands::Answer colour;
        std::int64_t count { 0 };
    };
    std::map<std::string, Group> groups;
    std::int64_t shown = 0, weak = 0, reused = 0, old = 0, personal = 0, xteam = 0;
    auto const needle = [&] {
        auto text = std::string_view(view.search);
        auto first = text.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string_view::npos)
            return std::string();
        return fold_for_search(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
    }();
    auto const from = std::max<std::int64_t>(view.offset, 0);
    auto page = commands::Answer::array();
    std::int64_t total = 0;
    for (auto const& login : listed->logins) {
        auto const& in = read.vaults[login.vault];
        if (!in.in_view)
            continue;
        ++shown;
        bool is_weak = login.strength <= 1;
        bool is_old = login.updated_at < view.now_ms - OLD_AFTER_MS;
        weak += is_weak;
        reused += login.reused;
        old += is_old;
        personal += in.kind == "personal";
        xteam += in.kind == "personal_xteam";
        if (in.group) {
            auto [at, fresh] = groups.try_emplace(*in.group);
            if (fresh)
                at->second = Group { in.workspace_id, in.name.get<std::string>(), in.colour };
            ++at->second.count;
        }
        bool passes = view.filter == "all" || (view.filter == "weak" && is_weak) || (view.filter == "reused" && login.reused)
            || (view.filter == "old" && is_old) || ((view.filter == "personal" || view.filter == "personal_xteam") && in.kind == view.filter)
            || (view.filter == "group" && in.group == view.group);
        if (!passes)
            continue;
        if (!needle.empty() && std::ranges::none_of(login.folded, [&](std::string const& text) { return text.find(needle) != std::string::npos; })
            && in.folded_name.find(needle) == std::string::npos)
            continue;
        if (total >= from && (view.limit < 0 || total < from + view.limit))
            page.push_back(commands::Answer {
                { "id", login.id },
                { "origin", login.origin },
                { "username", login.username },
                { "scope", in.kind },
                { "workspaceId", in.workspace_id },
                { "workspaceName", in.name },
                { "workspaceColour", in.colour },
                { "strength", login.strength },
                { "length", login.length },
                { "reused", login.reused },
                { "updatedAt", login.updated_at },
                { "canReveal", in.may_reveal },
                { "name", login.name },
            });
        ++total;
    }
    std::vector<std::pair<std::string, commands::Answer>> named;
    for (auto& [key, group] : groups)
        named.emplace_back(fold_for_search(group.name),
                           commands::Answer { { "key", key }, { "workspaceId", group.workspace_id }, { "name", group.name }, { "colour", group.colour }, { "count", group.count } });
    std::ranges::stable_sort(named, [](auto const& a, auto const& b) { return a.first < b.first; });
    auto group_rows = commands::Answer::array();
    for (auto& [name, group] : named)
        group_rows.push_back(std::move(group));
    return commands::Answer {
        { "rows", std::move(page) },
        { "total", total },
        { "all", static_cast<std::int64_t>(listed->logins.size()) },
        { "counts", { { "shown", shown }, { "weak", weak }, { "reused", reused }, { "old", old }, { "personal", personal }, { "xteam", xteam }, { "groups", std::move(group_rows) } } },
    };
}

} // namespace tovelin::vault
