/*
 * Serves workspace teams, invitations, availability and a mail inbox over HTTP, answering in JSON
 * and keeping its rows in a SQLite file. Fixed paths are registered through `add`, while paths
 * that carry a workspace or invitation id go through the returned matcher, which settles the route
 * before it looks up the session. A handler then takes the single mutex and calls Teams or
 * TeamsStore, so the checks and writes of one request are not interleaved with another's.
 * Memberships are stored as JSON records whose role decides who may manage, and a workspace counts
 * as a team once some membership in it has the role "owner".
 */
#include "service_teams.h"
#include "service_account.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;
    using Row = std::vector<std::optional<std::string>>;

    // Status and body are set together, and a second call would overwrite the first, so a handler
    // has to return once it has replied.
    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }
    // Returns void so that a void handler can write `return refuse(...)` and end on the refusal in
    // one statement.
    void refuse(httplib::Response& response, int status, char const* code) { reply(response, status, Json { { "error", code } }); }

    // Addresses are compared as a person means them: surrounding spaces and letter case aside.
    std::string normalised(std::string_view email)
    {
        // The cast to unsigned char is needed here and below: isspace and tolower are undefined
        // for negative values, which bytes above 127 become where char is signed.
        while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front())))
            email.remove_prefix(1);
        // Text made only of spaces is already empty after the first loop, so this one stops at
        // once and the result is an empty string.
        while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back())))
            email.remove_suffix(1);
        std::string out;
        for (char c : email)
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return out;
    }

    // The match is exact and case-sensitive. Add and invite accept any role string except "owner",
    // and a role not named here simply carries no right to manage.
    bool manages(std::string_view role) { return role == "owner" || role == "admin"; }

    Json default_availability()
    {
        // The inner list of numbers becomes a JSON array because its elements are not key and
        // value pairs. The whole record has to keep the shape that is_availability() demands,
        // since clients get it in place of a stored one.
        return Json { { "tz", "Europe/London" }, { "workStart", "09:00" }, { "workEnd", "17:30" }, { "workDays", { 1, 2, 3, 4, 5 } } };
    }

    // Accepts exactly "HH:MM" on a 24-hour clock. "09:30" passes, "9:30" fails on its length of 4,
    // and "24:00" fails because 24 is not below 24.
    bool is_time_of_day(Json const& value)
    {
        if (!value.is_string())
            return false;
        auto text = value.get<std::string>();
        // Length, colon and digits are tested before any conversion, so the std::stoi calls below
        // see two digits each and cannot throw.
        if (text.size() != 5 || text[2] != ':' || !std::isdigit(static_cast<unsigned char>(text[0])) || !std::isdigit(static_cast<unsigned char>(text[1]))
            || !std::isdigit(static_cast<unsigned char>(text[3])) || !std::isdigit(static_cast<unsigned char>(text[4])))
            return false;
        return std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60;
    }

    // Also the guard against a body that failed to parse: such a value is not an object and is
    // refused by the first test. Keys beyond the four checked ones are tolerated.
    bool is_availability(Json const& value)
    {
        if (!value.is_object() || !value.contains("tz") || !value["tz"].is_string() || value["tz"].get<std::string>().empty())
            return false;
        if (!value.contains("workStart") || !is_time_of_day(value["workStart"]) || !value.contains("workEnd") || !is_time_of_day(value["workEnd"]))
            return false;
        if (!value.contains("workDays") || !value["workDays"].is_array())
            return false;
        // The integer test comes before get<int>(), which would otherwise cut 1.5 down to 1 and
        // let it pass. An empty list of days passes, as all_of is true for no elements.
        return std::ranges::all_of(value["workDays"], [](Json const& day) { return day.is_number_integer() && day.get<int>() >= 0 && day.get<int>() <= 6; });
    }

    // Memberships, invitations, former members, availability and inboxes, one connection behind
    // one mutex. Each request takes the mutex once for all its reads and writes, so two people
    // changing one team at the same moment are served one after the other.
    class TeamsStore {
    public:
        // Opens the file and creates whatever tables are absent. IF NOT EXISTS keeps the rows of
        // an existing file across restarts, and also means that editing a column list here does
        // not change a table that is already there.
        explicit TeamsStore(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // Another connection to the same file may hold a lock; SQLite then retries for up to
            // 5000 ms instead of failing at once with a busy error.
            sqlite3_busy_timeout(m_db, 5000);
            // sqlite3_exec runs the statements of this string in turn. `memberships` has no unique
            // key over account and workspace_id, so one row per pair rests on the checks made
            // before add_membership(). `mail_inbox` does have such a key over account and id, and
            // deliver() relies on it.
            sqlite3_exec(m_db,
                "CREATE TABLE IF NOT EXISTS memberships (account TEXT NOT NULL, position INTEGER NOT NULL, workspace_id TEXT NOT NULL, "
                "record TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS mail_inbox (account TEXT NOT NULL, id TEXT NOT NULL, record TEXT NOT NULL, "
                "acked INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (account, id));"
                "CREATE TABLE IF NOT EXISTS team_invites (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, email TEXT NOT NULL, "
                "role TEXT NOT NULL, permissions TEXT, message TEXT, workspace_name TEXT, workspace_ids TEXT, invited_by TEXT NOT NULL, "
                "created_at INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'pending');"
                "CREATE TABLE IF NOT EXISTS team_inactive (workspace_id TEXT NOT NULL, email TEXT NOT NULL, kind TEXT NOT NULL, "
                "at INTEGER NOT NULL);"
                "CREATE TABLE IF NOT EXISTS availability (account TEXT PRIMARY KEY, record TEXT NOT NULL);",
                nullptr, nullptr, nullptr);
        }

        // Locked once by the route handler for the whole request. std::mutex is not recursive, so
        // a method of this class or of Teams that locked it again would break every handler that
        // calls it.
        std::mutex& mutex() { return m_mutex; }

        // The statements below run with the mutex held by the caller.
        void run(char const* sql, std::vector<std::optional<std::string>> const& values)
        {
            // Stays null when prepare fails, so the early return below leaves nothing to finalize.
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: %s\n", sqlite3_errmsg(m_db));
                return;
            }
            bind(statement, values);
            // One step is enough for an INSERT, UPDATE or DELETE, which hands back no rows and
            // runs to its end in that step. Queries go through rows() instead.
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }

        // Copies the whole result out as text, so it stays usable after the statement is
        // finalized. Integers arrive as decimal text, which callers turn back with std::stoll, and
        // SQL NULL arrives as an empty optional. A statement that fails to prepare is logged and
        // looks to the caller like a result without rows.
        std::vector<Row> rows(char const* sql, std::vector<std::optional<std::string>> const& values)
        {
            std::vector<Row> out;
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: %s\n", sqlite3_errmsg(m_db));
                return out;
            }
            bind(statement, values);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                Row row;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    // NULL has to be told apart first, because sqlite3_column_text gives a null
                    // pointer for it and a std::string cannot be built from that. The text is
                    // copied at once, since SQLite's pointer does not outlive the next step.
                    if (sqlite3_column_type(statement, i) == SQLITE_NULL)
                        row.emplace_back();
                    else
                        row.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(statement, i)));
                }
                out.push_back(std::move(row));
            }
            sqlite3_finalize(statement);
            return out;
        }

        // --- Memberships ---

        std::optional<Json> membership(std::string const& account, std::string const& workspace)
        {
            // No value means there is no such row. A row whose text is not JSON still gives a
            // value, but a discarded one, so code that needs fields has to check is_object() as
            // role_of() does.
            auto found = rows("SELECT record FROM memberships WHERE account = ?1 AND workspace_id = ?2", { account, workspace });
            if (found.empty() || !found[0][0])
                return std::nullopt;
            // The final `false` turns exceptions off: bad text yields a discarded value instead of
            // throwing.
            return Json::parse(*found[0][0], nullptr, false);
        }
        // Gives no value when there is no row, when the record is not an object, or when its role
        // is not a string. Callers read all three as having no place in the workspace, so
        // membership() can find a row for which this finds no role.
        std::optional<std::string> role_of(std::string const& account, std::string const& workspace)
        {
            auto record = membership(account, workspace);
            if (!record || !record->is_object() || !record->contains("role") || !(*record)["role"].is_string())
                return std::nullopt;
            return (*record)["role"].get<std::string>();
        }
        // The test for whether a workspace is a team at all: claim(), accept() and memberships()
        // act on whether this finds anyone. The role lives inside the JSON record, hence
        // json_extract rather than a column.
        std::optional<std::string> owner_of(std::string const& workspace)
        {
            auto found = rows("SELECT account FROM memberships WHERE workspace_id = ?1 AND json_extract(record, '$.role') = 'owner'", { workspace });
            if (found.empty())
                return std::nullopt;
            return found[0][0];
        }
        // Who pushed the workspace's own record first; none when nobody has.
        std::optional<std::string> creator_of(std::string const& workspace)
        {
            auto found = rows("SELECT account FROM changes WHERE collection = 'workspaces' AND id = ?1 ORDER BY seq LIMIT 1", { workspace });
            if (found.empty())
                return std::nullopt;
            return found[0][0];
        }
        // `position` is counted per account, so this order follows where the workspace stands in
        // each member's own list, not when they joined: a member who has it at 0 comes before one
        // who has it at 3. Both columns are NOT NULL, which is why they are dereferenced without a
        // test.
        std::vector<std::pair<std::string, Json>> members_of(std::string const& workspace)
        {
            std::vector<std::pair<std::string, Json>> out;
            for (auto& row : rows("SELECT account, record FROM memberships WHERE workspace_id = ?1 ORDER BY position", { workspace }))
                out.emplace_back(*row[0], Json::parse(*row[1], nullptr, false));
            return out;
        }
        // The record must carry a string workspaceId, which is copied into its own column for the
        // queries to search. The subquery puts the row at the end of the account's list: COALESCE
        // turns "no rows" into -1, giving 0 for the first, and positions 0, 1 and 4 give 5. It
        // does not look for an existing row, so callers check first.
        void add_membership(std::string const& account, Json const& record)
        {
            run("INSERT INTO memberships (account, position, workspace_id, record) VALUES (?1, "
                "(SELECT COALESCE(MAX(position), -1) + 1 FROM memberships WHERE account = ?1), ?2, ?3)",
                { account, record["workspaceId"].get<std::string>(), record.dump() });
        }
        // Swaps the record in place, so the workspace keeps its position in the account's list.
        // Nothing happens when the account has no row for that workspace.
        void replace_membership(std::string const& account, Json const& record)
        {
            run("UPDATE memberships SET record = ?3 WHERE account = ?1 AND workspace_id = ?2",
                { account, record["workspaceId"].get<std::string>(), record.dump() });
        }
        // The remaining rows keep their positions. Gaps do no harm, because positions are used
        // only for sorting and for finding the next highest.
        void drop_membership(std::string const& account, std::string const& workspace)
        {
            run("DELETE FROM memberships WHERE account = ?1 AND workspace_id = ?2", { account, workspace });
        }
        // A plain log: a person who leaves, rejoins and is removed has two rows, and roster()
        // shows both. The kinds written here are "removed", "left" and "declined".
        void note_inactive(std::string const& workspace, std::string const& email, char const* kind)
        {
            run("INSERT INTO team_inactive (workspace_id, email, kind, at) VALUES (?1, ?2, ?3, ?4)",
                { workspace, email, std::string(kind), std::to_string(now_seconds()) });
        }

        // The account's memberships with the counts of each team filled in where a record set
        // by a test carries none.
        Json memberships(std::string const& account)
        {
            Json list = Json::array();
            for (auto& row : rows("SELECT workspace_id, record FROM memberships WHERE account = ?1 ORDER BY position", { account })) {
                auto record = Json::parse(*row[1], nullptr, false);
                // Counts are filled in only for workspaces that have an owner, and only where the
                // record does not bring its own. They go into the answer alone; the stored record
                // stays as it was.
                if (record.is_object() && owner_of(*row[0])) {
                    if (!record.contains("memberCount"))
                        record["memberCount"] = members_of(*row[0]).size();
                    if (!record.contains("pendingCount"))
                        record["pendingCount"]
                            = rows("SELECT id FROM team_invites WHERE workspace_id = ?1 AND status = 'pending'", { *row[0] }).size();
                }
                list.push_back(std::move(record));
            }
            return list;
        }
        void set_memberships(std::string const& account, Json const& list)
        {
            // The old list is cleared first, so the inserts number the new one from 0: three
            // entries get positions 0, 1 and 2 in the order given.
            run("DELETE FROM memberships WHERE account = ?1", { account });
            for (auto const& membership : list) {
                // An entry without a string workspaceId is still stored, under an empty
                // workspace_id, so that memberships() can hand it back.
                auto workspace = membership.is_object() && membership.contains("workspaceId") && membership["workspaceId"].is_string()
                    ? membership["workspaceId"].get<std::string>()
                    : std::string();
                // The insert is written out because add_membership() insists on a string
                // workspaceId in the record, which entries here may lack.
                run("INSERT INTO memberships (account, position, workspace_id, record) VALUES (?1, "
                    "(SELECT COALESCE(MAX(position), -1) + 1 FROM memberships WHERE account = ?1), ?2, ?3)",
                    { account, workspace, membership.dump() });
            }
        }

        // --- Mail ---

        void deliver(std::string const& account, Json const& message)
        {
            // Delivering an id the account already has replaces that row, sets acked back to 0 and
            // gives it a new rowid, so the message shows up again at the end of the inbox. The
            // message has to be a JSON object, as value() throws on anything else.
            run("INSERT OR REPLACE INTO mail_inbox (account, id, record, acked) VALUES (?1, ?2, ?3, 0)",
                { account, message.value("id", std::string()), message.dump() });
        }
        // Reading changes nothing: the same messages come back on each call until ack() marks
        // them. Rowid order is delivery order.
        Json inbox(std::string const& account)
        {
            Json list = Json::array();
            for (auto& row : rows("SELECT record FROM mail_inbox WHERE account = ?1 AND acked = 0 ORDER BY rowid", { account }))
                list.push_back(Json::parse(*row[0], nullptr, false));
            return list;
        }
        // Acknowledged rows are kept and only hidden from inbox(). Ids that are not strings or not
        // in this account's inbox are passed over, and acknowledging twice has no further effect.
        void ack(std::string const& account, Json const& ids)
        {
            for (auto const& id : ids) {
                if (id.is_string())
                    run("UPDATE mail_inbox SET acked = 1 WHERE account = ?1 AND id = ?2", { account, id.get<std::string>() });
            }
        }

    private:
        // SQLite numbers parameters from 1, so values[0] is ?1. Everything is bound as text: a
        // column declared INTEGER converts "42" to a number by its affinity, but a comparison with
        // a bare expression does not, which is why freebusy() casts its bounds.
        static void bind(sqlite3_stmt* statement, std::vector<std::optional<std::string>> const& values)
        {
            for (std::size_t i = 0; i < values.size(); ++i) {
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the strings need not outlive
                // this call.
                if (values[i])
                    sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i]->c_str(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(statement, static_cast<int>(i + 1));
            }
        }

        std::mutex m_mutex; // guards m_db
        sqlite3* m_db { nullptr };
    };

    // Turns the session token into an account or sends the 401 itself, so a handler that gets no
    // value must return without replying again. An absent header and an unknown token give the
    // same answer.
    std::optional<Identity> caller(Store& store, httplib::Request const& request, httplib::Response& response)
    {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            reply(response, 401, Json { { "error", "unauthorized" } });
        return identity;
    }

    // The counterpart of caller() for the test routes, which name the account by address in the
    // body. A body that failed to parse, or has no string `email`, ends in the same 404 as an
    // unknown address.
    std::optional<Identity> named(Store& store, Json const& body, httplib::Response& response)
    {
        std::optional<Identity> identity;
        if (body.is_object() && body.contains("email") && body["email"].is_string())
            identity = store.identity_by_email(body["email"].get<std::string>());
        if (!identity)
            reply(response, 404, Json { { "error", "no such account" } });
        return identity;
    }

    std::optional<Identity> account_by_address(Store& store, std::string const& email)
    {
        if (auto exact = store.identity_by_email(email))
            return exact;
        return store.identity_by_email(normalised(email));
    }

    // An absent key, a value of another type and a body that is no object all become JSON null, so
    // the caller has a single is_string() test left to make.
    Json text_or_null(Json const& body, char const* key)
    {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key] : Json(nullptr);
    }

    // The team side of the stand-in: every handler checks who is asking before it changes anything.
    class Teams {
    public:
        // The methods work on m_data without locking, so the route handler must hold data.mutex()
        // before it calls any of them. Both references have to stay valid for the life of this
        // object.
        Teams(Store& store, TeamsStore& data)
            : m_store(store)
            , m_data(data)
        {
        }

        // Makes the workspace a team with the caller as its owner when it is none yet and the
        // caller created it (or nobody has pushed it). False when someone else owns it.
        bool claim(Identity const& who, std::string const& workspace)
        {
            // Any existing owner ends this with true, whoever it is. True therefore does not mean
            // that `who` may manage, and callers go on to check role_of().
            if (m_data.owner_of(workspace))
                return true;
            auto creator = m_data.creator_of(workspace);
            // With no owner yet, only the account creator_of() names may take the workspace; when
            // it names nobody, whoever asks first becomes the owner.
            if (creator && *creator != who.id)
                return false;
            // A membership can exist in a workspace without an owner. It is dropped first so that
            // the owner record does not become a second row for the same account and workspace.
            if (m_data.membership(who.id, workspace))
                m_data.drop_membership(who.id, workspace);
            m_data.add_membership(who.id, Json { { "workspaceId", workspace }, { "role", "owner" }, { "permissions", nullptr } });
            return true;
        }

        // The fields that members() and roster() share. An account that can no longer be looked up
        // still gets an entry, with an empty address and a null name, and a record without a role
        // is shown as "member". The record must be an object, as value() throws otherwise.
        Json person(std::string const& account, Json const& record)
        {
            auto identity = m_store.identity_by_id(account);
            Json out { { "accountId", account }, { "email", identity ? identity->email : std::string() } };
            out["name"] = identity && !identity->display_name.empty() ? Json(identity->display_name) : Json(nullptr);
            out["role"] = record.value("role", "member");
            return out;
        }

        // Holding any role is enough to read the list; canManage only tells the client whether to
        // offer changes. A workspace that does not exist gives the same 403 as one the caller is
        // not in.
        void members(Identity const& who, std::string const& workspace, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role)
                return refuse(response, 403, "not_authorized");
            Json list = Json::array();
            for (auto const& [account, record] : m_data.members_of(workspace)) {
                auto entry = person(account, record);
                entry["status"] = "active";
                list.push_back(entry);
            }
            reply(response, 200, Json { { "members", list }, { "canManage", manages(*role) } });
        }

        // Puts together three sources: the membership rows, the invitations still pending, and the
        // log of people who were removed, left or declined.
        void roster(Identity const& who, std::string const& workspace, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role)
                return refuse(response, 403, "not_authorized");
            Json active = Json::array();
            for (auto const& [account, record] : m_data.members_of(workspace)) {
                auto entry = person(account, record);
                // Settings absent from the record are sent as null, so each entry has the same
                // keys.
                entry["permissions"] = record.contains("permissions") ? record["permissions"] : Json(nullptr);
                entry["budgetHours"] = record.contains("budgetHours") ? record["budgetHours"] : Json(nullptr);
                entry["budgetCostMinor"] = record.contains("budgetCostMinor") ? record["budgetCostMinor"] : Json(nullptr);
                active.push_back(entry);
            }
            Json pending = Json::array();
            // Of the columns read here only `permissions` can be NULL for an invitation written by
            // invite(), so it alone is tested before it is dereferenced.
            for (auto& row : m_data.rows("SELECT id, email, role, permissions, created_at FROM team_invites WHERE workspace_id = ?1 AND "
                                         "status = 'pending' ORDER BY created_at, id",
                     { workspace }))
                pending.push_back(Json { { "id", *row[0] }, { "email", *row[1] }, { "role", *row[2] },
                    { "permissions", row[3] ? Json::parse(*row[3], nullptr, false) : Json(nullptr) }, { "invitedAt", std::stoll(*row[4]) } });
            Json inactive = Json::array();
            // `at` counts whole seconds, so rowid settles the order of events noted within the
            // same second.
            for (auto& row : m_data.rows("SELECT email, kind, at FROM team_inactive WHERE workspace_id = ?1 ORDER BY at, rowid", { workspace }))
                inactive.push_back(Json { { "email", *row[0] }, { "kind", *row[1] }, { "at", std::stoll(*row[2]) } });
            reply(response, 200,
                Json { { "canManage", manages(*role) }, { "myRole", *role }, { "activeMembers", active }, { "pending", pending }, { "inactive", inactive } });
        }

        // Puts an existing account straight into the team, without an invitation. The first use on
        // a workspace that is not a team yet also makes the caller its owner, through claim().
        void add_member(Identity const& who, std::string const& workspace, Json const& body, httplib::Response& response)
        {
            if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("role") || !body["role"].is_string())
                return refuse(response, 400, "invalid_member");
            if (!claim(who, workspace))
                return refuse(response, 403, "not_authorized");
            // Read after claim(), which may just have made the caller the owner; read earlier, the
            // role would be absent and the first use refused.
            auto role = m_data.role_of(who.id, workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            auto target = account_by_address(m_store, body["email"].get<std::string>());
            if (!target)
                return refuse(response, 404, "no_such_account");
            // Only an owner naming their own address gets this code. An admin who does so falls
            // through to "already_member" below.
            if (target->id == who.id && *role == "owner")
                return refuse(response, 409, "already_owner");
            if (m_data.role_of(target->id, workspace))
                return refuse(response, 409, "already_member");
            // A second owner must not come in this way: transfer() is what moves ownership to
            // another member.
            if (body["role"] == "owner")
                return refuse(response, 400, "invalid_role");
            m_data.add_membership(target->id, Json { { "workspaceId", workspace }, { "role", body["role"] }, { "permissions", nullptr } });
            reply(response, 201, Json::object());
        }

        // Changes the role, permissions and budgets of one member. The edits are made on a copy
        // and written once at the end, so a request with a valid role but a bad budget changes
        // nothing at all.
        void access(Identity const& who, std::string const& workspace, std::string const& account, Json const& body, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            auto record = m_data.membership(account, workspace);
            if (!record)
                return refuse(response, 404, "not_a_member");
            if (!body.is_object())
                return refuse(response, 400, "invalid_access");
            // An admin may not touch the owner's record. The owner may edit their own permissions
            // and budgets, but the role test below still refuses a change of their role.
            if ((*record)["role"] == "owner" && account != who.id)
                return refuse(response, 403, "not_authorized");
            if (body.contains("role") && !body["role"].is_null()) {
                if (!body["role"].is_string() || body["role"] == "owner" || (*record)["role"] == "owner")
                    return refuse(response, 400, "invalid_role");
                (*record)["role"] = body["role"];
            }
            // For role and permissions, null means "leave as it is".
            if (body.contains("permissions") && !body["permissions"].is_null())
                (*record)["permissions"] = body["permissions"];
            // For budgets, null is a value: {"budgetHours": null} clears the budget, while leaving
            // the key out keeps it. Only integers are accepted, so 7.5 is refused.
            for (auto const* key : { "budgetHours", "budgetCostMinor" }) {
                if (!body.contains(key))
                    continue;
                if (!body[key].is_null() && !body[key].is_number_integer())
                    return refuse(response, 400, "invalid_budget");
                (*record)[key] = body[key];
            }
            m_data.replace_membership(account, *record);
            reply(response, 200, Json { { "ok", true } });
        }

        // Takes another member out of the workspace, notes it for the roster and sends that person
        // a notice. The owner cannot be removed, so the team keeps one.
        void remove(Identity const& who, std::string const& workspace, std::string const& account, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            // Going oneself is left to leave(), which logs "left" instead of "removed" and sends
            // no notice.
            if (account == who.id)
                return refuse(response, 400, "use_leave");
            auto target = m_data.role_of(account, workspace);
            if (!target)
                return refuse(response, 404, "not_a_member");
            if (*target == "owner")
                return refuse(response, 403, "cannot_remove_owner");
            m_data.drop_membership(account, workspace);
            auto identity = m_store.identity_by_id(account);
            // Falls back to the account id when the account can no longer be looked up, since the
            // email column must not be NULL.
            m_data.note_inactive(workspace, identity ? identity->email : account, "removed");
            // The removed member is told, on every device, rather than finding the workspace gone.
            auto named = m_data.rows("SELECT workspace_name FROM team_invites WHERE workspace_id = ?1 AND workspace_name IS NOT NULL "
                                     "ORDER BY created_at DESC LIMIT 1",
                { workspace });
            // Membership records made here carry no workspace name, so it is borrowed from the
            // newest invitation that had one, whatever its status. If none did, the notice says "a
            // shared workspace".
            auto name = !named.empty() && named[0][0] ? "\"" + *named[0][0] + "\"" : std::string("a shared workspace");
            post_notice(account, "team_removed",
                fmt::format("{} removed you from {}. Its data is no longer on your devices; ask them to invite you again if this was a mistake.",
                    who.email, name));
            reply(response, 200, Json { { "ok", true } });
        }

        void transfer(Identity const& who, std::string const& workspace, Json const& body, httplib::Response& response)
        {
            // Comparing an empty optional with "owner" counts as unequal, so someone who is not a
            // member at all is refused here too.
            if (m_data.role_of(who.id, workspace) != "owner")
                return refuse(response, 403, "not_owner");
            if (!body.is_object() || !body.contains("accountId") || !body["accountId"].is_string())
                return refuse(response, 400, "invalid_account");
            auto account = body["accountId"].get<std::string>();
            if (account == who.id)
                return refuse(response, 409, "already_owner");
            auto record = m_data.membership(account, workspace);
            if (!record)
                return refuse(response, 404, "not_a_member");
            (*record)["role"] = "owner";
            // The new owner is written before the old one is demoted, so owner_of() finds somebody
            // at each step. The other way round, a stop between the two writes would leave the
            // workspace without an owner, and so no longer a team.
            m_data.replace_membership(account, *record);
            // The dereference holds because role_of() found this record at the top and the mutex
            // has been held since.
            auto mine = *m_data.membership(who.id, workspace);
            mine["role"] = "admin";
            m_data.replace_membership(who.id, mine);
            reply(response, 200, Json { { "ok", true } });
        }

        void leave(Identity const& who, std::string const& workspace, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role)
                return refuse(response, 404, "not_a_member");
            // The owner has to transfer the workspace first. Without an owner it would stop being
            // a team, and accept() would void its pending invitations.
            if (*role == "owner")
                return refuse(response, 409, "owner_cannot_leave");
            m_data.drop_membership(who.id, workspace);
            m_data.note_inactive(workspace, who.email, "left");
            reply(response, 200, Json { { "ok", true } });
        }

        // Gives the members of `parent` the same places in a second workspace. It is a copy made
        // at this moment: later changes of role in the parent are not carried over.
        void share_sub(Identity const& who, std::string const& parent, Json const& body, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, parent);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            if (!body.is_object() || !body.contains("subId") || !body["subId"].is_string() || body["subId"].get<std::string>().empty())
                return refuse(response, 400, "invalid_sub");
            auto sub = body["subId"].get<std::string>();
            auto owner = m_data.owner_of(parent);
            auto creator = m_data.creator_of(sub);
            auto sub_owner = m_data.owner_of(sub);
            // The sub-workspace must belong to the caller or to the parent's owner, and must not
            // have a different owner already. If Bob owns the parent, his admin Ann may share a
            // sub that she or Bob created, but gets 403 for one created by Cy.
            if ((creator && *creator != who.id && creator != owner) || (sub_owner && sub_owner != owner))
                return refuse(response, 403, "not_authorized");
            for (auto const& [account, record] : m_data.members_of(parent)) {
                // Existing places are left alone, so calling this again adds only those who have
                // joined the parent since.
                if (m_data.membership(account, sub))
                    continue;
                // The whole record is copied, with role, permissions and any budgets. The parent's
                // owner thereby becomes owner of the sub as well, which makes it a team in its own
                // right.
                Json copy = record;
                copy["workspaceId"] = sub;
                copy["parentId"] = parent;
                m_data.add_membership(account, copy);
            }
            reply(response, 200, Json { { "ok", true } });
        }

        // Records an invitation to an address, which need not have an account yet. Nobody joins
        // until accept() is called by an account with that address.
        void invite(Identity const& who, std::string const& workspace, Json const& body, httplib::Response& response)
        {
            if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || normalised(body["email"].get<std::string>()).empty()
                || !body.contains("role") || !body["role"].is_string())
                return refuse(response, 400, "invalid_invite");
            if (!claim(who, workspace))
                return refuse(response, 403, "not_authorized");
            // As in add_member(), the role is read only after claim(), which may just have created
            // it.
            auto role = m_data.role_of(who.id, workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            if (body["role"] == "owner")
                return refuse(response, 400, "invalid_role");
            // Stored in normalised form because my_invites(), accept() and decline() compare it
            // with the normalised address of the caller.
            auto email = normalised(body["email"].get<std::string>());
            auto target = account_by_address(m_store, body["email"].get<std::string>());
            if (target && target->id == who.id && *role == "owner")
                return refuse(response, 409, "already_owner");
            if (target && m_data.role_of(target->id, workspace))
                return refuse(response, 409, "already_member");
            // Kept as sent, without checking the ids; accept() decides for each one whether it may
            // be joined.
            Json covered = body.contains("workspaceIds") && body["workspaceIds"].is_array() ? body["workspaceIds"] : Json(nullptr);
            // A second invitation to the same address replaces the first.
            m_data.run("UPDATE team_invites SET status = 'replaced' WHERE workspace_id = ?1 AND email = ?2 AND status = 'pending'", { workspace, email });
            auto id = random_uuid();
            // Permissions are stored as JSON text, and an absent or null value becomes SQL NULL,
            // which the readers turn back into JSON null.
            auto permissions = body.contains("permissions") && !body["permissions"].is_null() ? std::optional(body["permissions"].dump()) : std::nullopt;
            auto text = [&](char const* key) -> std::optional<std::string> {
                auto value = text_or_null(body, key);
                return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
            };
            // `status` is left out of the columns on purpose: the table's default, 'pending', is
            // what makes the invitation visible to the other queries. The order of the values must
            // follow ?1 to ?10.
            m_data.run("INSERT INTO team_invites (id, workspace_id, email, role, permissions, message, workspace_name, workspace_ids, "
                       "invited_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                { id, workspace, email, body["role"].get<std::string>(), permissions, text("message"), text("workspaceName"),
                    covered.is_null() ? std::nullopt : std::optional(covered.dump()), who.id, std::to_string(now_seconds()) });
            reply(response, 200, Json { { "id", id }, { "hasAccount", target.has_value() } });
        }

        // The ids listed here are the ones withdraw() takes, and both ask for the same right to
        // manage.
        void workspace_invites(Identity const& who, std::string const& workspace, httplib::Response& response)
        {
            auto role = m_data.role_of(who.id, workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            Json list = Json::array();
            for (auto& row : m_data.rows(
                     "SELECT id, email, role FROM team_invites WHERE workspace_id = ?1 AND status = 'pending' ORDER BY created_at, id", { workspace }))
                list.push_back(Json { { "id", *row[0] }, { "email", *row[1] }, { "role", *row[2] } });
            reply(response, 200, Json { { "invites", list } });
        }

        // Found by address rather than by account id, so an invitation sent before the account
        // existed turns up once somebody with that address signs in.
        void my_invites(Identity const& who, httplib::Response& response)
        {
            Json list = Json::array();
            for (auto& row : m_data.rows("SELECT id, workspace_id, workspace_name, role, message, invited_by, created_at FROM team_invites "
                                         "WHERE email = ?1 AND status = 'pending' ORDER BY created_at, id",
                     { normalised(who.email) })) {
                // The inviter's account may no longer be found, in which case the address is sent
                // as null.
                auto inviter = m_store.identity_by_id(*row[5]);
                list.push_back(Json { { "id", *row[0] }, { "workspaceId", *row[1] }, { "workspaceName", row[2] ? Json(*row[2]) : Json(nullptr) },
                    { "role", *row[3] }, { "message", row[4] ? Json(*row[4]) : Json(nullptr) },
                    { "invitedByEmail", inviter ? Json(inviter->email) : Json(nullptr) }, { "createdAt", std::stoll(*row[6]) } });
            }
            reply(response, 200, Json { { "invitations", list } });
        }

        // One invitation copied out of its row. `permissions` and `covered` are JSON null when
        // their columns are NULL, so accept() has to test `covered` before it loops.
        struct Invite {
            std::string workspace;
            std::string email;
            std::string role;
            Json permissions;
            Json covered;
        };
        // The pending invitation, or the refusal already sent.
        std::optional<Invite> pending_invite(std::string const& id, httplib::Response& response)
        {
            auto found = m_data.rows("SELECT workspace_id, email, role, permissions, workspace_ids FROM team_invites WHERE id = ?1 AND status = 'pending'", { id });
            // Only pending rows are looked at, so an invitation can be answered once: an accepted,
            // declined, withdrawn or replaced one gives the same 404 as an unknown id.
            if (found.empty()) {
                refuse(response, 404, "no_such_invite");
                return std::nullopt;
            }
            auto& row = found[0];
            return Invite { *row[0], *row[1], *row[2], row[3] ? Json::parse(*row[3], nullptr, false) : Json(nullptr),
                row[4] ? Json::parse(*row[4], nullptr, false) : Json(nullptr) };
        }

        void accept(Identity const& who, std::string const& id, httplib::Response& response)
        {
            auto invite = pending_invite(id, response);
            if (!invite)
                return;
            // Knowing the id is not enough; the caller's own address must be the invited one.
            if (invite->email != normalised(who.email))
                return refuse(response, 403, "not_your_invite");
            // Without an owner there is no team left to join. Marking the invitation void also
            // takes it out of the lists of pending ones.
            if (!m_data.owner_of(invite->workspace)) {
                m_data.run("UPDATE team_invites SET status = 'void' WHERE id = ?1", { id });
                return refuse(response, 404, "no_such_invite");
            }
            // Someone added by other means in the meantime keeps the role they have, and the
            // invitation still counts as accepted.
            if (!m_data.role_of(who.id, invite->workspace))
                m_data.add_membership(who.id, Json { { "workspaceId", invite->workspace }, { "role", invite->role }, { "permissions", invite->permissions } });
            // The further workspaces the invitation covers, where they belong to the same owner.
            if (invite->covered.is_array()) {
                // Ownership is compared now, not when the invitation was written. If W1 is the
                // invited workspace and the list holds W1, W2 with the same owner, W3 with another
                // owner and the number 7, only W2 is joined. The string test has to come first,
                // because get<std::string>() throws on other types.
                for (auto const& other : invite->covered) {
                    if (!other.is_string() || other == invite->workspace || m_data.owner_of(other.get<std::string>()) != m_data.owner_of(invite->workspace)
                        || m_data.role_of(who.id, other.get<std::string>()))
                        continue;
                    m_data.add_membership(who.id, Json { { "workspaceId", other }, { "role", invite->role }, { "permissions", invite->permissions } });
                }
            }
            m_data.run("UPDATE team_invites SET status = 'accepted' WHERE id = ?1", { id });
            reply(response, 200, Json { { "workspaceId", invite->workspace } });
        }

        void decline(Identity const& who, std::string const& id, httplib::Response& response)
        {
            auto invite = pending_invite(id, response);
            if (!invite)
                return;
            if (invite->email != normalised(who.email))
                return refuse(response, 403, "not_your_invite");
            m_data.run("UPDATE team_invites SET status = 'declined' WHERE id = ?1", { id });
            // Logged under the invited address, so a manager sees the refusal among the inactive
            // people of the roster.
            m_data.note_inactive(invite->workspace, invite->email, "declined");
            reply(response, 200, Json { { "ok", true } });
        }

        // Any manager of the workspace may withdraw, not just the person who invited.
        void withdraw(Identity const& who, std::string const& id, httplib::Response& response)
        {
            auto invite = pending_invite(id, response);
            if (!invite)
                return;
            // The workspace comes from the stored invitation, as the request names only the
            // invitation id; that is why the role is checked after the lookup.
            auto role = m_data.role_of(who.id, invite->workspace);
            if (!role || !manages(*role))
                return refuse(response, 403, "not_authorized");
            m_data.run("UPDATE team_invites SET status = 'withdrawn' WHERE id = ?1", { id });
            reply(response, 200, Json { { "ok", true } });
        }

        // Suggests people who share at least one workspace with the caller. DISTINCT keeps someone
        // met in three workspaces to a single entry.
        void contacts(Identity const& who, std::string const& q, httplib::Response& response)
        {
            auto wanted = normalised(q);
            Json list = Json::array();
            for (auto& row : m_data.rows("SELECT DISTINCT account FROM memberships WHERE account <> ?1 AND workspace_id IN "
                                         "(SELECT workspace_id FROM memberships WHERE account = ?1) ORDER BY account",
                     { who.id })) {
                auto identity = m_store.identity_by_id(*row[0]);
                if (!identity)
                    continue;
                // Both sides are normalised, so "ANN" finds "Ann Lee", and a match in either the
                // address or the name is enough. An empty search text is found in any string and
                // lists everybody.
                if (normalised(identity->email).find(wanted) == std::string::npos && normalised(identity->display_name).find(wanted) == std::string::npos)
                    continue;
                list.push_back(Json { { "email", identity->email },
                    { "name", identity->display_name.empty() ? Json(nullptr) : Json(identity->display_name) } });
            }
            reply(response, 200, Json { { "contacts", list } });
        }

        // `is_default` reports whether a record was stored, not whether it differs: hours saved
        // with the default values still count as set.
        Json availability_of(std::string const& account, bool& is_default)
        {
            auto found = m_data.rows("SELECT record FROM availability WHERE account = ?1", { account });
            is_default = found.empty();
            return is_default ? default_availability() : Json::parse(*found[0][0], nullptr, false);
        }

        // Returns working hours and busy times for the requested accounts. Ids of people outside
        // the workspace are dropped silently, so the answer may hold fewer people than were asked
        // for.
        void freebusy(Identity const& who, std::string const& workspace, Json const& body, httplib::Response& response)
        {
            if (!m_data.role_of(who.id, workspace))
                return refuse(response, 403, "not_authorized");
            if (!body.is_object() || !body.contains("accountIds") || !body["accountIds"].is_array() || !body.contains("fromUnix")
                || !body["fromUnix"].is_number_integer() || !body.contains("toUnix") || !body["toUnix"].is_number_integer())
                return refuse(response, 400, "invalid_window");
            auto from = body["fromUnix"].get<std::int64_t>();
            auto to = body["toUnix"].get<std::int64_t>();
            Json people = Json::array();
            for (auto const& id : body["accountIds"]) {
                // Only members of the workspace are told about; titles never leave the server.
                if (!id.is_string() || !m_data.role_of(id.get<std::string>(), workspace))
                    continue;
                bool is_default = false;
                Json busy = Json::array();
                // Selects entries that overlap the window: they start before its end and end after
                // its start. For 100 to 200, an entry of 150 to 250 is included, while 50 to 100
                // and 200 to 300 only touch it and are not. The casts are needed because SQLite
                // sorts any number below any text, so against the bound text the comparisons would
                // ignore the values.
                for (auto& row : m_data.rows("SELECT json_extract(payload, '$.start_unix'), json_extract(payload, '$.end_unix') FROM changes "
                                             "WHERE account = ?1 AND collection = 'calendar_entries' AND deleted = 0 "
                                             "AND json_extract(payload, '$.start_unix') < CAST(?3 AS INTEGER) "
                                             "AND json_extract(payload, '$.end_unix') > CAST(?2 AS INTEGER) "
                                             "ORDER BY json_extract(payload, '$.start_unix')",
                         { id.get<std::string>(), std::to_string(from), std::to_string(to) })) {
                    if (row[0] && row[1])
                        busy.push_back(Json { std::stoll(*row[0]), std::stoll(*row[1]) });
                }
                people.push_back(Json { { "accountId", id }, { "availability", availability_of(id.get<std::string>(), is_default) }, { "busy", busy } });
            }
            reply(response, 200, Json { { "people", people } });
        }

        void get_availability(Identity const& who, httplib::Response& response)
        {
            bool is_default = false;
            auto availability = availability_of(who.id, is_default);
            reply(response, 200, Json { { "availability", availability }, { "isDefault", is_default } });
        }

        // The checked body is stored whole, any extra keys included. As account is the primary
        // key, a new record replaces the old one.
        void set_availability(Identity const& who, Json const& body, httplib::Response& response)
        {
            if (!is_availability(body))
                return refuse(response, 400, "invalid_availability");
            m_data.run("INSERT OR REPLACE INTO availability (account, record) VALUES (?1, ?2)", { who.id, body.dump() });
            reply(response, 200, Json { { "availability", body }, { "isDefault", false } });
        }

    private:
        Store& m_store;
        TeamsStore& m_data;
    };

    // Splits a path and drops empty pieces, so "/v1//teams/w1/" gives "v1", "teams" and "w1", and
    // a doubled or trailing slash does not change the route.
    std::vector<std::string> segments(std::string const& path)
    {
        std::vector<std::string> out;
        std::string_view rest = path;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto piece = rest.substr(0, slash);
            if (!piece.empty())
                out.emplace_back(piece);
            // The last piece has no slash after it. Without this stop, npos + 1 would wrap to 0,
            // nothing would be removed and the loop would never end.
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        return out;
    }

} // namespace

