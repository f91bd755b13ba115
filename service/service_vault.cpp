/*
 * Hands a signed-in account the password record kept for it in sync.db, one JSON text per account.
 * The store turns a session token, or an e-mail on the test route, into an identity, whose id is
 * the key of the table. Both routes share one EarlierCloud, so reads and writes take turns on its
 * mutex. In test mode the second route fills the table that the first one reads.
 */
#include "service_vault.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <optional>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // One reply body per account: what the earlier cloud hands over. One connection, one mutex.
    class EarlierCloud {
    public:
        explicit EarlierCloud(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // Waits up to 5000 ms for a lock held by another connection to the file, where SQLite
            // would otherwise report busy at once.
            sqlite3_busy_timeout(m_db, 5000);
            sqlite3_exec(m_db, "CREATE TABLE IF NOT EXISTS v1_passwords (account TEXT PRIMARY KEY, record TEXT NOT NULL);", nullptr, nullptr, nullptr);
        }

        void set(std::string const& account, Json const& record)
        {
            std::lock_guard lock(m_mutex);
            sqlite3_stmt* statement = nullptr;
            // The account is the primary key, so a second record for it replaces the first whole;
            // nothing is merged.
            if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO v1_passwords (account, record) VALUES (?1, ?2)", -1, &statement, nullptr) != SQLITE_OK)
                return;
            auto text = record.dump();
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }

        // Nothing kept for the account: no logins, nothing left out.
        Json get(std::string const& account)
        {
            std::lock_guard lock(m_mutex);
            // This default is also the answer when the query cannot be prepared or the stored text
            // is not a JSON object. The array is spelled out because empty braces would give null.
            Json record { { "items", Json::array() }, { "skipped", 0 }, { "needsMigration", false } };
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT record FROM v1_passwords WHERE account = ?1", -1, &statement, nullptr) != SQLITE_OK)
                return record;
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                // With exceptions turned off, bad text parses to a discarded value, which fails
                // the object test below. The column text belongs to the statement, so it must be
                // parsed before the finalize.
                auto stored = Json::parse(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)), nullptr, false);
                if (stored.is_object())
                    record = stored;
            }
            sqlite3_finalize(statement);
            return record;
        }

    private:
        std::mutex m_mutex; // guards m_db
        sqlite3* m_db { nullptr };
    };

} // namespace

void install_vault(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode)
{
    auto* cloud = new EarlierCloud(folder / "sync.db"); // lives as long as the server process

    add("POST", "/v1/migration/passwords", [&store, cloud](httplib::Request const& request, httplib::Response& response) {
        // A missing header gives an empty identity without asking the store, and ends in the same
        // 401 as an unknown token.
        auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity) {
            reply(response, 401, Json { { "error", "unauthorized" } });
            return;
        }
        auto body = Json::parse(request.body, nullptr, false);
        // An absent flag reads as false, so the caller has to ask for unmatched logins explicitly.
        if (!body.is_object() || body.value("includeUnmatched", false) != true) {
            reply(response, 400, Json { { "error", "includeUnmatched must be true" } });
            return;
        }
        reply(response, 200, cloud->get(identity->id));
    });
    if (!test_mode)
        return;
    add("POST", "/__test/v1-passwords", [&store, cloud](httplib::Request const& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        // Stays empty for a malformed body, a missing e-mail or an unknown account, so all three
        // get the 404. Past that check the body is known to be an object.
        std::optional<Identity> identity;
        if (body.is_object() && body.contains("email") && body["email"].is_string())
            identity = store.identity_by_email(body["email"].get<std::string>());
        if (!identity) {
            reply(response, 404, Json { { "error", "no such account" } });
            return;
        }
        // The fallbacks match the default in get(), so posting just an e-mail resets the account
        // to an empty record.
        Json record { { "items", body.value("items", Json::array()) }, { "skipped", body.value("skipped", 0) },
                      { "needsMigration", body.value("needsMigration", false) } };
        // Copied only when given, so the reply has no such key otherwise.
        if (body.contains("unusable"))
            record["unusable"] = body["unusable"];
        cloud->set(identity->id, record);
        reply(response, 200, Json::object());
    });
}

} // namespace tovelin::service
