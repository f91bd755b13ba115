/*
 * Stores the identities, vaults, key copies and entries of accounts as JSON text in SQLite and
 * passes them between devices over HTTP. A push judges its records one by one and writes the
 * accepted ones inside one transaction; a record replaces the stored one only with a later
 * updatedAt. Each write stamps its row with the next value of one shared counter, and readers page
 * by that number: a device sends back the last one it saw and gets what was written since.
 * Deletions are rows too, so they travel the same way. One mutex guards the single connection, and
 * the request code takes it, not the store's helpers.
 */
#include "service_vault_sync.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tovelin::service {

namespace {

using Json = nlohmann::json;

// Rows of one collection per pull page and entries per backfill page.
constexpr int PAGE_ROWS = 200;

void reply(httplib::Response& response, int status, Json const& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

using Row = std::vector<std::optional<std::string>>;
using Param = std::variant<std::string, std::int64_t>;

// One SQLite connection with small query helpers. The helpers do not lock: a caller takes mutex()
// first and holds it across all statements that belong together, as push does for its whole
// transaction. Locking inside them would deadlock, since std::mutex is not recursive and the
// helpers call one another.
class VaultStore {
public:
    explicit VaultStore(std::filesystem::path const& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
            std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
            return;
        }
        // Waits up to 5000 ms for a lock held by another connection before a statement gives up as
        // busy.
        sqlite3_busy_timeout(m_db, 5000);
        // Runs at each start, so every statement leaves existing data alone; the counter gets its
        // single row, 0, only while its table is empty. `record` is the JSON that goes back to
        // devices, and the other columns repeat what the queries need. Key copies alone have a
        // `deleted` column, because access depends on it; for vaults and entries the flag stays
        // inside the JSON.
        sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS vault_seq (n INTEGER NOT NULL);"
                     "INSERT INTO vault_seq (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM vault_seq);"
                     "CREATE TABLE IF NOT EXISTS vault_identities (account TEXT PRIMARY KEY, public_key TEXT NOT NULL, record TEXT NOT NULL, "
                     "updated_at INTEGER NOT NULL, seq INTEGER NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS vault_vaults (vault_id TEXT PRIMARY KEY, owner TEXT NOT NULL, record TEXT NOT NULL, "
                     "updated_at INTEGER NOT NULL, seq INTEGER NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS vault_key_copies (vault_id TEXT NOT NULL, recipient TEXT NOT NULL, record TEXT NOT NULL, "
                     "updated_at INTEGER NOT NULL, deleted INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (vault_id, recipient));"
                     "CREATE TABLE IF NOT EXISTS vault_entries (entry_id TEXT PRIMARY KEY, vault_id TEXT NOT NULL, record TEXT NOT NULL, "
                     "updated_at INTEGER NOT NULL, seq INTEGER NOT NULL);",
                     nullptr, nullptr, nullptr);
    }

    std::mutex& mutex() { return m_mutex; }

    // Runs one statement and returns its rows with every column as text, NULL as nullopt. Numbers
    // arrive as decimal text, which is why callers use std::stoll. A statement that cannot be
    // prepared gives an empty list, just like a query that matches nothing.
    std::vector<Row> rows(char const* sql, std::vector<Param> const& params)
    {
        std::vector<Row> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return out;
        // SQLite counts parameters from 1, so params[0] becomes ?1. A number used several times in
        // the SQL, such as ?1 in READABLE, takes the same single value.
        for (std::size_t at = 0; at < params.size(); ++at) {
            int index = static_cast<int>(at) + 1;
            if (auto const* text = std::get_if<std::string>(&params[at]))
                sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(statement, index, std::get<std::int64_t>(params[at]));
        }
        // A statement without result rows does its work in the first step and leaves the loop at
        // once, so run() can use this method for updates and transaction commands.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // The pointer is good only until the next step or finalize, so the text is copied
                // into the row here.
                auto const* text = sqlite3_column_text(statement, column);
                row.push_back(text ? std::optional<std::string>(reinterpret_cast<char const*>(text)) : std::nullopt);
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return out;
    }
    void run(char const* sql, std::vector<Param> const& params) { (void)rows(sql, params); }

