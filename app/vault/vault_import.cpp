#include "vault/vault_import.h"

#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_held_reads.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace tovelin::vault {

namespace {

void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

struct Destination {
    std::string scope;
    std::optional<std::string> workspace_id;
    bool operator==(Destination const&) const = default;
};

struct Group {
    Destination destination;
    std::vector<ImportItem const*> rows;
};

// The existing-entry set: (site key, user name, password). Wiped when it goes.
class SecretTriples {
public:
    SecretTriples() = default;
    SecretTriples(SecretTriples const&) = delete;
    SecretTriples& operator=(SecretTriples const&) = delete;
    ~SecretTriples()
    {
        for (auto node = m_set.begin(); node != m_set.end();) {
            auto handle = m_set.extract(node++);
            auto& [site, user, password] = handle.value();
            wipe(site);
            wipe(user);
            wipe(password);
        }
    }
    bool contains(std::tuple<std::string, std::string, std::string> const& triple) const { return m_set.contains(triple); }
    void add(std::tuple<std::string, std::string, std::string> triple) { m_set.insert(std::move(triple)); }

private:
    std::set<std::tuple<std::string, std::string, std::string>> m_set;
};

// One row of the file: skipped when it has no password or address, or when `present` holds its
// site (as `login_site` tells it), user name and password already; else its entry goes to `store`
// and, stored, joins `present`.
template<typename Store>
Result<void> take_row(ImportItem const& row, SecretTriples& present, ImportCounts& counts, Store&& store)
{
    if (row.password.empty() || row.origin.empty()) {
        ++counts.skipped;
        return {};
    }
    std::tuple<std::string, std::string, std::string> triple { login_site(row.origin), row.username, row.password };
    if (present.contains(triple)) {
        auto& [site, user, password] = triple;
        wipe(user);
        wipe(password);
        ++counts.skipped;
        return {};
    }
    EntryBlob entry;
    entry.origin = row.origin;
    entry.username = row.username;
    entry.password = row.password;
    entry.notes = row.notes;
    entry.name = row.name;
    TV_TRY_VOID(store(entry));
    present.add(std::move(triple));
    ++counts.imported;
    return {};
}

// What an import answers when the vault changed under it; nothing was written then.
struct MeanwhileTexts {
    char const* kept_changing;
    char const* locked;
    char const* keys_changed;
    char const* account_changed;
};
constexpr MeanwhileTexts FILE_MEANWHILE {
    "The vault kept changing while the file was imported - nothing was imported, try again.",
    "The vault was locked while the file was imported - nothing was imported.",
    "The vault's keys changed while the file was imported - nothing was imported.",
    "The account changed while the file was imported - nothing was imported.",
};
constexpr MeanwhileTexts EARLIER_CLOUD_MEANWHILE {
    "The vault kept changing while the Tovelin 1 passwords were imported - nothing was imported, try again.",
    "The vault was locked while the Tovelin 1 passwords were imported - nothing was imported.",
    "The vault's keys changed while the Tovelin 1 passwords were imported - nothing was imported.",
    "The account changed while the Tovelin 1 passwords were imported - nothing was imported.",
};

// What one destination held when the import read it.
struct Held {
    std::optional<std::string> vault_id; // none: no vault of the kind yet
    SecretBytes key; // the vault's key; empty while there is no vault
    std::vector<std::vector<std::uint8_t>> sealed; // its live entries
};

struct Snapshot {
    ReadStamp stamp;
    std::vector<Held> held; // by group; empty for a group whose destination an earlier group has
};

// What the rows of one group come to.
struct Prepared {
    SecretBytes new_vault_key; // the key of the vault to make, when there is none
    std::vector<std::vector<std::uint8_t>> sealed; // the new entries, in the file's order
    std::vector<std::string> entry_ids; // theirs, by the same index
    ImportCounts counts;
};

// The first group of the same destination. Groups of one destination share its vault: their rows
// are checked against each other, in order, as the rows of one group are.
std::size_t first_of(std::vector<Group> const& groups, std::size_t g)
{
    for (std::size_t earlier = 0; earlier < g; ++earlier) {
        if (groups[earlier].destination == groups[g].destination)
            return earlier;
    }
    return g;
}

Result<void> check_workspaces(sql::Connection& connection, std::vector<Group> const& groups)
{
    for (auto const& group : groups) {
        if (group.destination.workspace_id)
            TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", *group.destination.workspace_id));
    }
    return {};
}

// Under the locks, and short: the vault of each destination with a copy of its key and its live
// sealed entries, no more.
Result<Snapshot> read_destinations(DbGuard& guard, Unlocked const& keys, std::vector<Group> const& groups)
{
    auto& connection = guard.connection();
    Snapshot out;
    out.stamp = TV_TRY(stamp_read(guard, keys));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto& held = out.held.emplace_back();
        if (first_of(groups, g) != g)
            continue;
        auto const& destination = groups[g].destination;
        std::optional<std::string_view> workspace;
        if (destination.workspace_id)
            workspace = *destination.workspace_id;
        held.vault_id = find_vault(connection, destination.scope, workspace);
        if (!held.vault_id)
            continue;
        auto key = keys.vault_keys.find(*held.vault_id);
        if (key == keys.vault_keys.end())
            return fail(MISSING_VAULT_KEY);
        held.key = SecretBytes(key->second.span());
        auto statement = TV_TRY(connection.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
        TV_TRY_VOID(statement.bind(1, *held.vault_id));
        while (statement.step().value_or(false)) {
            if (statement.column_type(0) == sql::ColumnType::Blob)
                held.sealed.push_back(statement.column_blob(0));
        }
    }
    return out;
}

Result<Snapshot> take_snapshot(Vault& vault, std::vector<Group> const& groups)
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = TV_TRY(state->db.lock_or_error());
    auto snapshot = TV_TRY(vault.with_live(guard.connection(), [&](Unlocked& keys) -> Result<Snapshot> {
        TV_TRY_VOID(check_workspaces(guard.connection(), groups));
        return read_destinations(guard, keys, groups);
    }));
    return snapshot;
}

