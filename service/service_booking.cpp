/*
 * Answers the REST calls under /v1/booking-widgets, checking JSON records against tables of
 * per-field checks and keeping them as text in SQLite. A request passes through answer() in a
 * fixed order: path, session token, body size, JSON, then the lock, and last the read or write for
 * the caller's account. The checks are predicates built by small functions, and object_fault()
 * walks an object with them to find the first bad key. Widgets owns the database handle; answer()
 * holds its mutex from the first query until the reply is set, so a lookup and the write that
 * rests on it belong together.
 */
#include "service_booking.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::service {

namespace {
    namespace booking_widgets {

        using Json = nlohmann::json;

        // No trailing slash, since answer() takes both the bare path (list and create) and the
        // path followed by a slash and an id.
        constexpr std::string_view BASE = "/v1/booking-widgets";
        // The longest logo text, 700 * 1024 = 716800 characters, is as many bytes in plain ASCII,
        // which leaves about 330000 bytes for the rest of the record.
        constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024; // a logo given as a data address fits
        constexpr std::size_t MAX_TAGS = 20;
        constexpr std::size_t MAX_QUESTIONS = 20;

        void reply(httplib::Response& response, int status, Json const& body)
        {
            response.status = status;
            response.set_content(body.dump(), "application/json");
        }
        void refuse(httplib::Response& response, int status, char const* code)
        {
            reply(response, status, Json { { "error", code } });
        }
        void refuse_field(httplib::Response& response, std::string const& field)
        {
            reply(response, 400, Json { { "error", "invalid_field" }, { "field", field } });
        }

        // Characters, not bytes: a name in any script gets the same room.
        std::size_t characters(std::string const& text)
        {
            std::size_t count = 0;
            // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, so the
            // mask gives 0x80 for them and they are not counted. An e with an acute accent is C3
            // A9: C3 counts, A9 does not, and the length is 1.
            for (unsigned char c : text)
                count += (c & 0xC0) != 0x80;
            return count;
        }
        // Both ends are included. The type is tested first because get<std::string>() throws on a
        // value that is no string.
        bool text_within(Json const& value, std::size_t least, std::size_t most)
        {
            if (!value.is_string())
                return false;
            auto length = characters(value.get<std::string>());
            return length >= least && length <= most;
        }
        // Both ends are included. A number written as 30.0 is a float to the JSON library and
        // fails, as does the string "30".
        bool whole_within(Json const& value, std::int64_t least, std::int64_t most)
        {
            if (!value.is_number_integer())
                return false;
            auto number = value.get<std::int64_t>();
            return number >= least && number <= most;
        }
        bool web_address(Json const& value)
        {
            if (!text_within(value, 1, 2048))
                return false;
            auto text = value.get<std::string>();
            return text.starts_with("https://") || text.starts_with("http://");
        }

        using Check = std::function<bool(Json const&)>;

        // The bounds are captured by value, so the returned check can outlive this call and sit in
        // the static tables below.
        Check text(std::size_t least, std::size_t most)
        {
            return [=](Json const& v) { return text_within(v, least, most); };
        }
        Check whole(std::int64_t least, std::int64_t most)
        {
            return [=](Json const& v) { return whole_within(v, least, most); };
        }
        Check boolean()
        {
            return [](Json const& v) { return v.is_boolean(); };
        }
        // Null passes before the inner check is asked. This is about a key sent as null; a key
        // left out is not visited by object_fault() at all.
        Check or_null(Check check)
        {
            return [check = std::move(check)](Json const& v) { return v.is_null() || check(v); };
        }

        // An object with only the named keys, each passing its check; the first key that fails, or
        // that the object must not have, named as "<prefix><key>".
        std::optional<std::string> object_fault(Json const& object, std::map<std::string, Check> const& checks, std::string const& prefix)
        {
            // The JSON object keeps its keys sorted, so with several bad keys the first in that
            // order is named: {"tz": 1, "name": 2} reports "name". Missing keys go unnoticed here.
            for (auto const& [key, value] : object.items()) {
                // A key without an entry in the table is a fault just as a bad value is, so a
                // misspelt field is refused and not stored.
                auto check = checks.find(key);
                if (check == checks.end() || !check->second(value))
                    return prefix + key;
            }
            return std::nullopt;
        }

        // Shared by the "identity" field of a record and by the POST that sets it on the caller's
        // widgets, so both take the same details. The table is built on first use, which the
        // language makes thread-safe.
        std::map<std::string, Check> const& identity_checks()
        {
            static std::map<std::string, Check> const checks {
                { "bizName", text(0, 200) },
                { "bizLogo", text(0, 700 * 1024) },
                { "bizAddress", text(0, 1000) },
                { "bizEmail", text(0, 254) },
                { "bizPhone", text(0, 50) },
            };
            return checks;
        }