    // Raises the shared counter and returns the new value: 41 becomes 42. The four tables draw
    // from the same counter, so no two writes share a number. Call it under the mutex and inside
    // push's transaction, so that nothing comes between the update and the read, and a rollback
    // takes the numbers back as well.
    std::int64_t next_seq()
    {
        run("UPDATE vault_seq SET n = n + 1", {});
        auto found = rows("SELECT n FROM vault_seq", {});
        return found.empty() || !found[0][0] ? 0 : std::stoll(*found[0][0]);
    }

    // First column of the first row as a number, nullopt when there is no row or it is NULL. With
    // "SELECT 1 ..." it serves as an existence test.
    std::optional<std::int64_t> number(char const* sql, std::vector<Param> const& params)
    {
        auto found = rows(sql, params);
        if (found.empty() || !found[0][0])
            return std::nullopt;
        return std::stoll(*found[0][0]);
    }
    std::optional<std::string> text(char const* sql, std::vector<Param> const& params)
    {
        auto found = rows(sql, params);
        if (found.empty())
            return std::nullopt;
        return found[0][0];
    }

    // A given-up copy stays in the table with deleted = 1, so finding a row is not enough to grant
    // access.
    bool holds_live_key(std::string const& account, std::string const& vault_id)
    {
        return number("SELECT 1 FROM vault_key_copies WHERE vault_id = ?1 AND recipient = ?2 AND deleted = 0", { vault_id, account }).has_value();
    }
    std::optional<std::string> owner_of(std::string const& vault_id) { return text("SELECT owner FROM vault_vaults WHERE vault_id = ?1", { vault_id }); }
    // The vault's owner, or any account holding a live copy of its key (a team member saving into it).
    bool may_write_into(std::string const& account, std::string const& vault_id)
    {
        // The owner passes even without a key copy of its own. A vault nobody has stored has no
        // owner, which leaves the key copy to decide.
        auto owner = owner_of(vault_id);
        return (owner && *owner == account) || holds_live_key(account, vault_id);
    }

private:
    std::mutex m_mutex; // guards m_db
    sqlite3* m_db { nullptr };
};

// The contains() test has to come first: operator[] on a const object must not be used with a
// missing key.
bool is_text(Json const& record, char const* key) { return record.contains(key) && record[key].is_string(); }
bool is_integer(Json const& record, char const* key) { return record.contains(key) && record[key].is_number_integer(); }
bool is_flag(Json const& record, char const* key) { return record.contains(key) && record[key].is_boolean(); }

// The valid_ checks run before push reads a record, because get<>() throws on a value of the wrong
// type. Optional fields, such as signingKey here, are not checked and are stored as sent.
bool valid_identity(Json const& record)
{
    return record.is_object() && is_text(record, "kdfSalt") && is_text(record, "recoverySalt") && is_text(record, "encUskMaster")
        && is_text(record, "encUskRecovery") && is_text(record, "publicKey") && is_text(record, "encPrivateKey") && is_integer(record, "updatedAt");
}
bool valid_vault(Json const& record)
{
    return record.is_object() && is_text(record, "vaultId") && is_text(record, "kind") && is_flag(record, "inheritParent") && is_integer(record, "updatedAt")
        && is_flag(record, "deleted");
}
bool valid_key(Json const& record)
{
    // A missing or null recipientAccountId is valid and means the pushing account itself; push
    // fills it in.
    return record.is_object() && is_text(record, "vaultId") && is_text(record, "wrappedVk") && is_integer(record, "updatedAt") && is_flag(record, "deleted")
        && (!record.contains("recipientAccountId") || record["recipientAccountId"].is_string() || record["recipientAccountId"].is_null());
}
bool valid_entry(Json const& record)
{
    return record.is_object() && is_text(record, "entryId") && is_text(record, "vaultId") && is_text(record, "encBlob") && is_integer(record, "updatedAt")
        && is_flag(record, "deleted");
}

// Only the records' own fields are kept: anything else a device sends is not stored.
Json only(Json const& record, std::initializer_list<char const*> keys)
{
    // Absent keys stay absent in the result, while a key sent as null is kept as null.
    Json out = Json::object();
    for (auto const* key : keys) {
        if (record.contains(key))
            out[key] = record[key];
    }
    return out;
}