// With no lock held: which rows are new to their destination (the site as `login_site` tells it,
// the user name and the password, against what the vault held and the earlier rows), each sealed
// under the key it will be stored with.
Result<std::vector<Prepared>> prepare(Snapshot const& snapshot, std::vector<Group> const& groups)
{
    std::vector<Prepared> out(groups.size());
    std::map<std::size_t, SecretTriples> present_of; // by the first group of a destination
    EntryOpener opener;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto first = first_of(groups, g);
        auto const& held = snapshot.held[first];
        if (first == g && !held.vault_id)
            out[g].new_vault_key = crypto::random_key();
        auto const& key = held.vault_id ? held.key : out[first].new_vault_key;
        auto [slot, fresh] = present_of.try_emplace(first);
        auto& present = slot->second;
        if (fresh) {
            for (auto const& sealed : held.sealed) {
                auto entry = opener.open(key.span(), sealed);
                if (entry)
                    present.add({ login_site(entry->origin), entry->username, entry->password });
            }
        }
        auto& prepared = out[g];
        for (auto const* row : groups[g].rows) {
            TV_TRY_VOID(take_row(*row, present, prepared.counts, [&](EntryBlob const& entry) -> Result<void> {
                prepared.sealed.push_back(TV_TRY(seal_entry(key.span(), entry)));
                prepared.entry_ids.push_back(new_uuid());
                return {};
            }));
        }
    }
    return out;
}

// The new entries go in by statements of many rows each: a statement that fires the triggers on
// vault_entries (the write count, the site index's and the list's notes) runs as a
// sub-transaction with a statement journal of its own, which one statement per row paid for each
// of thousands of rows under the locks.
constexpr std::size_t ROWS_PER_INSERT = 250;

std::string insert_sql(std::size_t rows)
{
    std::string sql = "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ";
    for (std::size_t row = 0; row < rows; ++row)
        sql += row == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
    return sql;
}

