/*
 * Serves the push and pull endpoints over a log of record copies kept in its own SQLite file. A
 * push finds the account from the session token, checks each change for shape, then for access,
 * then with judge_timer_change, and stores the accepted ones in one transaction. A pull reads the
 * log in order of sequence number from the reader's last cursor, and passes records of shared
 * workspaces through member_view. Memberships are only read here; they decide both what a pull
 * shows and whose changes a push takes. The ChangeLog's one connection is shared by the handlers
 * behind its mutex.
 */
#include "service_sync.h"
#include "service_member_rules.h"
#include "service_timer_records.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    // Counts the changes in one request; a push with more is refused whole, not cut.
    constexpr std::size_t MAX_PUSH = 500;
    // Serves both as the page size when a pull names no limit and as the ceiling for one that
    // does.
    constexpr std::int64_t MAX_PAGE = 1000;

// What an account sees: the records of the workspaces it belongs to, and its own records outside
// any team it no longer belongs to (a member who left or was removed gets nothing of that
// workspace back, not even the edits it made there). A member below admin sees of those records
// only what its role and grants allow (service_member_rules.h).
#define TV_SERVICE_VISIBLE                                                                                                                   \
    "(workspace_id IN (SELECT workspace_id FROM memberships WHERE account = ?1) OR (account = ?1 AND (workspace_id IS NULL OR "            \
    "workspace_id NOT IN (SELECT workspace_id FROM memberships WHERE json_extract(record, '$.role') = 'owner'))))"

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // The change log: the latest copy of every record of every account, numbered by arrival.
    class ChangeLog {
    public:
        // Opens the file and creates both tables if they are missing. The UNIQUE rule on changes
        // allows one row for each account, collection and id, so two members who edit the same
        // record each keep a copy of their own.
        explicit ChangeLog(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // If another connection holds the file locked, SQLite retries for up to five seconds
            // before a statement fails as busy.
            sqlite3_busy_timeout(m_db, 5000);
            sqlite3_exec(m_db,
                "PRAGMA journal_mode=WAL;"
                "CREATE TABLE IF NOT EXISTS memberships (account TEXT NOT NULL, position INTEGER NOT NULL, workspace_id TEXT NOT NULL, "
                "record TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, "
                "collection TEXT NOT NULL, id TEXT NOT NULL, workspace_id TEXT, deleted INTEGER NOT NULL, payload TEXT, "
                "updated_at INTEGER NOT NULL, UNIQUE (account, collection, id));"
                "CREATE INDEX IF NOT EXISTS changes_account_seq ON changes (account, seq);",
                nullptr, nullptr, nullptr);
        }

        // Stores the accepted changes in one transaction; false when the database refused.
        bool store(std::string const& account, std::vector<Json> const& changes)
        {
            std::lock_guard lock(m_mutex);
            // IMMEDIATE claims the write lock at the start, so any wait for another writer happens
            // here and not halfway through the changes.
            sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            bool ok = true;
            for (auto const& change : changes) {
                // Deleting and inserting again, rather than updating, gives the copy a fresh
                // sequence number. If a record sits at 4 and the log ends at 9, its new copy gets
                // 10, and a reader whose cursor is 9 still receives it. Once ok is false, the &&
                // skips the remaining statements and the whole batch is rolled back.
                ok = ok && run("DELETE FROM changes WHERE account = ?1 AND collection = ?2 AND id = ?3", account, change, false);
                ok = ok
                    && run("INSERT INTO changes (account, collection, id, workspace_id, deleted, payload, updated_at) VALUES (?1, ?2, ?3, "
                           "?4, ?5, ?6, ?7)",
                        account, change, true);
            }
            sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            return ok;
        }

        // Builds one page of visible records with a sequence number above `since`, oldest first.
        // SQL decides which workspaces the account can reach, and member_view then decides record
        // by record what a limited member may see there.
        Json page(std::string const& account, std::int64_t since, std::int64_t limit, std::optional<std::string> const& workspace,
            std::optional<std::string> const& collection)
        {
            std::lock_guard lock(m_mutex);
            // Read under the lock taken above; memberships_of must not lock again, because
            // std::mutex is not recursive.
            auto memberships = memberships_of(account);
            Json changes = Json::array();
            sqlite3_stmt* statement = nullptr;
            // No limit in the statement: records the account may not see are passed over, so a
            // page is cut here once it holds `limit` visible ones.
            sqlite3_prepare_v2(m_db,
                "SELECT seq, collection, id, deleted, payload, updated_at, workspace_id, account FROM changes WHERE seq > ?2 AND " TV_SERVICE_VISIBLE " "
                "AND (collection <> 'roaming_secrets' OR account = ?1) "
                "AND (?3 IS NULL OR workspace_id = ?3) AND (?4 IS NULL OR collection = ?4) ORDER BY seq",
                -1, &statement, nullptr);
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(statement, 2, since);
            // A parameter left unbound is NULL in SQLite, so without a workspace or collection the
            // matching "IS NULL OR" test in the statement lets every row through.
            if (workspace)
                sqlite3_bind_text(statement, 3, workspace->c_str(), -1, SQLITE_TRANSIENT);
            if (collection)
                sqlite3_bind_text(statement, 4, collection->c_str(), -1, SQLITE_TRANSIENT);
            // Starting from `since` means that a page with nothing new hands the reader its own
            // position back instead of sending it to the beginning.
            std::int64_t cursor = since;
            bool more = false;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // Tested before the row is taken, so the row that shows there is more stays for
                // the next page. With limit 2 and rows 5, 6 and 7, the page holds 5 and 6, the
                // cursor is 6 and hasMore is true. The waiting row may turn out to be hidden, so a
                // following page can be empty.
                if (static_cast<std::int64_t>(changes.size()) == limit) {
                    more = true;
                    break;
                }
                // Moved before the visibility check, so that a hidden record also advances the
                // cursor and is not examined again on the next pull.
                cursor = sqlite3_column_int64(statement, 0);
                // Must not be used on a NULL column, as a std::string cannot be built from a null
                // pointer. That is why payload (4) and workspace_id (6) have their type tested
                // first.
                auto text = [&](int column) { return std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, column))); };
                // A deleted record has no stored payload and is sent as null. The last argument
                // turns exceptions off, so text that does not parse gives a discarded value
                // instead of throwing.
                Json payload = sqlite3_column_type(statement, 4) == SQLITE_NULL ? Json(nullptr) : Json::parse(text(4), nullptr, false);
                if (sqlite3_column_type(statement, 6) != SQLITE_NULL) {
                    // A workspace the account belongs to but does not own or run: what it may see.
                    if (auto membership = memberships.find(text(6)); membership != memberships.end()) {
                        // An empty result hides the record completely; otherwise the returned
                        // payload replaces the stored one, so a member can receive a different
                        // version from the owner.
                        auto seen = member_view(membership->second, account, text(1), payload);
                        if (!seen)
                            continue;
                        payload = std::move(*seen);
                    }
                }
                // Where the record is stored and who stored it, for the reader to check both.
                changes.push_back(Json { { "collection", text(1) }, { "id", text(2) }, { "deleted", sqlite3_column_int64(statement, 3) != 0 },
                    { "payload", payload }, { "updatedAt", sqlite3_column_int64(statement, 5) },
                    { "workspaceId", sqlite3_column_type(statement, 6) == SQLITE_NULL ? Json(nullptr) : Json(text(6)) },
                    { "authorId", text(7) } });
            }
            sqlite3_finalize(statement);
            std::int64_t max_seq = 0;
            // Takes the highest number in the account's reach, regardless of `since`, the two
            // filters and member_view. It can therefore lie above the cursor even when hasMore is
            // false, for example when a pull asks for a single collection.
            sqlite3_prepare_v2(m_db, "SELECT COALESCE(MAX(seq), 0) FROM changes WHERE " TV_SERVICE_VISIBLE, -1, &statement, nullptr);
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                max_seq = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            return Json { { "changes", changes }, { "cursor", cursor }, { "hasMore", more }, { "serverMaxSeq", max_seq } };
        }

        // The stamp of the account's copy of a record, if it holds one.
        std::optional<std::int64_t> held(std::string const& account, Json const& change)
        {
            std::lock_guard lock(m_mutex);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(m_db, "SELECT updated_at FROM changes WHERE account = ?1 AND collection = ?2 AND id = ?3", -1, &statement, nullptr);
            // well_formed has to have accepted the change before this call: it makes sure that
            // both keys are there and hold strings.
            auto collection = change["collection"].get<std::string>();
            auto id = change["id"].get<std::string>();
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, collection.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            std::optional<std::int64_t> found;
            // Only this account's own copy counts. A copy of the same record stored by another
            // member does not show up here.
            if (sqlite3_step(statement) == SQLITE_ROW)
                found = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            return found;
        }

        // Why a pushed change is refused on access grounds, or nothing. A change is judged by the
        // workspace it is stored under, and a workspace record is stored under its own id: one
        // stored under one workspace that names another would land in that one's team. A
        // workspace that is a team takes changes only from its members, each within its role and
        // grants (only its owner deletes the workspace itself); a workspace nobody shares takes
        // changes only from the account that made it, and a workspace goes under a parent only of
        // the same owner.
        std::optional<std::string> access_refusal(std::string const& account, Json const& change)
        {
            // Settles first which workspace the change belongs to, then who owns that workspace,
            // and consults the membership only for someone who is not the owner. The text returned
            // goes to the client as the reason.
            auto collection = change["collection"].get<std::string>();
            auto id = change["id"].get<std::string>();
            std::optional<std::string> workspace;
            if (change.contains("workspaceId") && change["workspaceId"].is_string())
                workspace = change["workspaceId"].get<std::string>();
            if (collection == "workspaces") {
                // For example, a workspace record with id "a" pushed under workspace "b" is
                // refused here.
                if (workspace && *workspace != id)
                    return "workspace_mismatch";
                workspace = id;
            } else if (auto named = field_text(change["payload"], "workspace_id"); named && workspace && named != workspace) {
                // (Stored under no workspace, a record reaches its own account alone.)
                return "workspace_mismatch";
            }
            if (!workspace)
                return std::nullopt;
            // Held until the end, because owner_of and first_text use the connection without
            // locking it themselves.
            std::lock_guard lock(m_mutex);
            auto owner = owner_of(*workspace);
            if (!owner || *owner == account) {
                // A new workspace, or the owner's own.
                auto parent = field_text(change["payload"], "parent_id");
                // A parent that nobody has stored yet is let through, and so is a record naming
                // itself as parent. If account A puts its workspace under one owned by B, the
                // change is refused.
                if (collection == "workspaces" && parent && *parent != id) {
                    if (auto parent_owner = owner_of(*parent); parent_owner && *parent_owner != account)
                        return "not_authorized";
                }
                return std::nullopt;
            }
            // From here on the workspace has an owner and it is someone else, so a membership row
            // is required. The record holds the role that the rules below work from.
            auto record = first_text("SELECT record FROM memberships WHERE workspace_id = ?1 AND account = ?2", *workspace, account);
            if (!record)
                return "not_a_member";
            // Stays empty when the owner has no copy of the record, or when that copy is a
            // deletion, since first_text treats a NULL payload like a missing row.
            std::optional<Json> owner_copy;
            if (auto copy = first_text("SELECT payload FROM changes WHERE account = ?1 AND collection = ?2 AND id = ?3", { *owner, collection, id }); copy)
                owner_copy = Json::parse(*copy, nullptr, false);
            // True when some account, not necessarily the owner or the pusher, has a live copy of
            // this record in this workspace. The selected 'yes' is just a value that is not NULL,
            // so that first_text reports the row as found.
            bool known = first_text("SELECT 'yes' FROM changes WHERE collection = ?1 AND id = ?2 AND workspace_id = ?3 AND deleted = 0 LIMIT 1",
                             { collection, id, *workspace })
                             .has_value();
            return member_push_refusal(Json::parse(*record, nullptr, false), change, owner_copy, known);
        }

        // The account's memberships by workspace. Mutex held by the caller.
        std::map<std::string, Json> memberships_of(std::string const& account)
        {
            std::map<std::string, Json> out;
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT workspace_id, record FROM memberships WHERE account = ?1", -1, &statement, nullptr) != SQLITE_OK)
                return out;
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                auto workspace = std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)));
                auto record = Json::parse(reinterpret_cast<char const*>(sqlite3_column_text(statement, 1)), nullptr, false);
                // Memberships that manage the workspace are left out on purpose: page finds no
                // entry for them and sends the payload unfiltered.
                if (!manages_workspace(record))
                    out[workspace] = std::move(record);
            }
            sqlite3_finalize(statement);
            return out;
        }

    private:
        // Gives nothing for a null payload, as a deletion may carry, and for a field that is
        // absent or not a string, so callers need no checks of their own.
        static std::optional<std::string> field_text(Json const& payload, char const* key)
        {
            if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string())
                return std::nullopt;
            return payload[key].get<std::string>();
        }

        // The owner of a workspace: its team's owner, else the account that first stored it.
        // Mutex held by the caller.
        std::optional<std::string> owner_of(std::string const& workspace)
        {
            // A team's owner row takes precedence over copies in the log. The second query does
            // not ask for deleted = 0, so a workspace whose record was deleted still has an owner.
            auto owner = first_text(
                "SELECT account FROM memberships WHERE workspace_id = ?1 AND json_extract(record, '$.role') = 'owner'", workspace, std::nullopt);
            if (!owner)
                owner = first_text("SELECT account FROM changes WHERE collection = 'workspaces' AND id = ?1 ORDER BY seq LIMIT 1", workspace,
                    std::nullopt);
            return owner;
        }

        // Returns the first column of the first row, binding the values from ?1 upwards in list
        // order. No row, a NULL value and a statement that fails to prepare all give nothing. The
        // caller holds the mutex.
        std::optional<std::string> first_text(char const* sql, std::initializer_list<std::string> values)
        {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return std::nullopt;
            int index = 0;
            for (auto const& value : values)
                sqlite3_bind_text(statement, ++index, value.c_str(), -1, SQLITE_TRANSIENT);
            std::optional<std::string> found;
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
                found = std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
            return found;
        }

        // The same lookup for one or two values; pass std::nullopt as the second when the
        // statement uses only ?1.
        std::optional<std::string> first_text(char const* sql, std::string const& first, std::optional<std::string> const& second)
        {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return std::nullopt;
            sqlite3_bind_text(statement, 1, first.c_str(), -1, SQLITE_TRANSIENT);
            if (second)
                sqlite3_bind_text(statement, 2, second->c_str(), -1, SQLITE_TRANSIENT);
            std::optional<std::string> found;
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
                found = std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
            return found;
        }

        // Binds one change to either statement used by store, which holds the mutex and the
        // transaction. The first three parameters are the same in both, and `full` adds the four
        // that only the INSERT has.
        bool run(char const* sql, std::string const& account, Json const& change, bool full)
        {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return false;
            auto collection = change["collection"].get<std::string>();
            auto id = change["id"].get<std::string>();
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, collection.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            std::string workspace;
            std::string payload;
            if (full) {
                // A null workspaceId leaves ?4 unbound, so the column becomes NULL and the record
                // belongs to no workspace.
                if (change["workspaceId"].is_string()) {
                    workspace = change["workspaceId"].get<std::string>();
                    sqlite3_bind_text(statement, 4, workspace.c_str(), -1, SQLITE_TRANSIENT);
                }
                bool deleted = change["deleted"].get<bool>();
                sqlite3_bind_int64(statement, 5, deleted ? 1 : 0);
                // A deletion is stored without its payload even if the push carried one; the row
                // itself remains, so that readers learn of the deletion.
                if (!deleted && change["payload"].is_object()) {
                    payload = change["payload"].dump();
                    sqlite3_bind_text(statement, 6, payload.c_str(), -1, SQLITE_TRANSIENT);
                }
                sqlite3_bind_int64(statement, 7, change["updatedAt"].get<std::int64_t>());
            }
            // Deleting a copy that does not exist also ends in SQLITE_DONE, so the first push of a
            // record passes this step like any later one.
            bool ok = sqlite3_step(statement) == SQLITE_DONE;
            sqlite3_finalize(statement);
            return ok;
        }

        std::mutex m_mutex; // guards m_db
        sqlite3* m_db { nullptr };
    };

    // Collections whose records only their own account sees, whatever workspace a push names.
    bool account_private(std::string const& collection) { return collection == "roaming_secrets"; }

    // Whether one pushed change has the shape the push endpoint takes.
    bool well_formed(Json const& change)
    {
        // The order matters: each key is looked for before its value is read, and the && stops at
        // the first failure. updatedAt must be a JSON integer, so 1.5 or "12" is refused.
        return change.is_object() && change.contains("collection") && change["collection"].is_string() && change.contains("id")
            && change["id"].is_string() && change.contains("deleted") && change["deleted"].is_boolean() && change.contains("payload")
            && (change["payload"].is_object() || change["payload"].is_null()) && change.contains("updatedAt")
            && change["updatedAt"].is_number_integer()
            && (!change.contains("workspaceId") || change["workspaceId"].is_string() || change["workspaceId"].is_null());
    }

    // Gives nothing both when the parameter is absent and when it is no whole number, so a caller
    // that treats the two differently has to ask has_param first.
    std::optional<std::int64_t> integer_param(httplib::Request const& request, char const* name)
    {
        if (!request.has_param(name))
            return std::nullopt;
        try {
            std::size_t used = 0;
            auto text = request.get_param_value(name);
            auto value = std::stoll(text, &used);
            // std::stoll stops at the first character it can't use: "12abc" gives 12 with `used`
            // at 2 of 5, and is refused. Text without digits and values out of range throw
            // instead, and are caught below.
            if (used != text.size())
                return std::nullopt;
            return value;
        } catch (...) {
            return std::nullopt;
        }
    }

} // namespace