// Whether the account's vault identity may become `identity`. The same identity re-wrapped on a
// device (a new master password or recovery key) comes with a later time. Another identity is taken
// only when nothing on the service is locked to the stored one any more: every live vault-key copy
// addressed to the account was written by this same push (the new identity's own). A vault reset
// leaves exactly that behind, since it deletes every vault, key copy and entry of the account
// before a new vault is set up; a device that set up a vault of its own beside the account's finds
// the account's keys still live and must adopt its identity.
enum class IdentityTake { Take, Same, Refuse };

// Must run inside push's transaction after the keys were written, since its query has to see the
// deletions and new copies of the same push.
IdentityTake may_take_identity(VaultStore& store, std::string const& account, Json const& identity, std::set<std::string> const& pushed_copies)
{
    auto stored_key = store.text("SELECT public_key FROM vault_identities WHERE account = ?1", { account });
    if (!stored_key)
        return IdentityTake::Take;
    // The same public key needs a strictly later time. With 100 stored, a push at 101 is taken,
    // while one at 100 or 99 counts as Same and changes nothing.
    auto at = identity["updatedAt"].get<std::int64_t>();
    if (*stored_key == identity["publicKey"].get<std::string>()) {
        auto stored_at = store.number("SELECT updated_at FROM vault_identities WHERE account = ?1", { account });
        return at > stored_at.value_or(0) ? IdentityTake::Take : IdentityTake::Same;
    }
    // Say the account has live copies for vaults A and B. A push that deletes A's copy and writes
    // B's anew leaves only B live, and B is in the set, so the identity is taken. Had the push not
    // written B, its old copy would still be live and the answer would be Refuse.
    for (auto const& row : store.rows("SELECT vault_id FROM vault_key_copies WHERE recipient = ?1 AND deleted = 0", { account })) {
        if (row[0] && !pushed_copies.contains(*row[0]))
            return IdentityTake::Refuse;
    }
    return IdentityTake::Take;
}