        // The field of a widget record that is out of bounds, or none.
        std::optional<std::string> widget_fault(Json const& record)
        {
            // Stops the null that answer() passes for an empty body and the discarded value of a
            // failed parse, before the key tests below that need an object.
            if (!record.is_object())
                return std::string("record");
            // Static, so the lambda under "fields" in the next table can use it without a capture.
            static std::map<std::string, Check> const fields_checks {
                { "lastName", boolean() },
                { "role", boolean() },
                { "company", boolean() },
                { "phone", boolean() },
                { "link", boolean() },
                { "message", boolean() },
            };
            static std::map<std::string, Check> const checks {
                { "name", text(1, 120) },
                { "eventType", text(0, 120) },
                { "durationMinutes", whole(5, 720) },
                { "padBeforeMinutes", whole(0, 240) },
                { "padAfterMinutes", whole(0, 240) },
                { "assigneeAccountId", or_null(text(1, 64)) },
                { "fields", [](Json const& v) { return v.is_object() && !object_fault(v, fields_checks, ""); } },
                { "questions",
                    [](Json const& v) {
                        if (!v.is_array() || v.size() > MAX_QUESTIONS)
                            return false;
                        // Size 1 together with contains("label") means "label" is the only key. It
                        // also makes question["label"] valid, as operator[] on a const object
                        // needs a key that exists.
                        for (auto const& question : v)
                            if (!question.is_object() || question.size() != 1 || !question.contains("label")
                                || !text_within(question["label"], 1, 200))
                                return false;
                        return true;
                    } },
                { "crmContact", boolean() },
                { "crmDeal", boolean() },
                { "tags",
                    [](Json const& v) {
                        if (!v.is_array() || v.size() > MAX_TAGS)
                            return false;
                        for (auto const& tag : v)
                            if (!text_within(tag, 1, 40))
                                return false;
                        return true;
                    } },
                { "meetingUrl", [](Json const& v) { return v.is_null() || web_address(v); } },
                { "autoMeet", boolean() },
                { "poweredBy", boolean() },
                { "whiteLabel", boolean() },
                { "description", text(0, 4000) },
                { "detailsHeading", text(0, 200) },
                { "domainLock", or_null(text(1, 253)) },
                { "minNoticeHours", whole(0, 8760) },
                { "horizonDays", whole(1, 730) },
                { "capacityGate", boolean() },
                { "tz", text(1, 64) },
                { "identity", [](Json const& v) { return v.is_object() && !object_fault(v, identity_checks(), ""); } },
                { "status", [](Json const& v) { return v == "active" || v == "paused"; } },
            };
            // The one required field. A missing key has to be caught apart from object_fault();
            // the other fields may be left out and then stay absent in the stored record.
            if (!record.contains("name"))
                return std::string("name");
            return object_fault(record, checks, "");
        }

        // Wraps one SQLite connection. The methods take no lock themselves, so that several calls
        // can run under one lock held by the caller. The widget queries carry the account as a
        // condition, which makes another account's widget look like one that does not exist.
        class Widgets {
        public:
            explicit Widgets(std::filesystem::path const& file)
            {
                if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                    std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                    return;
                }
                // If another connection holds the file's lock, a statement retries for up to 5000
                // ms before it fails as busy.
                sqlite3_busy_timeout(m_db, 5000);
                // The memberships table is only read in this class, but the join in may_assign()
                // does not compile without it, so it is created for a fresh file too.
                // AUTOINCREMENT never reuses a position, which gives of() its oldest-first order
                // even after deletes.
                sqlite3_exec(m_db,
                    "CREATE TABLE IF NOT EXISTS memberships (account TEXT NOT NULL, position INTEGER NOT NULL, workspace_id TEXT NOT NULL, "
                    "record TEXT NOT NULL);"
                    "CREATE TABLE IF NOT EXISTS booking_widgets (position INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
                    "account TEXT NOT NULL, record TEXT NOT NULL);",
                    nullptr, nullptr, nullptr);
            }

            std::mutex& mutex() { return m_mutex; }