// Inside the landing's transaction: every prepared entry, into the vault of its group.
Result<void> insert_entries(sql::Connection& connection, std::vector<std::string> const& vault_ids, std::vector<Prepared> const& prepared,
                            std::int64_t now)
{
    std::size_t total = 0;
    for (auto const& ready : prepared)
        total += ready.sealed.size();
    sql::Statement full; // of ROWS_PER_INSERT rows, made when first needed
    bool have_full = false;
    std::size_t group = 0;
    std::size_t index = 0; // the next entry: `index` of `group`
    for (std::size_t done = 0; done < total;) {
        auto rows = std::min(ROWS_PER_INSERT, total - done);
        sql::Statement last;
        if (rows == ROWS_PER_INSERT && !have_full) {
            full = TV_TRY(connection.prepare(insert_sql(rows)));
            have_full = true;
        } else if (rows < ROWS_PER_INSERT) {
            last = TV_TRY(connection.prepare(insert_sql(rows)));
        }
        auto& statement = rows == ROWS_PER_INSERT ? full : last;
        statement.reset();
        for (std::size_t row = 0; row < rows; ++row, ++index) {
            while (index == prepared[group].sealed.size()) {
                ++group;
                index = 0;
            }
            auto first = static_cast<int>(4 * row);
            TV_TRY_VOID(statement.bind(first + 1, prepared[group].entry_ids[index]));
            TV_TRY_VOID(statement.bind(first + 2, vault_ids[group]));
            TV_TRY_VOID(statement.bind_blob(first + 3, prepared[group].sealed[index]));
            TV_TRY_VOID(statement.bind(first + 4, now));
        }
        while (TV_TRY(statement.step())) { }
        done += rows;
    }
    return {};
}

// Under the locks again: none when a vault write came in since the snapshot, or `still_holds`
// (run under the locks, answering whether what the import read beside the vault is as it was)
// says no: the check is to be done again. A failure, with nothing written, when the vault was
// locked, its keys or the account changed meanwhile. Else the counts of each group, every new
// entry written in one transaction.
template<typename StillHolds>
Result<std::optional<std::vector<ImportCounts>>> land(Vault& vault, Snapshot const& snapshot, std::vector<Group> const& groups,
                                                      std::vector<Prepared> const& prepared, MeanwhileTexts const& texts,
                                                      StillHolds&& still_holds)
{
    using Landed = std::optional<std::vector<ImportCounts>>;
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& connection = guard.connection();
    auto& clock = vault.app().clock();
    auto live = vault.with_live(connection, [&](Unlocked& keys) -> Result<Landed> {
        auto since = since_read(guard, keys, snapshot.stamp);
        if (since == SinceRead::OtherDatabase)
            return fail(texts.account_changed);
        if (since == SinceRead::Relocked)
            return fail(texts.locked);
        for (auto const& held : snapshot.held) {
            if (!held.vault_id)
                continue;
            auto key = keys.vault_keys.find(*held.vault_id);
            if (key == keys.vault_keys.end() || !key->second.equals(held.key.span()))
                return fail(texts.keys_changed);
        }
        if (since == SinceRead::Written)
            return Landed();
        if (!TV_TRY(still_holds(connection)))
            return Landed();
        auto counts = TV_TRY(in_one_transaction(connection, keys, [&]() -> Result<std::vector<ImportCounts>> {
            std::vector<ImportCounts> out;
            std::vector<std::string> vault_ids;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                auto const& destination = groups[g].destination;
                auto first = first_of(groups, g);
                if (first != g) {
                    vault_ids.push_back(vault_ids[first]);
                } else if (snapshot.held[g].vault_id) {
                    vault_ids.push_back(*snapshot.held[g].vault_id);
                } else {
                    std::optional<std::string_view> workspace;
                    if (destination.workspace_id)
                        workspace = *destination.workspace_id;
                    vault_ids.push_back(
                        TV_TRY(create_vault(connection, keys, clock, destination.scope, workspace, SecretBytes(prepared[g].new_vault_key.span()))));
                }
                out.push_back(prepared[g].counts);
            }
            TV_TRY_VOID(insert_entries(connection, vault_ids, prepared, now_ms(clock)));
            return out;
        }));
        return Landed(std::move(counts));
    });
    if (!live)
        return fail(live.error() == "vault is locked" ? std::string(texts.locked) : live.error());
    return std::move(*live);
}

