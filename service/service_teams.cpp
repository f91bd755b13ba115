#include "service_teams.h"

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

    // Memberships and inboxes, one connection behind one mutex.
    class TeamsStore {
    public:
        explicit TeamsStore(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            sqlite3_busy_timeout(m_db, 5000);
            sqlite3_exec(m_db,
                "CREATE TABLE IF NOT EXISTS memberships (account TEXT NOT NULL, position INTEGER NOT NULL, workspace_id TEXT NOT NULL, "
                "record TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS mail_inbox (account TEXT NOT NULL, id TEXT NOT NULL, record TEXT NOT NULL, "
                "acked INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (account, id));",
                nullptr, nullptr, nullptr);
        }

        void set_memberships(std::string const& account, Json const& list)
        {
            std::lock_guard lock(m_mutex);
            run("DELETE FROM memberships WHERE account = ?1", { account });
            int position = 0;
            for (auto const& membership : list) {
                auto workspace = membership.is_object() && membership.contains("workspaceId") && membership["workspaceId"].is_string()
                    ? membership["workspaceId"].get<std::string>()
                    : std::string();
                run("INSERT INTO memberships (account, position, workspace_id, record) VALUES (?1, ?2, ?3, ?4)",
                    { account, std::to_string(position++), workspace, membership.dump() });
            }
        }

        Json memberships(std::string const& account) { return records("SELECT record FROM memberships WHERE account = ?1 ORDER BY position", account); }

        void deliver(std::string const& account, Json const& message)
        {
            std::lock_guard lock(m_mutex);
            run("INSERT OR REPLACE INTO mail_inbox (account, id, record, acked) VALUES (?1, ?2, ?3, 0)",
                { account, message.value("id", std::string()), message.dump() });
        }

        Json inbox(std::string const& account)
        {
            return records("SELECT record FROM mail_inbox WHERE account = ?1 AND acked = 0 ORDER BY rowid", account);
        }

        void ack(std::string const& account, Json const& ids)
        {
            std::lock_guard lock(m_mutex);
            for (auto const& id : ids) {
                if (id.is_string())
                    run("UPDATE mail_inbox SET acked = 1 WHERE account = ?1 AND id = ?2", { account, id.get<std::string>() });
            }
        }

    private:
        void run(char const* sql, std::vector<std::string> const& values)
        {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return;
            for (std::size_t i = 0; i < values.size(); ++i)
                sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }

        Json records(char const* sql, std::string const& account)
        {
            std::lock_guard lock(m_mutex);
            Json list = Json::array();
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return list;
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW)
                list.push_back(Json::parse(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)), nullptr, false));
            sqlite3_finalize(statement);
            return list;
        }

        std::mutex m_mutex; // guards m_db
        sqlite3* m_db { nullptr };
    };

    std::optional<Identity> caller(Store& store, httplib::Request const& request, httplib::Response& response)
    {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            reply(response, 401, Json { { "error", "unauthorized" } });
        return identity;
    }

    std::optional<Identity> named(Store& store, Json const& body, httplib::Response& response)
    {
        std::optional<Identity> identity;
        if (body.is_object() && body.contains("email") && body["email"].is_string())
            identity = store.identity_by_email(body["email"].get<std::string>());
        if (!identity)
            reply(response, 404, Json { { "error", "no such account" } });
        return identity;
    }

} // namespace

void install_teams_and_mail(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode)
{
    auto* teams = new TeamsStore(folder / "sync.db"); // lives as long as the server process

    add("GET", "/v1/teams/memberships", [&store, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response))
            reply(response, 200, Json { { "memberships", teams->memberships(identity->id) } });
    });
    add("GET", "/v1/mail/inbox", [&store, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response))
            reply(response, 200, Json { { "emails", teams->inbox(identity->id) } });
    });
    add("GET", "/v1/mail/address", [&store](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response))
            reply(response, 200, Json { { "address", "in-" + identity->id + "@in.tovelin.test" }, { "senders", Json::array() } });
    });
    add("POST", "/v1/mail/ack", [&store, teams](httplib::Request const& request, httplib::Response& response) {
        auto identity = caller(store, request, response);
        if (!identity)
            return;
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
            reply(response, 400, Json { { "error", "ids must be a list" } });
            return;
        }
        teams->ack(identity->id, body["ids"]);
        reply(response, 200, Json { { "ok", true } });
    });
    if (!test_mode)
        return;
    add("POST", "/__test/memberships", [&store, teams](httplib::Request const& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        auto identity = named(store, body, response);
        if (!identity)
            return;
        teams->set_memberships(identity->id, body.value("memberships", Json::array()));
        reply(response, 200, Json::object());
    });
    add("POST", "/__test/mail", [&store, teams](httplib::Request const& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        auto identity = named(store, body, response);
        if (!identity)
            return;
        teams->deliver(identity->id, body.value("message", Json::object()));
        reply(response, 200, Json::object());
    });
}

} // namespace tovelin::service