// The handlers keep a reference to the store, so it must outlive the routes registered here.
void install_sync(AddRoute const& add, Store& store, std::filesystem::path const& folder)
{
    auto* log = new ChangeLog(folder / "sync.db"); // lives as long as the server process

    add("POST", "/v1/sync/push", [&store, log](httplib::Request const& request, httplib::Response& response) {
        // A missing header and a token without an active session end the same way, with a 401.
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity) {
            reply(response, 401, Json { { "error", "unauthorized" } });
            return;
        }
        // Parsing does not throw: a malformed body becomes a discarded value, fails the is_object
        // test and is answered with 400.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("changes") || !body["changes"].is_array() || body["changes"].size() > MAX_PUSH) {
            reply(response, 400, Json { { "error", "a push carries up to 500 changes" } });
            return;
        }
        std::vector<Json> accepted;
        Json rejected = Json::array();
        Json stale = Json::array();
        // Taken by value, because workspaceId may be rewritten below before the change is judged
        // and stored.
        for (auto change : body["changes"]) {
            if (well_formed(change)) {
                // Sealed secrets belong to the account alone: stored with no workspace, no team
                // member ever receives (or may delete) another account's copy.
                if (account_private(change["collection"].get<std::string>()))
                    change["workspaceId"] = nullptr;
                else if (change["collection"] == "workspaces" && !change["workspaceId"].is_string())
                    change["workspaceId"] = change["id"]; // where access_refusal judges it
                // Runs after workspaceId has been settled, so access is judged on the same value
                // that store will write. A refusal ends this change only; the rest of the push
                // goes on.
                if (auto refused = log->access_refusal(identity->id, change)) {
                    rejected.push_back(Json { { "collection", change["collection"] }, { "id", change["id"] }, { "reason", *refused } });
                    continue;
                }
                // Compares the change with the stamp of the copy this account already holds, if it
                // has one. A stale change is reported in a list of its own, apart from the
                // rejected ones, and is not stored.
                auto judged = judge_timer_change(change, log->held(identity->id, change));
                if (judged.verdict == Verdict::Stale)
                    stale.push_back(Json { { "collection", change["collection"] }, { "id", change["id"] } });
                else if (judged.verdict == Verdict::Reject)
                    rejected.push_back(Json { { "collection", change["collection"] }, { "id", change["id"] }, { "reason", judged.reason } });
                else
                    accepted.push_back(change);
                continue;
            }
            // The shape is unknown here, so collection and id are echoed as they came if present,
            // with "?" in their place if not.
            Json refusal { { "reason", "invalid_change" } };
            refusal["collection"] = change.is_object() && change.contains("collection") ? change["collection"] : Json("?");
            refusal["id"] = change.is_object() && change.contains("id") ? change["id"] : Json("?");
            rejected.push_back(refusal);
        }
        // Either all accepted changes are written or none. Individual refusals do not make the
        // request fail: it still answers 200 and lists them.
        if (!log->store(identity->id, accepted)) {
            reply(response, 500, Json { { "error", "the change log could not be written" } });
            return;
        }
        reply(response, 200, Json { { "rejected", rejected }, { "stale", stale } });
    });

    add("GET", "/v1/sync/pull", [&store, log](httplib::Request const& request, httplib::Response& response) {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity) {
            reply(response, 401, Json { { "error", "unauthorized" } });
            return;
        }
        auto since = integer_param(request, "since");
        // An absent limit means a full page, while one that is present but unreadable, such as
        // "abc", gives nothing and leads to the 400 below.
        auto limit = request.has_param("limit") ? integer_param(request, "limit") : std::optional<std::int64_t>(MAX_PAGE);
        if (!since || *since < 0 || !limit || *limit <= 0) {
            reply(response, 400, Json { { "error", "since and limit must be non-negative integers" } });
            return;
        }
        std::optional<std::string> workspace;
        if (request.has_param("workspaceId"))
            workspace = request.get_param_value("workspaceId");
        std::optional<std::string> collection;
        if (request.has_param("collection"))
            collection = request.get_param_value("collection");
        // A limit of 5000 is cut to 1000 here. To read on, a client sends the returned cursor as
        // its next `since` while hasMore is true.
        reply(response, 200, log->page(identity->id, *since, std::min(*limit, MAX_PAGE), workspace, collection));
    });
}

} // namespace tovelin::service