// The three steps, tried again when a vault write came in between: `read` takes the snapshot
// under a short hold of the locks (and may set the groups' destinations as it reads), the rows
// are checked and sealed with no lock held, and `land` writes them. The counts of each group.
template<typename Read, typename StillHolds>
Result<std::vector<ImportCounts>> in_three_steps(Vault& vault, std::vector<Group> const& groups, Read&& read, StillHolds&& still_holds,
                                                 StepPauses const& pauses, MeanwhileTexts const& texts)
{
    for (int attempt = 0; attempt < HELD_READ_ATTEMPTS; ++attempt) {
        auto snapshot = TV_TRY(read());
        auto prepared = TV_TRY(prepare(snapshot, groups));
        if (pauses.prepared)
            pauses.prepared();
        auto landed = TV_TRY(land(vault, snapshot, groups, prepared, texts, still_holds));
        if (landed)
            return std::move(*landed);
    }
    return fail(texts.kept_changing);
}

} // namespace

ImportItem::~ImportItem()
{
    wipe(origin);
    wipe(username);
    wipe(password);
    wipe(notes);
    wipe(name);
}

Result<ImportCounts> import_credentials(Vault& vault, std::string_view scope, std::optional<std::string> const& workspace_id,
                                        std::vector<ImportItem> const& items, StepPauses const& pauses)
{
    Destination call_destination { std::string(scope), std::nullopt };
    if (kind_has_workspace(scope) && scope != KIND_TEAM) {
        if (!workspace_id)
            return fail(NEEDS_WORKSPACE);
        call_destination.workspace_id = *workspace_id;
    } else if (scope != KIND_PERSONAL && scope != KIND_PERSONAL_XTEAM) {
        return fail(unknown_scope(scope));
    }
    if (items.size() > MAX_IMPORT_ROWS)
        return fail("That file has more than 5,000 rows - split it up first.");

    std::vector<Group> groups;
    for (auto const& item : items) {
        Destination destination = call_destination;
        if (item.scope) {
            auto const& row_scope = *item.scope;
            if (row_scope == KIND_PERSONAL || row_scope == KIND_PERSONAL_XTEAM) {
                destination = { row_scope, std::nullopt };
            } else if (row_scope == KIND_WORKSPACE || row_scope == KIND_TREE) {
                if (!item.workspace_id)
                    return fail("A folder mapping needs a workspace.");
                destination = { row_scope, item.workspace_id };
            } else {
                return fail(unknown_scope(row_scope));
            }
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](Group const& g) { return g.destination == destination; });
        if (group == groups.end()) {
            groups.push_back({ std::move(destination), {} });
            group = std::prev(groups.end());
        }
        group->rows.push_back(&item);
    }

    // What the destinations hold is read under a short hold of the locks; the opening, the
    // duplicate check and the sealing run with no lock held; one short transaction writes it all,
    // once the locks show that nothing the check read has changed. A vault write in between has
    // the check done again on what the vault holds then.
    auto counts = TV_TRY(in_three_steps(
        vault, groups, [&] { return take_snapshot(vault, groups); },
        [&](sql::Connection& connection) -> Result<bool> {
            TV_TRY_VOID(check_workspaces(connection, groups));
            return true;
        },
        pauses, FILE_MEANWHILE));
    ImportCounts total;
    for (auto const& group : counts) {
        total.imported += group.imported;
        total.skipped += group.skipped;
    }
    debug::logf("MIGPW csv import: {} in, {} skipped across {} destination(s)", total.imported, total.skipped, groups.size());
    return total;
}

std::string reason_phrase(int status, std::string const& given)
{
    static std::map<int, char const*> const PHRASES = {
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" },
        { 409, "Conflict" }, { 410, "Gone" }, { 413, "Payload Too Large" }, { 422, "Unprocessable Entity" }, { 429, "Too Many Requests" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" }, { 504, "Gateway Timeout" },
    };
    auto known = PHRASES.find(status);
    if (known != PHRASES.end())
        return known->second;
    return given.empty() ? "<unknown status code>" : given;
}

namespace {

constexpr char const* DECODE_ERROR = "error decoding response body";

struct V1Response {
    std::vector<ImportItem> items; // scope and workspace id unset; the group key is kept below
    std::vector<std::string> workspace_ids;
    std::uint32_t unmatched { 0 };
    bool needs_migration { false };
};

std::optional<std::uint32_t> as_u32(nlohmann::json const& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= UINT32_MAX ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>())) : std::nullopt;
    auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0 || signed_value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(signed_value);
}