            // With the mutex held, each of these.
            std::vector<Json> of(std::string const& account)
            {
                std::vector<Json> out;
                // Parsing runs with exceptions off, so text that is not JSON becomes a discarded
                // value and does not throw.
                for (auto& row : rows("SELECT record FROM booking_widgets WHERE account = ?1 ORDER BY position", { account }))
                    out.push_back(Json::parse(row[0], nullptr, false));
                return out;
            }
            std::optional<Json> own(std::string const& account, std::string const& id)
            {
                auto found = rows("SELECT record FROM booking_widgets WHERE account = ?1 AND id = ?2", { account, id });
                if (found.empty())
                    return std::nullopt;
                return Json::parse(found[0][0], nullptr, false);
            }
            // One statement serves create and replace. A known id has only its record overwritten,
            // so its position in the list stays. The record must already hold a string "id". If
            // the id belongs to another account nothing is written and the result is still true,
            // so callers look the widget up with own() first.
            bool put(std::string const& account, Json const& record)
            {
                return run("INSERT INTO booking_widgets (id, account, record) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET record = "
                           "excluded.record "
                           "WHERE booking_widgets.account = excluded.account",
                    { record["id"].get<std::string>(), account, record.dump() });
            }
            bool remove(std::string const& account, std::string const& id)
            {
                // sqlite3_changes() tells of the latest write on this connection, so it must be
                // read straight after run() with the mutex still held. Zero rows means no such
                // widget and gives false.
                return run("DELETE FROM booking_widgets WHERE account = ?1 AND id = ?2", { account, id }) && sqlite3_changes(m_db) > 0;
            }
            // The caller itself, or a member of a workspace the caller owns or administers.
            bool may_assign(std::string const& caller, std::string const& assignee)
            {
                // Settled without the database, because a caller in no workspace has no membership
                // row to find.
                if (assignee == caller)
                    return true;
                // "mine" is the caller's row and must carry the role, "theirs" is the assignee's
                // row in the same workspace. An admin of A who is a plain member of B may assign
                // people of A, but not those who are only in B. A query that fails gives no rows
                // and so refuses.
                return !rows(
                    "SELECT 1 FROM memberships AS mine JOIN memberships AS theirs ON theirs.workspace_id = mine.workspace_id "
                    "WHERE mine.account = ?1 AND json_extract(mine.record, '$.role') IN ('owner', 'admin') AND theirs.account = ?2 LIMIT 1",
                    { caller, assignee })
                            .empty();
            }

        private:
            using Row = std::vector<std::string>;

