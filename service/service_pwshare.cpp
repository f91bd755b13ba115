/*
 * Answers a workspace owner's request for the public keys of the workspace's members, reading
 * members and keys over one SQLite connection to sync.db. The GET handler checks path, session and
 * ownership in that order before it looks up a key. In test mode a POST route writes keys through
 * the same KeyStore. Both handlers share that object by pointer and must hold its mutex around
 * their calls, since its methods do not lock.
 */
#include "service_pwshare.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // The published public keys, and reads of the memberships the teams routes keep in the same
    // file. One connection behind one mutex.
    class KeyStore {
    public:
        explicit KeyStore(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // Other connections to the file can hold its lock; SQLite then retries for up to five
            // seconds before a statement fails as busy.
            sqlite3_busy_timeout(m_db, 5000);
            // Creating memberships here too lets the query in members() prepare even if nothing
            // else has made the table yet; an existing table is left as it is.
            sqlite3_exec(m_db,
                "CREATE TABLE IF NOT EXISTS memberships (account TEXT NOT NULL, position INTEGER NOT NULL, workspace_id TEXT NOT NULL, "
                "record TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS vault_public_keys (account TEXT PRIMARY KEY, public_key TEXT NOT NULL);",
                nullptr, nullptr, nullptr);
        }

        std::mutex& mutex() { return m_mutex; }

        // With the mutex held: (account, role) of every member of the workspace, in joining order.
        std::vector<std::pair<std::string, std::string>> members(std::string const& workspace)
        {
            // A failed prepare returns this empty list, in which the handler finds no owner, so it
            // answers 403.
            std::vector<std::pair<std::string, std::string>> out;
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT account, COALESCE(json_extract(record, '$.role'), '') FROM memberships WHERE workspace_id = ?1 ORDER BY rowid",
                    -1, &statement, nullptr) != SQLITE_OK)
                return out;
            sqlite3_bind_text(statement, 1, workspace.c_str(), -1, SQLITE_TRANSIENT);
            // COALESCE in the query turns a missing role into an empty text, so neither column is
            // null here; a std::string cannot be built from a null pointer.
            while (sqlite3_step(statement) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)),
                    reinterpret_cast<char const*>(sqlite3_column_text(statement, 1)));
            sqlite3_finalize(statement);
            return out;
        }
        // vault_identities is not created by this class. While that table is missing the first
        // prepare fails, and the second query reads the published keys alone. No row in either
        // place gives nullopt.
        std::optional<std::string> key_of(std::string const& account)
        {
            sqlite3_stmt* statement = nullptr;
            std::optional<std::string> key;
            // The key a device pushed with the account's vault identity comes first; a key
            // published through the test route stands in for accounts that never pushed one.
            if (sqlite3_prepare_v2(m_db,
                    "SELECT public_key FROM vault_identities WHERE account = ?1 UNION ALL "
                    "SELECT public_key FROM vault_public_keys WHERE account = ?1 LIMIT 1",
                    -1, &statement, nullptr)
                    != SQLITE_OK
                && sqlite3_prepare_v2(m_db, "SELECT public_key FROM vault_public_keys WHERE account = ?1", -1, &statement, nullptr) != SQLITE_OK)
                return key;
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                key = reinterpret_cast<char const*>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
            return key;
        }
        // Account is the primary key, so publishing again replaces the earlier row; nullopt
        // deletes it. The DELETE has no second parameter, which is why the key is bound only when
        // there is one.
        void publish(std::string const& account, std::optional<std::string> const& key)
        {
            sqlite3_stmt* statement = nullptr;
            char const* sql = key ? "INSERT OR REPLACE INTO vault_public_keys (account, public_key) VALUES (?1, ?2)"
                                  : "DELETE FROM vault_public_keys WHERE account = ?1";
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return;
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            if (key)
                sqlite3_bind_text(statement, 2, key->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }

    private:
        std::mutex m_mutex;
        sqlite3* m_db { nullptr };
    };

    constexpr std::string_view PREFIX = "/v1/vault/team-members/";

} // namespace

PatternRoute install_pwshare(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode)
{
    auto* keys = new KeyStore(folder / "sync.db"); // lives as long as the server process
    if (test_mode) {
        add("POST", "/__test/vault-public-key", [&store, keys](httplib::Request const& request, httplib::Response& response) {
            // With exceptions turned off, malformed JSON parses to a discarded value that is no
            // object, so it ends in the 404 below.
            auto body = Json::parse(request.body, nullptr, false);
            std::optional<Identity> identity;
            if (body.is_object() && body.contains("email") && body["email"].is_string())
                identity = store.identity_by_email(body["email"].get<std::string>());
            if (!identity)
                return reply(response, 404, Json { { "error", "no such account" } });
            // A publicKey that is missing or not a string leaves this empty and withdraws the key,
            // just as null does.
            std::optional<std::string> key;
            if (body.contains("publicKey") && body["publicKey"].is_string())
                key = body["publicKey"].get<std::string>();
            std::lock_guard lock(keys->mutex());
            keys->publish(identity->id, key);
            reply(response, 200, Json::object());
        });
    }
    // False means the path is not this handler's and the dispatcher may try the next one; true
    // means a reply was written, errors included.
    return [&store, keys](httplib::Request const& request, httplib::Response& response) {
        if (request.method != "GET" || !request.path.starts_with(PREFIX))
            return false;
        auto workspace = request.path.substr(PREFIX.size());
        // Exactly one segment may follow the prefix: "w1" is taken, while "w1/" and "w1/keys" are
        // left to other handlers.
        if (workspace.empty() || workspace.find('/') != std::string::npos)
            return false;
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity) {
            reply(response, 401, Json { { "error", "unauthorized" } });
            return true;
        }
        // One lock covers the owner check and the key lookups, so the test route cannot change a
        // key halfway through the list.
        std::lock_guard lock(keys->mutex());
        auto members = keys->members(workspace);
        // An unknown workspace has no members and so no owner; it gets the same 403 as a member
        // with another role.
        bool owner = std::ranges::any_of(members, [&](auto const& member) { return member.first == identity->id && member.second == "owner"; });
        if (!owner) {
            reply(response, 403, Json { { "error", "not_authorized" } });
            return true;
        }
        Json list = Json::array();
        for (auto const& [account, role] : members) {
            Json member { { "accountId", account } };
            if (auto key = keys->key_of(account))
                member["publicKey"] = *key;
            list.push_back(member);
        }
        reply(response, 200, Json { { "members", list } });
        return true;
    };
}

} // namespace tovelin::service