Result<V1Response> decode_v1(std::string& body)
{
    auto tree = nlohmann::json::parse(body, nullptr, false);
    wipe(body); // the passwords came in clear; the parsed tree is wiped below too
    struct Wiper {
        nlohmann::json& tree;
        ~Wiper()
        {
            if (tree.is_object() && tree.contains("items") && tree["items"].is_array()) {
                for (auto& item : tree["items"]) {
                    if (item.is_object() && item.contains("password") && item["password"].is_string())
                        wipe(item["password"].get_ref<std::string&>());
                }
            }
        }
    } wiper { tree };
    if (tree.is_discarded() || !tree.is_object() || !tree.contains("items") || !tree["items"].is_array())
        return fail(DECODE_ERROR);
    V1Response response;
    std::uint32_t skipped = 0;
    if (tree.contains("skipped")) {
        auto value = as_u32(tree["skipped"]);
        if (!value)
            return fail(DECODE_ERROR);
        skipped = *value;
    }
    std::optional<std::uint32_t> unusable;
    if (tree.contains("unusable") && !tree["unusable"].is_null()) {
        unusable = as_u32(tree["unusable"]);
        if (!unusable)
            return fail(DECODE_ERROR);
    }
    if (tree.contains("needsMigration")) {
        if (!tree["needsMigration"].is_boolean())
            return fail(DECODE_ERROR);
        response.needs_migration = tree["needsMigration"].get<bool>();
    }
    response.unmatched = unusable.value_or(skipped);
    for (auto const& item : tree["items"]) {
        if (!item.is_object())
            return fail(DECODE_ERROR);
        for (auto const* key : { "workspaceId", "origin", "username", "password" }) {
            if (!item.contains(key) || !item[key].is_string())
                return fail(DECODE_ERROR);
        }
        std::string name;
        if (item.contains("name")) {
            if (!item["name"].is_string())
                return fail(DECODE_ERROR);
            name = item["name"].get<std::string>();
        }
        auto& row = response.items.emplace_back();
        row.origin = item["origin"].get<std::string>();
        row.username = item["username"].get<std::string>();
        row.password = item["password"].get_ref<std::string const&>();
        // A title that merely repeats the site is not kept.
        if (!name.empty() && row.origin.find(name) == std::string::npos)
            row.notes = name;
        response.workspace_ids.push_back(item["workspaceId"].get<std::string>());
    }
    return response;
}

// Where the earlier cloud's logins can go: the Default Workspace, and which of the workspace ids
// received name a live workspace here. What cannot be read counts as not here.
struct Homes {
    std::optional<std::string> default_workspace;
    std::set<std::string> live;
    bool operator==(Homes const&) const = default;
};

Homes read_homes(sql::Connection& connection, std::set<std::string> const& received)
{
    std::set<std::string> live;
    if (auto statement = connection.prepare("SELECT id FROM workspaces WHERE archived_at IS NULL")) {
        while (statement->step().value_or(false))
            live.insert(statement->column_text(0));
    }
    Homes homes;
    auto preference = connection.query_text("SELECT value FROM account_prefs WHERE key = 'org_workspace_id'");
    if (preference && *preference && !(*preference)->empty() && live.contains(**preference))
        homes.default_workspace = **preference;
    for (auto const& workspace_id : received) {
        if (live.contains(workspace_id))
            homes.live.insert(workspace_id);
    }
    return homes;
}