// Registers the fixed paths through `add` and returns the matcher for paths with ids in them. The
// handlers keep `store` by reference, so it must outlive the server's routes.
PatternRoute install_teams_and_mail(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode)
{
    // These live as long as the server process.
    auto* data = new TeamsStore(folder / "sync.db");
    // The handlers capture these pointers by value, so they stay valid after this function
    // returns.
    auto* teams = new Teams(store, *data);

    add("GET", "/v1/teams/memberships", [&store, data](httplib::Request const& request, httplib::Response& response) {
        // The session is checked before the mutex is taken, so a request with no valid session
        // does not wait behind others. The other routes follow the same order.
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            reply(response, 200, Json { { "memberships", data->memberships(identity->id) } });
        }
    });
    add("GET", "/v1/teams/invites", [&store, data, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            teams->my_invites(*identity, response);
        }
    });
    add("GET", "/v1/teams/contacts", [&store, data, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            // A request without `q` is treated as an empty search, which lists all contacts.
            teams->contacts(*identity, request.has_param("q") ? request.get_param_value("q") : std::string(), response);
        }
    });
    add("GET", "/v1/me/availability", [&store, data, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            teams->get_availability(*identity, response);
        }
    });
    add("POST", "/v1/me/availability", [&store, data, teams](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            // Malformed JSON becomes a discarded value instead of an exception, and
            // is_availability() then turns it into a 400.
            teams->set_availability(*identity, Json::parse(request.body, nullptr, false), response);
        }
    });
    add("GET", "/v1/mail/inbox", [&store, data](httplib::Request const& request, httplib::Response& response) {
        if (auto identity = caller(store, request, response)) {
            std::lock_guard lock(data->mutex());
            reply(response, 200, Json { { "emails", data->inbox(identity->id) } });
        }
    });
    add("POST", "/v1/mail/ack", [&store, data](httplib::Request const& request, httplib::Response& response) {
        auto identity = caller(store, request, response);
        if (!identity)
            return;
        auto body = Json::parse(request.body, nullptr, false);
        // ack() loops over the ids without checking what it was given, so the list is verified
        // here, before the lock.
        if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
            reply(response, 400, Json { { "error", "ids must be a list" } });
            return;
        }
        std::lock_guard lock(data->mutex());
        data->ack(identity->id, body["ids"]);
        reply(response, 200, Json { { "ok", true } });
    });
    // These routes exist only in test mode. They set up an account's memberships or mail directly,
    // choosing the account by the address in the body instead of a session.
    if (test_mode) {
        add("POST", "/__test/memberships", [&store, data](httplib::Request const& request, httplib::Response& response) {
            auto body = Json::parse(request.body, nullptr, false);
            auto identity = named(store, body, response);
            if (!identity)
                return;
            std::lock_guard lock(data->mutex());
            // named() has succeeded only if the body is an object, so value() can be called on it.
            // Without a `memberships` key the account's list is simply emptied.
            data->set_memberships(identity->id, body.value("memberships", Json::array()));
            reply(response, 200, Json::object());
        });
        add("POST", "/__test/mail", [&store, data](httplib::Request const& request, httplib::Response& response) {
            auto body = Json::parse(request.body, nullptr, false);
            auto identity = named(store, body, response);
            if (!identity)
                return;
            std::lock_guard lock(data->mutex());
            data->deliver(identity->id, body.value("message", Json::object()));
            reply(response, 200, Json::object());
        });
    }

    // Returns true when the request has been answered, refusals included, and false when the path
    // belongs to some other route.
    return [&store, data, teams](httplib::Request const& request, httplib::Response& response) {
        auto parts = segments(request.path);
        // Paths with fewer than four pieces, such as /v1/teams/memberships, are not matched here;
        // the fixed ones are registered above.
        if (parts.size() < 4 || parts[0] != "v1" || parts[1] != "teams")
            return false;
        bool post = request.method == "POST";
        bool get = request.method == "GET";
        // In /v1/teams/w1/members/u2/remove, `a` is the workspace w1, `b` is "members" and
        // parts[4] is the account u2. In /v1/teams/invites/i7/accept, `a` is the word "invites"
        // and `b` is the invitation id i7.
        auto const& a = parts[2];
        auto const& b = parts[3];
        // Which handler, decided before the caller is looked up so that a path that is none of
        // these falls through to the next routes.
        enum class Route { None, Members, AddMember, Roster, Access, Remove, Transfer, Leave, ShareSub, Invite, WorkspaceInvites, Accept, Decline, Withdraw, FreeBusy };
        Route route = Route::None;
        // Five pieces occur only for answering an invitation. An unknown last word leaves the
        // route at None.
        if (parts.size() == 5 && a == "invites" && post)
            route = parts[4] == "accept" ? Route::Accept : parts[4] == "decline" ? Route::Decline : parts[4] == "withdraw" ? Route::Withdraw : Route::None;
        else if (parts.size() == 4 && b == "members")
            route = get ? Route::Members : post ? Route::AddMember : Route::None;
        else if (parts.size() == 4 && b == "roster" && get)
            route = Route::Roster;
        else if (parts.size() == 6 && b == "members" && post)
            route = parts[5] == "access" ? Route::Access : parts[5] == "remove" ? Route::Remove : Route::None;
        else if (parts.size() == 4 && post && b == "transfer")
            route = Route::Transfer;
        else if (parts.size() == 4 && post && b == "leave")
            route = Route::Leave;
        else if (parts.size() == 4 && post && b == "share-sub")
            route = Route::ShareSub;
        else if (parts.size() == 4 && b == "invites")
            route = post ? Route::Invite : get ? Route::WorkspaceInvites : Route::None;
        else if (parts.size() == 4 && post && b == "freebusy")
            route = Route::FreeBusy;
        // A known path with the wrong method, such as GET on transfer, also ends here and is
        // passed on.
        if (route == Route::None)
            return false;
        // From here on the path is taken, so a failed lookup returns true: the 401 has been
        // written and no later route should run.
        auto identity = caller(store, request, response);
        if (!identity)
            return true;
        // A GET normally has an empty body, which parses to a discarded value. That is harmless,
        // because the handlers that receive `body` test its shape before reading it.
        auto body = Json::parse(request.body, nullptr, false);
        std::lock_guard lock(data->mutex());
        // Handlers that answer an invitation get `b`, the others the workspace in `a`. parts[4]
        // can be read for Access and Remove because those are chosen only for paths of six pieces.
        switch (route) {
        case Route::Members: teams->members(*identity, a, response); break;
        case Route::AddMember: teams->add_member(*identity, a, body, response); break;
        case Route::Roster: teams->roster(*identity, a, response); break;
        case Route::Access: teams->access(*identity, a, parts[4], body, response); break;
        case Route::Remove: teams->remove(*identity, a, parts[4], response); break;
        case Route::Transfer: teams->transfer(*identity, a, body, response); break;
        case Route::Leave: teams->leave(*identity, a, response); break;
        case Route::ShareSub: teams->share_sub(*identity, a, body, response); break;
        case Route::Invite: teams->invite(*identity, a, body, response); break;
        case Route::WorkspaceInvites: teams->workspace_invites(*identity, a, response); break;
        case Route::Accept: teams->accept(*identity, b, response); break;
        case Route::Decline: teams->decline(*identity, b, response); break;
        case Route::Withdraw: teams->withdraw(*identity, b, response); break;
        case Route::FreeBusy: teams->freebusy(*identity, a, body, response); break;
        // Already returned above; listed so that the switch names each route.
        case Route::None: break;
        }
        return true;
    };
}

} // namespace tovelin::service