// Stores what a push carries, all of it or, when its identity is refused, nothing: false then. The
// identity is judged after the push's own vaults, keys and entries, so that a reset's deletions and
// the new identity may travel together.
bool push(VaultStore& store, std::string const& account, Json const& body)
{
    // The order of the loops matters. Vaults come first so that owner_of finds a vault new in this
    // push when its keys are judged, and keys come before entries so that may_write_into sees
    // them. A record that is malformed, not allowed or not newer is skipped without a word; the
    // rest of the push still counts.
    std::lock_guard lock(store.mutex());
    // IMMEDIATE takes the write lock at once, so what the checks below read cannot be changed by
    // another connection before the writes that rest on it.
    store.run("BEGIN IMMEDIATE", {});
    std::set<std::string> pushed_copies; // vaults whose copy for the account this push wrote
    for (auto const& vault : body["vaults"]) {
        if (!valid_vault(vault))
            continue;
        auto id = vault["vaultId"].get<std::string>();
        // No owner means the vault is new, and the insert below makes the pusher its owner. A
        // vault of another account is left untouched.
        auto owner = store.owner_of(id);
        if (owner && *owner != account)
            continue;
        // Later time wins, and a tie keeps the stored record: with 100 stored, 100 is skipped and
        // 101 written. A push sent twice therefore draws no new sequence numbers and is not handed
        // to the other devices again.
        auto at = vault["updatedAt"].get<std::int64_t>();
        if (store.number("SELECT 1 FROM vault_vaults WHERE vault_id = ?1 AND updated_at >= ?2", { id, at }))
            continue;
        auto record = only(vault, { "vaultId", "kind", "workspaceId", "inheritParent", "updatedAt", "deleted", "auth", "sig", "signer" });
        // Written out as null so that a pulled vault has the field even when the device left it
        // out.
        if (!record.contains("workspaceId"))
            record["workspaceId"] = nullptr;
        // The update part does not set `owner`: a vault stays with the account that first stored
        // it. The new seq moves the record past the readers' cursors, so they receive it again.
        store.run("INSERT INTO vault_vaults (vault_id, owner, record, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT(vault_id) DO UPDATE SET record = ?3, updated_at = ?4, seq = ?5",
                  { id, account, record.dump(), at, store.next_seq() });
    }
    for (auto const& key : body["keys"]) {
        if (!valid_key(key))
            continue;
        auto id = key["vaultId"].get<std::string>();
        auto recipient = key.contains("recipientAccountId") && key["recipientAccountId"].is_string() ? key["recipientAccountId"].get<std::string>() : account;
        auto owner = store.owner_of(id);
        // The owner writes any copy of its vault's key. Another account only gives up the copy it
        // was given (a deletion, as its vault reset sends): a copy it wrote itself would open the
        // owner's vault to it here. A vault nobody owns yet becomes the pusher's own.
        bool owners = owner && *owner == account;
        // The copy must already exist; otherwise another account could leave deletion rows for
        // vaults it was never given.
        bool gives_up_own = recipient == account && key["deleted"].get<bool>()
            && store.number("SELECT 1 FROM vault_key_copies WHERE vault_id = ?1 AND recipient = ?2", { id, recipient }).has_value();
        // With an owner other than the pusher, only gives_up_own lets the copy through; without an
        // owner, only a copy for the pusher itself. So if B pushes a live copy of A's vault,
        // `owners` and `gives_up_own` are both false and it is skipped.
        if (!owners && !(owner ? gives_up_own : recipient == account))
            continue;
        auto at = key["updatedAt"].get<std::int64_t>();
        if (store.number("SELECT 1 FROM vault_key_copies WHERE vault_id = ?1 AND recipient = ?2 AND updated_at >= ?3", { id, recipient, at }))
            continue;
        // The recipient is left out of the JSON and kept in its own column; pull adds it back
        // where the reader needs it.
        auto record = only(key, { "vaultId", "wrappedVk", "updatedAt", "deleted", "generation", "auth", "sig", "signer" });
        // The flag goes into the column as 1 or 0 for the access queries. A deleted copy keeps its
        // row, and its new seq carries the deletion to the recipient's other devices.
        store.run("INSERT INTO vault_key_copies (vault_id, recipient, record, updated_at, deleted, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                  "ON CONFLICT(vault_id, recipient) DO UPDATE SET record = ?3, updated_at = ?4, deleted = ?5, seq = ?6",
                  { id, recipient, record.dump(), at, std::int64_t { key["deleted"].get<bool>() ? 1 : 0 }, store.next_seq() });
        // Only copies written here count. One skipped as too old is not added, so if it is live,
        // it still stands against a new identity.
        if (recipient == account)
            pushed_copies.insert(id);
    }
    for (auto const& entry : body["entries"]) {
        if (!valid_entry(entry))
            continue;
        auto id = entry["entryId"].get<std::string>();
        auto vault_id = entry["vaultId"].get<std::string>();
        // Needs the vault or key copy to be stored already, by an earlier push or by the loops
        // above.
        if (!store.may_write_into(account, vault_id))
            continue;
        // Moving an entry takes write access to both vaults. An account that can write into Y but
        // not into X, where the entry now is, cannot pull it out of X by naming Y.
        if (auto current = store.text("SELECT vault_id FROM vault_entries WHERE entry_id = ?1", { id }); current && *current != vault_id
            && !store.may_write_into(account, *current))
            continue;
        auto at = entry["updatedAt"].get<std::int64_t>();
        if (store.number("SELECT 1 FROM vault_entries WHERE entry_id = ?1 AND updated_at >= ?2", { id, at }))
            continue;
        auto record = only(entry, { "entryId", "vaultId", "encBlob", "updatedAt", "deleted", "revision", "auth" });
        store.run("INSERT INTO vault_entries (entry_id, vault_id, record, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT(entry_id) DO UPDATE SET vault_id = ?2, record = ?3, updated_at = ?4, seq = ?5",
                  { id, vault_id, record.dump(), at, store.next_seq() });
    }
    // The identity is optional: when it is missing or malformed, the records above are committed
    // without it.
    if (body.contains("identity") && valid_identity(body["identity"])) {
        auto const& identity = body["identity"];
        switch (may_take_identity(store, account, identity, pushed_copies)) {
        // Undoes the vaults, keys and entries written above, and the counter with them.
        case IdentityTake::Refuse:
            store.run("ROLLBACK", {});
            return false;
        // Not newer than the stored one, so it is dropped, but the rest of the push is still
        // committed.
        case IdentityTake::Same:
            break;
        case IdentityTake::Take: {
            auto record = only(identity, { "kdfSalt", "recoverySalt", "encUskMaster", "encUskRecovery", "publicKey", "encPrivateKey", "updatedAt", "signingKey" });
            store.run("INSERT INTO vault_identities (account, public_key, record, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT(account) DO UPDATE SET public_key = ?2, record = ?3, updated_at = ?4, seq = ?5",
                      { account, identity["publicKey"].get<std::string>(), record.dump(), identity["updatedAt"].get<std::int64_t>(), store.next_seq() });
            break;
        }
        }
    }
    store.run("COMMIT", {});
    return true;
}