            // The caller must finalize the statement it gets. Null means no database or SQL that
            // does not compile; rows() turns that into an empty result and run() into false.
            sqlite3_stmt* prepare(char const* sql, std::vector<std::string> const& values)
            {
                sqlite3_stmt* statement = nullptr;
                if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                    return nullptr;
                // SQLite counts parameters from 1, so values[0] becomes ?1. SQLITE_TRANSIENT makes
                // it copy the text, so the strings need not outlive this call.
                for (std::size_t at = 0; at < values.size(); ++at)
                    sqlite3_bind_text(statement, static_cast<int>(at + 1), values[at].c_str(), -1, SQLITE_TRANSIENT);
                return statement;
            }
            std::vector<Row> rows(char const* sql, std::vector<std::string> const& values)
            {
                std::vector<Row> out;
                auto* statement = prepare(sql, values);
                if (!statement)
                    return out;
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    Row row;
                    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                        // Null for an SQL NULL, and otherwise valid only until the next step or
                        // finalize, hence the copy into a string.
                        auto const* value = sqlite3_column_text(statement, column);
                        row.emplace_back(value ? reinterpret_cast<char const*>(value) : "");
                    }
                    out.push_back(std::move(row));
                }
                sqlite3_finalize(statement);
                return out;
            }
            bool run(char const* sql, std::vector<std::string> const& values)
            {
                auto* statement = prepare(sql, values);
                if (!statement)
                    return false;
                // The statements run here return no rows, so success is SQLITE_DONE at the first
                // step; a broken constraint or a lock that outlasts the busy timeout gives false.
                bool done = sqlite3_step(statement) == SQLITE_DONE;
                sqlite3_finalize(statement);
                return done;
            }

            std::mutex m_mutex; // guards m_db
            sqlite3* m_db { nullptr };
        };

        // The record as the API keeps it: what was sent, with the server's own fields over it.
        Json stored(Json record, std::string const& id, std::string const& account, std::int64_t created)
        {
            // Set on a copy of the body, after it, so these values win over whatever was sent
            // under the same keys.
            record["id"] = id;
            record["accountId"] = account;
            record["createdAt"] = created;
            record["updatedAt"] = now_seconds();
            record["crmEnabled"] = true;
            return record;
        }

        // One request under the widgets' paths; false for any other path.
        bool answer(Store& store, Widgets* widgets, httplib::Request const& request, httplib::Response& response)
        {
            std::string_view path = request.path;
            // The character after the base must be a slash, so "/v1/booking-widgets-old" is not
            // taken for a widget path. False leaves the response untouched.
            if (!path.starts_with(BASE) || (path.size() > BASE.size() && path[BASE.size()] != '/'))
                return false;
            auto rest = path.substr(BASE.size());
            // "/v1/booking-widgets/abc" gives rest "/abc" and id "abc". A lone trailing slash
            // gives an empty id with a rest that is not empty, which fits no case below and ends
            // in 404.
            std::string id = rest.empty() ? std::string() : std::string(rest.substr(1));
            auto const& method = request.method;

            auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token"))
                                                                  : std::nullopt;
            if (!identity) {
                refuse(response, 401, "unauthorized");
                return true;
            }
            auto const& caller = identity->id;
            if (request.body.size() > MAX_BODY_BYTES) {
                refuse(response, 413, "too_large");
                return true;
            }
            // An empty body becomes null and a malformed one a discarded value. Neither is an
            // object, so the identity check and widget_fault() refuse both.
            auto body = request.body.empty() ? Json() : Json::parse(request.body, nullptr, false);
            std::lock_guard lock(widgets->mutex());

            if (rest.empty() && method == "GET") {
                reply(response, 200, Json { { "widgets", widgets->of(caller) } });
                return true;
            }
            if (id == "identity" && method == "POST") {
                // A bad email is named "identity.bizEmail", while a body that is no object is
                // named plainly "identity".
                if (auto fault
                    = body.is_object() ? object_fault(body, identity_checks(), "identity.") : std::optional<std::string>("identity")) {
                    refuse_field(response, *fault);
                    return true;
                }
                // Counts the widgets whose write succeeded, 0 for an account without any. The sent
                // object replaces the old identity whole, so keys left out of it are gone
                // afterwards.
                int updated = 0;
                for (auto widget : widgets->of(caller)) {
                    widget["identity"] = body;
                    widget["updatedAt"] = now_seconds();
                    updated += widgets->put(caller, widget) ? 1 : 0;
                }
                reply(response, 200, Json { { "ok", true }, { "updated", updated } });
                return true;
            }
            bool create = rest.empty() && method == "POST";
            bool one = !id.empty() && id.find('/') == std::string::npos && (method == "PUT" || method == "DELETE");
            if (!create && !one) {
                refuse(response, 404, "not_found");
                return true;
            }
            std::optional<Json> existing;
            if (one) {
                existing = widgets->own(caller, id);
                // Comes before the record is checked, so a missing or foreign id answers 404
                // whatever the body holds.
                if (!existing) {
                    refuse(response, 404, "not_found");
                    return true;
                }
            }
            if (method == "DELETE") {
                reply(response, widgets->remove(caller, id) ? 200 : 500, Json { { "ok", true } });
                return true;
            }
            // The server's own fields come back with every record; sent again, they change nothing.
            if (body.is_object())
                for (auto const* key : { "id", "accountId", "createdAt", "updatedAt", "crmEnabled" })
                    body.erase(key);
            // Must follow the erasing above: the server's keys are not in the check table and
            // would be refused as unknown.
            if (auto fault = widget_fault(body)) {
                refuse_field(response, *fault);
                return true;
            }
            // An absent or null assignee needs no permission; widget_fault() has already ruled out
            // other types.
            if (body.contains("assigneeAccountId") && body["assigneeAccountId"].is_string()
                && !widgets->may_assign(caller, body["assigneeAccountId"].get<std::string>())) {
                refuse(response, 403, "assignee_not_allowed");
                return true;
            }
            // A replacement keeps the first createdAt, with 0 if the old record has none, and
            // takes the rest from the body, so fields left out of a PUT are dropped. Whenever
            // create is false here, existing has been set above.
            auto record = create ? stored(body, random_uuid(), caller, now_seconds())
                                 : stored(body, id, caller, existing->value("createdAt", std::int64_t { 0 }));
            if (!widgets->put(caller, record)) {
                refuse(response, 500, "store_failed");
                return true;
            }
            reply(response, create ? 201 : 200, record);
            return true;
        }

    } // namespace booking_widgets
} // namespace

PatternRoute install_booking(Store& store, std::filesystem::path const& folder)
{
    auto* widgets = new booking_widgets::Widgets(folder / "sync.db"); // lives as long as the server process
    // The store is captured by reference and must outlive the route. Copies of the route share the
    // one connection and its mutex.
    return [&store, widgets](httplib::Request const& request, httplib::Response& response) {
        return booking_widgets::answer(store, widgets, request, response);
    };
}

} // namespace tovelin::service