// The groups, in the order they are filed: first, when some login has no workspace here, the
// group of those (to the Default Workspace, else the personal vault), then one per workspace
// received that is here, by id. Their rows are added later.
std::vector<Group> home_groups(Homes const& homes, bool fallback)
{
    std::vector<Group> groups;
    if (fallback) {
        groups.push_back({ homes.default_workspace ? Destination { std::string(KIND_WORKSPACE), *homes.default_workspace }
                                                   : Destination { std::string(KIND_PERSONAL), std::nullopt },
                           {} });
    }
    for (auto const& workspace_id : homes.live)
        groups.push_back({ Destination { std::string(KIND_WORKSPACE), workspace_id }, {} });
    return groups;
}

} // namespace

Result<V1ImportResult> import_v1_passwords(Vault& vault, StepPauses const& pauses)
{
    auto token = vault.neighbours().session_token();
    if (!token)
        return fail("not signed in");
    http::Request request;
    request.method = "POST";
    request.body = nlohmann::json { { "includeUnmatched", true } }.dump();
    request.sensitive_headers.emplace_back("X-Session-Token", *token);
    auto reply = vault.neighbours().send_product_api("/v1/migration/passwords", std::move(request));
    if (!reply)
        return fail("couldn't reach Tovelin cloud - " + reply.error().text);
    if (reply->status == 503)
        return fail("Tovelin 1 import isn't switched on for this server yet.");
    if (reply->status < 200 || reply->status > 299)
        return fail(fmt::format("server said {} {}", reply->status, reason_phrase(reply->status, reply->reason)));
    auto response = TV_TRY(decode_v1(reply->body));

    // Each login goes to the vault of its workspace as received, the empty id a group of its own.
    // An id the server sent for a workspace that is not here (or is archived) would file the
    // logins into a vault no workspace shows: they join the empty group instead.
    std::set<std::string> received;
    for (auto const& workspace_id : response.workspace_ids) {
        if (!workspace_id.empty())
            received.insert(workspace_id);
    }
    bool any_empty = std::any_of(response.workspace_ids.begin(), response.workspace_ids.end(), [](std::string const& id) { return id.empty(); });
    // Read under each hold of the locks, as the groups' destinations are made of them.
    Homes homes;
    std::vector<Group> groups;
    bool has_fallback = false; // the first group, then: the logins of the empty group
    auto read = [&]() -> Result<Snapshot> {
        auto* state = vault.app().try_state<DbState>();
        if (!state)
            return fail(POISONED_MESSAGE);
        Snapshot snapshot;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            auto live = vault.with_live(guard.connection(), [&](Unlocked& keys) -> Result<Snapshot> {
                homes = read_homes(guard.connection(), received);
                has_fallback = any_empty || homes.live.size() < received.size();
                groups = home_groups(homes, has_fallback);
                return read_destinations(guard, keys, groups);
            });
            if (!live)
                return fail(live.error());
            snapshot = TV_TRY(std::move(*live));
        }
        // The rows join their groups with no lock held.
        std::map<std::string_view, std::size_t> group_of;
        for (std::size_t g = has_fallback ? 1 : 0; g < groups.size(); ++g)
            group_of.emplace(*groups[g].destination.workspace_id, g);
        for (std::size_t i = 0; i < response.items.size(); ++i) {
            auto here = group_of.find(response.workspace_ids[i]);
            groups[here == group_of.end() ? 0 : here->second].rows.push_back(&response.items[i]);
        }
        return snapshot;
    };
    auto counts = TV_TRY(in_three_steps(
        vault, groups, read, [&](sql::Connection& connection) -> Result<bool> { return read_homes(connection, received) == homes; }, pauses,
        EARLIER_CLOUD_MEANWHILE));

    V1ImportResult result;
    result.unmatched = response.unmatched;
    result.needs_migration = response.needs_migration;
    for (std::size_t g = 0; g < counts.size(); ++g) {
        result.imported += counts[g].imported;
        result.duplicates += counts[g].skipped;
        if (g == 0 && has_fallback) {
            result.rehomed += counts[g].imported;
            result.rehomed_to_personal = !homes.default_workspace;
        }
    }
    debug::logf("MIGPW v1 import: {} in ({} rehomed), {} dup, {} unusable", result.imported, result.rehomed, result.duplicates,
                result.unmatched);
    return result;
}

} // namespace tovelin::vault