// Reads a cursor. Missing, unreadable or out-of-range values become 0, which means from the
// beginning, since the first number handed out is 1.
std::int64_t param_i64(httplib::Request const& request, char const* name)
{
    if (!request.has_param(name))
        return 0;
    try {
        return std::stoll(request.get_param_value(name));
    } catch (...) {
        return 0;
    }
}

// The vaults an account reads: its own and those it holds a live key copy of.
constexpr char const* READABLE = "(vault_id IN (SELECT vault_id FROM vault_vaults WHERE owner = ?1) "
                                 "OR vault_id IN (SELECT vault_id FROM vault_key_copies WHERE recipient = ?1 AND deleted = 0))";

// Returns what changed since the caller's four cursors. The lock is held throughout, so no push of
// this process lands between the lists and they fit together.
Json pull(VaultStore& store, std::string const& account, httplib::Request const& request)
{
    std::lock_guard lock(store.mutex());
    Json out = Json::object();
    bool more = false;
    Json cursors = Json::object();

    // An account has one identity row at most, so there is nothing to page. Null means no change
    // since the cursor, not that the account has no identity.
    auto identity_since = param_i64(request, "identitySince");
    auto identity = store.rows("SELECT record, seq FROM vault_identities WHERE account = ?1 AND seq > ?2", { account, identity_since });
    out["identity"] = identity.empty() ? Json(nullptr) : Json::parse(*identity[0][0]);
    cursors["identity"] = identity.empty() ? identity_since : std::stoll(*identity[0][1]);

    // Reads one page of a collection. `sql` must select record and seq first, order by seq and
    // take account, cursor and limit as ?1 to ?3. It asks for 201 rows to learn whether more
    // remain: with 201 found, `more` is set, the last is dropped and the cursor stops at the
    // 200th, so the next pull starts with the dropped one. `more` is shared by the three
    // collections, so one long list is enough to set it.
    auto page = [&](std::string const& name, std::string const& sql, std::int64_t since, auto const& shape) {
        auto found = store.rows(sql.c_str(), { account, since, std::int64_t { PAGE_ROWS + 1 } });
        if (static_cast<int>(found.size()) > PAGE_ROWS) {
            more = true;
            found.resize(PAGE_ROWS);
        }
        Json list = Json::array();
        // With no rows the cursor stays where the caller had it; otherwise it ends at the last
        // row's seq, the highest because of the sort.
        std::int64_t cursor = since;
        for (auto const& row : found) {
            list.push_back(shape(row));
            cursor = std::stoll(*row[1]);
        }
        out[name] = std::move(list);
        cursors[name] = cursor;
    };
    auto record = [](Row const& row) { return Json::parse(*row[0]); };
    page("vaults", std::string("SELECT record, seq FROM vault_vaults WHERE ") + READABLE + " AND seq > ?2 ORDER BY seq LIMIT ?3",
         param_i64(request, "vaultsSince"), record);
    // Only the copies addressed to the caller; a member's copy names its recipient.
    page("keys", "SELECT record, seq, recipient FROM vault_key_copies WHERE recipient = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3",
         param_i64(request, "keysSince"), [&](Row const& row) {
             auto key = Json::parse(*row[0]);
             // A copy of a vault the caller owns goes out without a recipient. Its presence thus
             // marks a vault of somebody else, or one with no stored owner.
             auto owner = store.owner_of(key["vaultId"].get<std::string>());
             if (!owner || *owner != account)
                 key["recipientAccountId"] = *row[2];
             return key;
         });
    // Access is judged now, but the cursor still applies. If a vault is shared with an account
    // whose cursor is at 500, its entries with seq 300 do not show up here; team-backfill reads
    // them with a cursor of its own.
    page("entries", std::string("SELECT record, seq FROM vault_entries WHERE ") + READABLE + " AND seq > ?2 ORDER BY seq LIMIT ?3",
         param_i64(request, "entriesSince"), record);
    out["cursors"] = Json { { "identity", cursors["identity"] }, { "vaults", cursors["vaults"] }, { "keys", cursors["keys"] }, { "entries", cursors["entries"] } };
    out["more"] = more;
    return out;
}

// Splits after the leading slash and decodes each part: "/v1/vault/pull" gives v1, vault, pull. A
// trailing slash adds an empty last part, so "/v1/vault/pull/" has four and matches no route here.
// Decoding after the split keeps an encoded slash inside its part, and a plus sign stays a plus.
std::vector<std::string> segments(std::string const& path)
{
    std::vector<std::string> out;
    std::size_t at = 1;
    while (at <= path.size()) {
        auto next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        out.push_back(httplib::detail::decode_url(path.substr(at, next - at), false));
        at = next + 1;
    }
    return out;
}

} // namespace

PatternRoute install_vault_sync(Store& accounts, std::filesystem::path const& folder)
{
    auto* store = new VaultStore(folder / "sync.db"); // lives as long as the server process
    // Returns false when the path is not one of the routes here and true once it has filled in the
    // response. `accounts` is held by reference and must outlive the handler.
    return [&accounts, store](httplib::Request const& request, httplib::Response& response) {
        auto parts = segments(request.path);
        if (parts.size() < 3 || parts[0] != "v1" || parts[1] != "vault")
            return false;
        // Checked before the session, so that a path not handled here is passed on with false, not
        // answered with 401.
        bool known = (request.method == "POST" && parts.size() == 3 && parts[2] == "push")
            || (request.method == "GET" && parts.size() == 3 && parts[2] == "pull")
            || (request.method == "GET" && parts.size() == 4 && parts[2] == "team-backfill");
        if (!known)
            return false;
        auto identity = request.has_header("X-Session-Token") ? accounts.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity) {
            reply(response, 401, Json { { "error", "unauthorized" } });
            return true;
        }
        auto const& account = identity->id;
        if (parts[2] == "push") {
            // With exceptions turned off, malformed JSON gives a discarded value, which is no
            // object and so ends in the 400 below. The three arrays are required because push
            // loops over them without looking again.
            auto body = Json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("vaults") || !body["vaults"].is_array() || !body.contains("keys") || !body["keys"].is_array()
                || !body.contains("entries") || !body["entries"].is_array()) {
                reply(response, 400, Json { { "error", "a push needs vaults, keys and entries" } });
                return true;
            }
            if (!push(*store, account, body)) {
                // Nothing of the push is kept: the device learns the account's identity from its
                // next pull and holds its own back until the user decides.
                reply(response, 409, Json { { "error", "identity_conflict" } });
                return true;
            }
            reply(response, 200, Json { { "ok", true } });
            return true;
        }
        if (parts[2] == "pull") {
            reply(response, 200, pull(*store, account, request));
            return true;
        }
        // Taken only on this branch: push and pull lock the same mutex themselves, so taking it
        // earlier would deadlock.
        std::lock_guard lock(store->mutex());
        auto const& vault_id = parts[3];
        auto vault = store->text("SELECT record FROM vault_vaults WHERE vault_id = ?1", { vault_id });
        // An unknown vault and one without a live key copy get the same answer, so the caller
        // cannot tell them apart. Unlike in pull, being the owner is not enough.
        if (!vault || !store->holds_live_key(account, vault_id)) {
            reply(response, 404, Json { { "error", "no_backfill" } });
            return true;
        }
        auto since = param_i64(request, "since");
        // Pages like pull, one row beyond the page to set `more`, but for a single vault. The
        // caller repeats with nextSince as `since` until `more` is false; an empty page returns
        // `since` unchanged.
        auto found = store->rows("SELECT record, seq FROM vault_entries WHERE vault_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3",
                                 { vault_id, since, std::int64_t { PAGE_ROWS + 1 } });
        bool more = static_cast<int>(found.size()) > PAGE_ROWS;
        if (more)
            found.resize(PAGE_ROWS);
        Json entries = Json::array();
        auto next = since;
        for (auto const& row : found) {
            entries.push_back(Json::parse(*row[0]));
            next = std::stoll(*row[1]);
        }
        reply(response, 200, Json { { "vault", Json::parse(*vault) }, { "entries", entries }, { "more", more }, { "nextSince", next } });
        return true;
    };
}

} // namespace tovelin::service
