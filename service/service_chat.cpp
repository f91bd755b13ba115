/*
 * Serves a small chat over HTTP, plus a mail-in address for each account, and keeps its state in
 * SQLite. A request goes through the handler that install_chat returns, is matched to a path, tied
 * to an account by its session token, and then run against one shared Chat object while that
 * object's mutex is held. Chat turns each operation into SQL through Db and builds the JSON
 * answers from the rows. Who may talk to whom comes from a second database with the team
 * memberships, which is only read here. Messages carry two numbers: seq counts within one
 * conversation and drives paging and read marks, while position counts over all conversations and
 * drives the updates feed.
 */
#include "service_chat.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
    using Row = std::vector<std::optional<std::string>>;

    // Longer messages are refused: the chat is for short texts, files go through the file store.
    constexpr std::size_t MAX_BODY_BYTES = 64 * 1024;
    // The number of messages in one answer of Chat::page. The query there asks for one row more,
    // to learn whether older messages remain.
    constexpr std::int64_t PAGE = 50;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }
    // The code becomes the whole body, for example {"error":"not_found"}. Callers inside void
    // functions write "return refuse(...)" to answer and stop in one step.
    void refuse(httplib::Response& response, int status, char const* code) { reply(response, status, Json { { "error", code } }); }

    // Wall clock time, which can jump when the system clock is set. The order of messages
    // therefore rests on seq and position, and these times are only stored and shown.
    std::int64_t now_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Gives two lowercase hex digits per byte, so random_hex(8) is 16 characters long. The
    // generator is shared by all threads and the standard does not promise that it may be called
    // concurrently, hence the lock.
    std::string random_hex(std::size_t bytes)
    {
        static std::mutex mutex;
        static std::random_device device;
        std::lock_guard lock(mutex);
        std::string out;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Two digits and the terminating zero; the mask below keeps the value within 0 to 255,
            // so it fits.
            char piece[3];
            std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned>(device() & 0xFF));
            out += piece;
        }
        return out;
    }

    // Decodes a single path segment: "a%2Fb" becomes "a/b". A "%" without two hex digits after it
    // is kept as it stands, so "50%" and "%zz" pass through unchanged, and "+" is not turned into
    // a space.
    std::string percent_decoded(std::string_view text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    }

    // The path's segments, each percent-decoded (ids may hold "/" encoded as %2F).
    std::vector<std::string> segments(std::string const& path)
    {
        // Splitting comes before decoding, so an encoded slash stays inside its segment. Empty
        // pieces are dropped, which makes "/v1//chat/" give just "v1" and "chat".
        std::vector<std::string> out;
        std::string_view rest = path;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto piece = rest.substr(0, slash);
            if (!piece.empty())
                out.push_back(percent_decoded(piece));
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        return out;
    }

    // Owns one SQLite connection and runs statements on it with bound values. Failures never
    // throw: they are printed to stderr when opening or preparing fails, and otherwise show as
    // false from run() or as missing rows from rows(). Copying is disabled because the destructor
    // closes the handle.
    class Db {
    public:
        Db(std::filesystem::path const& file, char const* schema)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // Waits up to five seconds for a lock held by another connection to the same file
            // before a statement fails as busy.
            sqlite3_busy_timeout(m_db, 5000);
            // The schema holds only "IF NOT EXISTS" statements, so it can run at each start.
            // Passing null leaves the tables of the file as they are.
            if (schema)
                sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr);
        }
        ~Db() { sqlite3_close(m_db); }
        Db(Db const&) = delete;
        Db& operator=(Db const&) = delete;

        // For statements that yield no rows. True means the statement ran to its end; a broken
        // constraint, a busy database or a statement that could not be prepared gives false. An
        // UPDATE that matches nothing, or an ignored INSERT, still counts as true.
        bool run(char const* sql, std::vector<Value> const& values)
        {
            auto* statement = prepare(sql, values);
            if (!statement)
                return false;
            bool done = sqlite3_step(statement) == SQLITE_DONE;
            sqlite3_finalize(statement);
            return done;
        }
        // Reads the whole result into memory and finalizes the statement before returning, so
        // callers may run further queries while looping over the rows. An error in the middle ends
        // the loop just as the last row does.
        std::vector<Row> rows(char const* sql, std::vector<Value> const& values)
        {
            std::vector<Row> out;
            auto* statement = prepare(sql, values);
            if (!statement)
                return out;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                Row row;
                // Every column comes back as text, integers as their decimal digits (see
                // number()), and SQL NULL as an empty optional. The type is asked first because
                // reading a column as text may convert it.
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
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
        std::int64_t last_id() { return sqlite3_last_insert_rowid(m_db); }

    private:
        // Returns a statement with its values bound, which the caller must finalize, or null after
        // printing the reason. values[0] belongs to ?1, values[1] to ?2 and so on, as SQLite
        // counts parameters from 1.
        sqlite3_stmt* prepare(char const* sql, std::vector<Value> const& values)
        {
            sqlite3_stmt* statement = nullptr;
            if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: %s\n", m_db ? sqlite3_errmsg(m_db) : "no database");
                return nullptr;
            }
            for (std::size_t i = 0; i < values.size(); ++i) {
                int at = static_cast<int>(i + 1);
                // SQLITE_TRANSIENT makes SQLite copy the text at once, so the statement does not
                // depend on how long the values vector lives.
                if (auto const* number = std::get_if<std::int64_t>(&values[i]))
                    sqlite3_bind_int64(statement, at, *number);
                else if (auto const* text = std::get_if<std::string>(&values[i]))
                    sqlite3_bind_text(statement, at, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(statement, at);
            }
            return statement;
        }
        sqlite3* m_db { nullptr };
    };

    // Turns a column read by Db::rows back into an integer, with NULL as 0. It is meant for
    // integer columns and counts, since std::stoll throws on text that does not start with a
    // number.
    std::int64_t number(std::optional<std::string> const& text) { return text ? std::stoll(*text) : 0; }

    // Holds the chat rules on top of the two databases. Its methods do not lock anything
    // themselves: the route functions take mutex() once and keep it for all the calls of a
    // request, so that a check and the write that depends on it are not split by another request.
    class Chat {
    public:
        // Opens both files in the given folder. The unique index on (sender, client_key) is what
        // lets one sender use a key once, and its WHERE clause leaves messages without a key out
        // of that rule. The second database gets no schema, because its memberships table is not
        // created here.
        Chat(Store& store, std::filesystem::path const& folder)
            : m_store(store)
            , m_chat(folder / "chat.db",
                  "CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT, workspace_id TEXT, "
                  "created_at INTEGER NOT NULL);"
                  "CREATE TABLE IF NOT EXISTS members (conversation_id TEXT NOT NULL, account TEXT NOT NULL, left_at INTEGER, "
                  "PRIMARY KEY (conversation_id, account));"
                  "CREATE TABLE IF NOT EXISTS messages (position INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
                  "conversation_id TEXT NOT NULL, seq INTEGER NOT NULL, sender TEXT NOT NULL, kind TEXT, body TEXT NOT NULL, "
                  "created_at INTEGER NOT NULL, edited_at INTEGER, deleted INTEGER NOT NULL DEFAULT 0, client_key TEXT);"
                  "CREATE UNIQUE INDEX IF NOT EXISTS idx_messages_key ON messages (sender, client_key) WHERE client_key IS NOT NULL;"
                  "CREATE TABLE IF NOT EXISTS reads (conversation_id TEXT NOT NULL, account TEXT NOT NULL, last_read_seq INTEGER NOT NULL, "
                  "PRIMARY KEY (conversation_id, account));"
                  "CREATE TABLE IF NOT EXISTS mail_addresses (account TEXT PRIMARY KEY, address TEXT NOT NULL, senders TEXT NOT NULL);")
            , m_teams(folder / "sync.db", nullptr)
        {
        }

        // Not recursive, so a method of this class must not lock it while a route function holds
        // it.
        std::mutex& mutex() { return m_mutex; }
        // How many of the next stored sends get no answer. It is atomic because the test route
        // sets it without taking the mutex.
        std::atomic<int>& stalls() { return m_stalls; }

        // Finds the account behind the X-Session-Token header. When it returns nothing, the 401
        // answer has already been written, so the route function only has to report the request as
        // handled.
        std::optional<Identity> caller(httplib::Request const& request, httplib::Response& response)
        {
            auto identity = request.has_header("X-Session-Token") ? m_store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
            if (!identity)
                refuse(response, 401, "unauthorized");
            return identity;
        }

        // --- Who may talk to whom: the team memberships ---

        std::vector<std::string> workspaces_of(std::string const& account)
        {
            std::vector<std::string> out;
            for (auto& row : m_teams.rows("SELECT DISTINCT workspace_id FROM memberships WHERE account = ?1 ORDER BY workspace_id", { account }))
                out.push_back(*row[0]);
            return out;
        }
        std::vector<std::string> accounts_of(std::string const& workspace)
        {
            std::vector<std::string> out;
            for (auto& row : m_teams.rows("SELECT DISTINCT account FROM memberships WHERE workspace_id = ?1 ORDER BY position", { workspace }))
                out.push_back(*row[0]);
            return out;
        }
        // The workspaces both accounts belong to, in the order of workspaces_of(one). An empty
        // answer means that the two are not contacts, which create and write_refusal use as their
        // test. It costs one query, plus one for each workspace of the first account.
        std::vector<std::string> shared_workspaces(std::string const& one, std::string const& other)
        {
            std::vector<std::string> out;
            for (auto const& workspace : workspaces_of(one)) {
                auto accounts = accounts_of(workspace);
                if (std::ranges::find(accounts, other) != accounts.end())
                    out.push_back(workspace);
            }
            return out;
        }

        // --- Conversations ---

        struct Conversation {
            // "team-" and the workspace id for a team conversation, otherwise "c-" and 16 random
            // hex digits.
            std::string id;
            // "team", "dm" or "group"; it decides where the members come from and which actions
            // are allowed.
            std::string kind;
            // Empty until a group is renamed; no other kind can be given a title.
            std::optional<std::string> title;
            // Set for team conversations only, whose members are looked up through it.
            std::optional<std::string> workspace;
        };

        std::optional<Conversation> conversation(std::string const& id)
        {
            auto found = m_chat.rows("SELECT id, kind, title, workspace_id FROM conversations WHERE id = ?1", { id });
            if (found.empty())
                return std::nullopt;
            return Conversation { *found[0][0], *found[0][1], found[0][2], found[0][3] };
        }
        // Current members only. A team conversation has no rows in the members table: its members
        // are whoever belongs to the workspace now, so joining or leaving the team takes effect at
        // once. For the other kinds the rows come in the order they were first added, with the
        // creator first; someone who left and came back keeps the old place.
        std::vector<std::string> member_ids(Conversation const& conversation)
        {
            if (conversation.kind == "team")
                return conversation.workspace ? accounts_of(*conversation.workspace) : std::vector<std::string> {};
            std::vector<std::string> out;
            for (auto& row : m_chat.rows("SELECT account FROM members WHERE conversation_id = ?1 AND left_at IS NULL ORDER BY rowid", { conversation.id }))
                out.push_back(*row[0]);
            return out;
        }
        bool is_member(Conversation const& conversation, std::string const& account)
        {
            auto ids = member_ids(conversation);
            return std::ranges::find(ids, account) != ids.end();
        }
        // The team conversation of every workspace the account belongs to exists.
        void ensure_team_conversations(std::string const& account)
        {
            // The id is derived from the workspace, for example "team-w1" for "w1", so the primary
            // key together with OR IGNORE makes repeated calls harmless and keeps one team
            // conversation per workspace.
            for (auto const& workspace : workspaces_of(account))
                m_chat.run("INSERT OR IGNORE INTO conversations (id, kind, title, workspace_id, created_at) VALUES (?1, 'team', NULL, ?2, ?3)",
                    { "team-" + workspace, workspace, now_ms() });
        }
        // Creates missing team conversations first, so a plain read may write to the database. It
        // then walks through all conversations, oldest first, and keeps those the account is now a
        // member of, at the cost of a membership lookup for each.
        std::vector<Conversation> conversations_of(std::string const& account)
        {
            ensure_team_conversations(account);
            std::vector<Conversation> out;
            for (auto& row : m_chat.rows("SELECT id, kind, title, workspace_id FROM conversations ORDER BY created_at, id", {})) {
                Conversation conversation { *row[0], *row[1], row[2], row[3] };
                if (is_member(conversation, account))
                    out.push_back(std::move(conversation));
            }
            return out;
        }

        // Expects exactly the nine columns in the order listed below, as it reads them by index; a
        // query that feeds it must change together with it. A deleted message keeps its place and
        // its id but is shown with an empty body, and NULL in kind or edited_at becomes JSON null.
        Json message_json(Row const& row)
        {
            // id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id
            bool deleted = number(row[7]) != 0;
            return Json { { "id", *row[0] }, { "conversationId", *row[8] }, { "seq", number(row[1]) }, { "senderId", *row[2] },
                { "kind", row[3] ? Json(*row[3]) : Json(nullptr) }, { "body", deleted ? std::string() : *row[4] }, { "createdAt", number(row[5]) },
                { "editedAt", row[6] ? Json(number(row[6])) : Json(nullptr) }, { "deleted", deleted } };
        }
        static constexpr char const* MESSAGE_COLUMNS = "id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id";

        // Describes the conversation as one account sees it, since the unread count depends on the
        // reader; the rest is the same for everybody.
        Json conversation_json(Conversation const& conversation, std::string const& account)
        {
            auto last = m_chat.rows("SELECT id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages "
                                    "WHERE conversation_id = ?1 ORDER BY seq DESC LIMIT 1",
                { conversation.id });
            auto read = m_chat.rows("SELECT last_read_seq FROM reads WHERE conversation_id = ?1 AND account = ?2", { conversation.id, account });
            std::int64_t read_seq = read.empty() ? 0 : number(read[0][0]);
            // Own messages and deleted ones do not count. With last_read_seq 3 and messages 4
            // (own), 5 (from another) and 6 (deleted), the answer is 1. An account without a read
            // mark starts from 0, so every remaining message from others is unread.
            auto unread = m_chat.rows("SELECT count(*) FROM messages WHERE conversation_id = ?1 AND seq > ?2 AND sender <> ?3 AND deleted = 0",
                { conversation.id, read_seq, account });
            // Both stay null in a conversation without messages. If the newest message is deleted,
            // it is still the one reported, with an empty body and the deleted flag, instead of
            // the one before it.
            Json last_message = nullptr;
            Json last_at = nullptr;
            if (!last.empty()) {
                auto message = message_json(last[0]);
                last_message = Json { { "body", message["body"] }, { "deleted", message["deleted"] } };
                last_at = message["createdAt"];
            }
            return Json { { "id", conversation.id }, { "kind", conversation.kind }, { "title", conversation.title ? Json(*conversation.title) : Json(nullptr) },
                { "workspaceId", conversation.workspace ? Json(*conversation.workspace) : Json(nullptr) }, { "memberIds", member_ids(conversation) },
                { "lastMessage", last_message }, { "lastMsgAt", last_at }, { "unread", unread.empty() ? 0 : number(unread[0][0]) } };
        }

        // Lists current contacts first and former ones after them, each group sorted by account id
        // through the map and the set. Someone met in several conversations, or in several
        // workspaces, appears once.
        Json contacts_of(std::string const& account)
        {
            std::map<std::string, std::vector<std::string>> shared;
            // This map must be complete before the search for former contacts below, which leaves
            // out whoever is in it.
            for (auto const& workspace : workspaces_of(account))
                for (auto const& other : accounts_of(workspace))
                    if (other != account)
                        shared[other].push_back(workspace);
            // People met in a conversation who share no workspace any more are former contacts.
            std::set<std::string> former;
            for (auto const& conversation : conversations_of(account))
                for (auto& row : m_chat.rows("SELECT account FROM members WHERE conversation_id = ?1", { conversation.id }))
                    if (*row[0] != account && !shared.contains(*row[0]))
                        former.insert(*row[0]);
            auto out = Json::array();
            // An account the store no longer knows is still listed, with an empty name and email,
            // so that ids in old messages can be matched to a contact.
            auto add = [&](std::string const& id, std::vector<std::string> const& workspaces, bool is_former) {
                auto identity = m_store.identity_by_id(id);
                out.push_back(Json { { "accountId", id }, { "name", identity ? identity->display_name : std::string() },
                    { "email", identity ? identity->email : std::string() }, { "avatar", nullptr }, { "former", is_former },
                    { "sharedWorkspaceIds", workspaces } });
            };
            for (auto const& [id, workspaces] : shared)
                add(id, workspaces, false);
            for (auto const& id : former)
                add(id, {}, true);
            return Json { { "contacts", out } };
        }

        // Starts a conversation and answers its id. A "dm" names one otherAccountId, a "group" a
        // list of accountIds; any other shape is refused. A team conversation cannot be made this
        // way, as ensure_team_conversations creates those.
        void create(Identity const& who, Json const& body, httplib::Response& response)
        {
            if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string())
                return refuse(response, 400, "invalid_body");
            auto kind = body["kind"].get<std::string>();
            std::vector<std::string> others;
            if (kind == "dm" && body.contains("otherAccountId") && body["otherAccountId"].is_string()) {
                others.push_back(body["otherAccountId"].get<std::string>());
            } else if (kind == "group" && body.contains("accountIds") && body["accountIds"].is_array()) {
                // The caller and repeated ids are left out and entries that are not strings are
                // skipped: for caller "a", the list ["a", "b", "b", 7] leaves just "b".
                for (auto const& id : body["accountIds"])
                    if (id.is_string() && id.get<std::string>() != who.id && std::ranges::find(others, id.get<std::string>()) == others.end())
                        others.push_back(id.get<std::string>());
            } else {
                return refuse(response, 400, "invalid_body");
            }
            // Catches a group that held nobody but the caller, and a direct conversation with
            // oneself.
            if (others.empty() || (kind == "dm" && others[0] == who.id))
                return refuse(response, 400, "invalid_body");
            // All of them are checked before anything is written, so one person without a shared
            // workspace refuses the whole request.
            for (auto const& other : others)
                if (shared_workspaces(who.id, other).empty())
                    return refuse(response, 403, "not_a_contact");
            if (kind == "dm") {
                // There is one direct conversation per pair, whoever started it. The join does not
                // look at left_at, so a conversation that was left is found as well, with its old
                // messages.
                auto existing = m_chat.rows("SELECT c.id FROM conversations c JOIN members a ON a.conversation_id = c.id AND a.account = ?1 "
                                            "JOIN members b ON b.conversation_id = c.id AND b.account = ?2 WHERE c.kind = 'dm' LIMIT 1",
                    { who.id, others[0] });
                if (!existing.empty()) {
                    // Brings back both sides, not only the caller, because a direct conversation
                    // needs the two of them as members again.
                    m_chat.run("UPDATE members SET left_at = NULL WHERE conversation_id = ?1", { *existing[0][0] });
                    return reply(response, 200, Json { { "id", *existing[0][0] } });
                }
            }
            auto id = "c-" + random_hex(8);
            m_chat.run("INSERT INTO conversations (id, kind, title, workspace_id, created_at) VALUES (?1, ?2, NULL, NULL, ?3)", { id, kind, now_ms() });
            // The creator goes in first, which puts them first in member_ids, as that sorts by
            // rowid.
            m_chat.run("INSERT INTO members (conversation_id, account) VALUES (?1, ?2)", { id, who.id });
            for (auto const& other : others)
                m_chat.run("INSERT INTO members (conversation_id, account) VALUES (?1, ?2)", { id, other });
            reply(response, 200, Json { { "id", id } });
        }

        // May the account write into the conversation? An answer of none means yes.
        char const* write_refusal(Conversation const& conversation, std::string const& account)
        {
            if (!is_member(conversation, account))
                return "no_access";
            // In a direct conversation membership is not enough: the two must still share a
            // workspace. Once they do not, the old messages stay readable but new ones are
            // refused. Groups and teams need membership alone.
            if (conversation.kind == "dm")
                for (auto const& other : member_ids(conversation))
                    if (other != account && shared_workspaces(account, other).empty())
                        return "not_a_contact";
            return nullptr;
        }

        // Finds the message an earlier send stored under the same key. Keys are separate for each
        // sender, so two accounts may use the same one, but a sender's key counts across all
        // conversations.
        std::optional<Json> stored_by_key(std::string const& sender, std::string const& key)
        {
            auto found = m_chat.rows("SELECT id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages "
                                     "WHERE sender = ?1 AND client_key = ?2",
                { sender, key });
            if (found.empty())
                return std::nullopt;
            return message_json(found[0]);
        }

        // Stores the message; answers it, or why not (status, code).
        std::variant<Json, std::pair<int, char const*>> send(Identity const& who, Conversation const& conversation, Json const& body,
                                                             std::optional<std::string> const& key)
        {
            // This comes before every check, so a repeated send gets the message it stored the
            // first time even if the sender has since left the conversation. The answer shows the
            // message as it is now, with later edits.
            if (key && !key->empty())
                if (auto stored = stored_by_key(who.id, *key))
                    return *stored;
            if (auto const* refusal = write_refusal(conversation, who.id))
                return std::pair { 403, refusal };
            if (!body.is_object() || !body.contains("body") || !body["body"].is_string() || !body.contains("kind")
                || !(body["kind"].is_null() || body["kind"].is_string()))
                return std::pair { 400, "invalid_body" };
            // The limit counts bytes of UTF-8, not characters: 65536 bytes are accepted and 65537
            // refused.
            auto text = body["body"].get<std::string>();
            if (text.size() > MAX_BODY_BYTES)
                return std::pair { 413, "invalid_body" };
            // The first message gets 1, and after 1 to 4 the next gets 5. Deleting keeps the row,
            // so a number is not given out twice. Reading the maximum and inserting are two
            // statements, so the mutex must be held across both, or two senders could get the same
            // seq.
            auto next = m_chat.rows("SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE conversation_id = ?1", { conversation.id });
            auto seq = number(next[0][0]);
            auto id = "m-" + random_hex(8);
            Value kind = body["kind"].is_string() ? Value(body["kind"].get<std::string>()) : Value(nullptr);
            // An empty key is stored as NULL, like a missing one. Stored as text it would fall
            // under the unique index, and the sender's second message with an empty key would be
            // rejected.
            Value client_key = key && !key->empty() ? Value(*key) : Value(nullptr);
            m_chat.run("INSERT INTO messages (id, conversation_id, seq, sender, kind, body, created_at, client_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                { id, conversation.id, seq, who.id, kind, text, now_ms(), client_key });
            // Sending also moves the sender's own read mark to the new message, so everything
            // before it counts as read. MAX keeps the mark from ever moving back.
            m_chat.run("INSERT INTO reads (conversation_id, account, last_read_seq) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(conversation_id, account) DO UPDATE SET last_read_seq = MAX(last_read_seq, excluded.last_read_seq)",
                { conversation.id, who.id, seq });
            return *stored_by_key_or_id(id);
        }
        // Looks up by message id alone. Reading the row back gives send the same JSON form that
        // the other routes return.
        std::optional<Json> stored_by_key_or_id(std::string const& id)
        {
            auto found = m_chat.rows("SELECT id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages WHERE id = ?1", { id });
            if (found.empty())
                return std::nullopt;
            return message_json(found[0]);
        }

        // One page of messages, oldest first, with a seq below the given one, or the newest page
        // if none is given. To go further back, the client passes the seq of the first message it
        // got.
        Json page(Conversation const& conversation, std::optional<std::int64_t> before)
        {
            auto found = m_chat.rows("SELECT id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages "
                                     "WHERE conversation_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3",
                { conversation.id, before.value_or(INT64_MAX), PAGE + 1 });
            // With messages 1 to 120 and no bound, the query gives the 51 rows 120 to 70. Row 70
            // only proves that there is more and is dropped, so 71 to 120 go out. The next request
            // with 71 gives 21 to 70, and the one with 21 gives 1 to 20 without hasMore.
            bool more = static_cast<std::int64_t>(found.size()) > PAGE;
            if (more)
                found.pop_back();
            auto messages = Json::array();
            // The query had to sort downwards to get the newest rows, so they are walked backwards
            // to send them in reading order.
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                messages.push_back(message_json(*it));
            return Json { { "messages", messages }, { "hasMore", more } };
        }

        // Gives the messages after a position in all the account's conversations, for a client
        // that polls. The client passes the returned cursor as the next "since", and asks again at
        // once while hasMore is set. The limit must be at least 1, as with 0 the cursor would not
        // move; the route makes sure of that.
        Json updates(std::string const& account, std::int64_t since, std::int64_t limit)
        {
            std::set<std::string> mine;
            for (auto const& conversation : conversations_of(account))
                mine.insert(conversation.id);
            auto messages = Json::array();
            std::int64_t cursor = since;
            bool more = false;
            for (auto& row : m_chat.rows("SELECT position, id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages "
                                         "WHERE position > ?1 ORDER BY position",
                     { since })) {
                if (!mine.contains(*row[9]))
                    continue;
                // Seeing one more message than fits is what sets hasMore. With limit 2, since 10
                // and own messages at 11, 14 and 17, the answer holds 11 and 14 with cursor 14, so
                // the next request starts with 17.
                if (static_cast<std::int64_t>(messages.size()) >= limit) {
                    more = true;
                    break;
                }
                cursor = number(row[0]);
                // Drops the leading position column, so that the rest has the layout message_json
                // expects.
                messages.push_back(message_json(Row(row.begin() + 1, row.end())));
            }
            // The cursor also passes messages of other conversations, so they are not read again.
            if (!more) {
                auto last = m_chat.rows("SELECT COALESCE(MAX(position), 0) FROM messages", {});
                // If the last own message is at 14 and others wrote up to 20, the cursor becomes
                // 20. Taking the larger value keeps it from falling below the "since" that was
                // passed in.
                cursor = std::max(cursor, number(last[0][0]));
            }
            return Json { { "messages", messages }, { "cursor", cursor }, { "hasMore", more } };
        }

        // Finds messages that contain the query anywhere in the body, newest first. The text is
        // matched literally, so "%" and "_" have no special meaning, and SQLite's built-in lower()
        // folds only ASCII letters. LIMIT counts matches in all conversations; those the account
        // is not in are then skipped, and at most 50 go out. An empty query finds nothing.
        Json search(std::string const& account, std::string const& query)
        {
            std::set<std::string> mine;
            for (auto const& conversation : conversations_of(account))
                mine.insert(conversation.id);
            auto messages = Json::array();
            if (query.empty())
                return Json { { "messages", messages } };
            for (auto& row : m_chat.rows("SELECT id, seq, sender, kind, body, created_at, edited_at, deleted, conversation_id FROM messages "
                                         "WHERE deleted = 0 AND instr(lower(body), lower(?1)) > 0 ORDER BY position DESC LIMIT 200",
                     { query })) {
                if (!mine.contains(*row[8]))
                    continue;
                auto message = message_json(row);
                messages.push_back(Json { { "id", message["id"] }, { "conversationId", message["conversationId"] }, { "senderId", message["senderId"] },
                    { "createdAt", message["createdAt"] }, { "body", message["body"] } });
                if (messages.size() >= 50)
                    break;
            }
            return Json { { "messages", messages } };
        }

        // Changes or deletes a message, which only its sender may do. If the body asks for both,
        // the deletion wins. A body that asks for neither is answered with ok and changes nothing.
        void edit(Identity const& who, std::string const& id, Json const& body, httplib::Response& response)
        {
            auto found = m_chat.rows("SELECT sender, conversation_id, deleted FROM messages WHERE id = ?1", { id });
            if (found.empty())
                return refuse(response, 404, "not_found");
            if (*found[0][0] != who.id)
                return refuse(response, 403, "no_access");
            if (!body.is_object())
                return refuse(response, 400, "invalid_body");
            if (body.contains("delete") && body["delete"].is_boolean() && body["delete"].get<bool>()) {
                // The row stays, without its text, so seq and position keep their order and
                // clients can show that a message was removed.
                m_chat.run("UPDATE messages SET deleted = 1, body = '' WHERE id = ?1", { id });
            } else if (body.contains("body") && body["body"].is_string()) {
                if (body["body"].get<std::string>().size() > MAX_BODY_BYTES)
                    return refuse(response, 413, "invalid_body");
                // A deleted message does not match, so its text cannot be brought back by an edit;
                // the answer is ok all the same.
                m_chat.run("UPDATE messages SET body = ?2, edited_at = ?3 WHERE id = ?1 AND deleted = 0", { id, body["body"].get<std::string>(), now_ms() });
            }
            reply(response, 200, Json { { "ok", true } });
        }

        // --- Mail-in address ---

        Json address_of(std::string const& account)
        {
            auto found = m_chat.rows("SELECT address, senders FROM mail_addresses WHERE account = ?1", { account });
            if (found.empty()) {
                m_chat.run("INSERT OR IGNORE INTO mail_addresses (account, address, senders) VALUES (?1, ?2, '[]')",
                    { account, "in-" + account + "@in.tovelin.test" });
                found = m_chat.rows("SELECT address, senders FROM mail_addresses WHERE account = ?1", { account });
            }
            return Json { { "address", *found[0][0] }, { "senders", Json::parse(*found[0][1], nullptr, false) } };
        }
        // Replaces the address with a random one of 12 hex digits and keeps the senders. The first
        // call to address_of makes sure there is a row, as the UPDATE would otherwise match
        // nothing.
        Json rotate(std::string const& account)
        {
            (void)address_of(account);
            m_chat.run("UPDATE mail_addresses SET address = ?2 WHERE account = ?1", { account, "in-" + random_hex(6) + "@in.tovelin.test" });
            return address_of(account);
        }
        // Replaces the whole list instead of adding to it. The route has already checked that it
        // is an array of strings.
        Json set_senders(std::string const& account, Json const& senders)
        {
            (void)address_of(account);
            m_chat.run("UPDATE mail_addresses SET senders = ?2 WHERE account = ?1", { account, senders.dump() });
            return address_of(account);
        }

        // Moves the account's read mark forward. Marks may arrive out of order from several
        // devices: after 7, a late 5 leaves the mark at 7.
        void read_mark(std::string const& conversation, std::string const& account, std::int64_t seq)
        {
            m_chat.run("INSERT INTO reads (conversation_id, account, last_read_seq) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(conversation_id, account) DO UPDATE SET last_read_seq = MAX(last_read_seq, excluded.last_read_seq)",
                { conversation, account, seq });
        }
        // How far each current member has read, with 0 for someone who has no mark yet. Members
        // who left are not listed, though their mark stays in the table.
        Json receipts(Conversation const& conversation)
        {
            auto out = Json::array();
            for (auto const& account : member_ids(conversation)) {
                auto found = m_chat.rows("SELECT last_read_seq FROM reads WHERE conversation_id = ?1 AND account = ?2", { conversation.id, account });
                out.push_back(Json { { "accountId", account }, { "lastReadSeq", found.empty() ? 0 : number(found[0][0]) } });
            }
            return Json { { "receipts", out } };
        }

        // Only stamps the row. Keeping it lets create find a direct conversation again and lets
        // contacts_of list the person as a former contact.
        void leave(Conversation const& conversation, std::string const& account)
        {
            m_chat.run("UPDATE members SET left_at = ?3 WHERE conversation_id = ?1 AND account = ?2", { conversation.id, account, now_ms() });
        }
        // Someone who left is brought back by clearing left_at, and for a present member nothing
        // changes, so adding the same account twice is harmless.
        void add_members(Conversation const& conversation, std::vector<std::string> const& accounts)
        {
            for (auto const& account : accounts)
                m_chat.run("INSERT INTO members (conversation_id, account) VALUES (?1, ?2) ON CONFLICT(conversation_id, account) DO UPDATE SET left_at = NULL",
                    { conversation.id, account });
        }
        void rename(Conversation const& conversation, std::string const& title)
        {
            m_chat.run("UPDATE conversations SET title = ?2 WHERE id = ?1", { conversation.id, title });
        }

    private:
        // Borrowed, so the store must outlive this object.
        Store& m_store;
        std::mutex m_mutex;
        std::atomic<int> m_stalls { 0 };
        // Conversations, members, messages, read marks and mail-in addresses.
        Db m_chat;
        // The team memberships, which this class only reads.
        Db m_teams;
    };

    // Reads a query parameter as a whole number. Missing, empty, too large and partly numeric
    // values such as "12x" all give nothing, so the caller's default applies instead of an error.
    std::optional<std::int64_t> integer_param(httplib::Request const& request, char const* name)
    {
        if (!request.has_param(name))
            return std::nullopt;
        try {
            std::size_t used = 0;
            auto text = request.get_param_value(name);
            auto value = std::stoll(text, &used);
            // std::stoll stops at the first character that does not fit: for "12x" it uses 2 of 3
            // characters, which is how trailing text is noticed.
            if (used != text.size())
                return std::nullopt;
            return value;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Routes everything below /v1/chat. False means that the path is not one of these and another
    // handler may try; from then on it returns true, also for refusals, because the answer has
    // been written.
    bool answer_chat(Chat& chat, httplib::Request const& request, httplib::Response& response)
    {
        // The raw target: a decoded path would split an id holding an encoded "/".
        auto parts = segments(request.target.substr(0, request.target.find('?')));
        if (parts.size() < 3 || parts[0] != "v1" || parts[1] != "chat")
            return false;
        auto const& method = request.method;
        auto who = chat.caller(request, response);
        if (!who)
            return true;
        // With exceptions turned off, a broken or empty body becomes a discarded value. It is not
        // an object, so the checks for is_object() answer 400, while routes that take no body
        // ignore it.
        auto body = Json::parse(request.body, nullptr, false);
        // Held until the request is done, so all the Chat calls below see one state. It is a
        // unique_lock because the stall further down has to release it early.
        std::unique_lock lock(chat.mutex());
        auto const& what = parts[2];
        if (parts.size() == 3 && method == "GET" && what == "updates") {
            // A missing or unreadable limit becomes 500, 0 becomes 1 and 9999 becomes 500.
            auto limit = std::clamp<std::int64_t>(integer_param(request, "limit").value_or(500), 1, 500);
            reply(response, 200, chat.updates(who->id, integer_param(request, "since").value_or(0), limit));
        } else if (parts.size() == 3 && method == "GET" && what == "contacts") {
            reply(response, 200, chat.contacts_of(who->id));
        } else if (parts.size() == 3 && method == "GET" && what == "search") {
            reply(response, 200, chat.search(who->id, request.has_param("q") ? request.get_param_value("q") : std::string()));
        } else if (parts.size() == 3 && what == "conversations" && method == "GET") {
            auto list = Json::array();
            for (auto const& conversation : chat.conversations_of(who->id))
                list.push_back(chat.conversation_json(conversation, who->id));
            reply(response, 200, Json { { "conversations", list } });
        } else if (parts.size() == 3 && what == "conversations" && method == "POST") {
            chat.create(*who, body, response);
        } else if (parts.size() == 4 && what == "messages" && method == "PATCH") {
            chat.edit(*who, parts[3], body, response);
        } else if (parts.size() >= 4 && what == "conversations") {
            auto conversation = chat.conversation(parts[3]);
            if (!conversation) {
                refuse(response, 404, "not_found");
                return true;
            }
            // Empty when the path ends at the conversation id, which is the form for renaming.
            std::string action = parts.size() >= 5 ? parts[4] : std::string();
            bool member = chat.is_member(*conversation, who->id);
            // Placed before the membership check on purpose of order: send tests membership
            // itself, but only after looking for the key, so a repeated send is still answered for
            // someone who has left in the meantime.
            if (action == "messages" && method == "POST") {
                std::optional<std::string> key;
                if (request.has_header("Idempotency-Key"))
                    key = request.get_header_value("Idempotency-Key");
                auto outcome = chat.send(*who, *conversation, body, key);
                // Only a send that succeeded uses up a stall. A repeat with the same key counts
                // too: with two stalls, the first send and its first repeat go unanswered, and the
                // next repeat gets the stored message.
                if (auto const* refused = std::get_if<std::pair<int, char const*>>(&outcome)) {
                    refuse(response, refused->first, refused->second);
                } else if (chat.stalls().load() > 0) {
                    // Stored, then the server goes quiet: the sender never learns it arrived.
                    --chat.stalls();
                    // Without this, the sleeping request would block every other chat request for
                    // ten minutes.
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::minutes(10));
                } else {
                    reply(response, 200, Json { { "message", std::get<Json>(outcome) } });
                }
            } else if (!member) {
                refuse(response, 403, "no_access");
            } else if (action.empty() && method == "PATCH") {
                if (!body.is_object() || !body.contains("title") || !body["title"].is_string() || conversation->kind != "group")
                    refuse(response, 400, "invalid_body");
                else {
                    chat.rename(*conversation, body["title"].get<std::string>());
                    // Read again because the copy from above still has the old title.
                    reply(response, 200, chat.conversation_json(*chat.conversation(parts[3]), who->id));
                }
            } else if (action == "messages" && method == "GET") {
                reply(response, 200, chat.page(*conversation, integer_param(request, "beforeSeq")));
            } else if (action == "read" && method == "POST") {
                if (!body.is_object() || !body.contains("seq") || !body["seq"].is_number_integer())
                    refuse(response, 400, "invalid_body");
                else {
                    chat.read_mark(conversation->id, who->id, body["seq"].get<std::int64_t>());
                    reply(response, 200, Json { { "ok", true } });
                }
            } else if (action == "receipts" && method == "GET") {
                reply(response, 200, chat.receipts(*conversation));
            } else if (action == "leave" && method == "POST" && conversation->kind != "team") {
                // A team conversation does not get here and is answered with not_found, since its
                // members follow from the workspace and there is no row to mark.
                chat.leave(*conversation, who->id);
                reply(response, 200, Json { { "ok", true } });
            } else if (action == "members" && method == "POST" && conversation->kind == "group") {
                if (!body.is_object() || !body.contains("accountIds") || !body["accountIds"].is_array())
                    refuse(response, 400, "invalid_body");
                else {
                    std::vector<std::string> accounts;
                    for (auto const& id : body["accountIds"])
                        if (id.is_string())
                            accounts.push_back(id.get<std::string>());
                    chat.add_members(*conversation, accounts);
                    // The copy from above will do, as conversation_json looks up the members
                    // afresh.
                    reply(response, 200, chat.conversation_json(*conversation, who->id));
                }
            } else {
                refuse(response, 404, "not_found");
            }
        } else {
            refuse(response, 404, "not_found");
        }
        return true;
    }

    // Handles the three mail-in address paths in the same way as answer_chat: false for a foreign
    // path, true once an answer is written. The path is compared before the session is checked, so
    // a request meant for another handler does not get a 401 here.
    bool answer_mail_address(Chat& chat, httplib::Request const& request, httplib::Response& response)
    {
        auto const& path = request.path;
        if (path != "/v1/mail/address" && path != "/v1/mail/address/rotate" && path != "/v1/mail/address/senders")
            return false;
        auto who = chat.caller(request, response);
        if (!who)
            return true;
        std::lock_guard lock(chat.mutex());
        if (path == "/v1/mail/address" && request.method == "GET") {
            reply(response, 200, chat.address_of(who->id));
        } else if (path == "/v1/mail/address/rotate" && request.method == "POST") {
            reply(response, 200, chat.rotate(who->id));
        } else if (path == "/v1/mail/address/senders" && request.method == "POST") {
            auto body = Json::parse(request.body, nullptr, false);
            // An empty array passes the test, which is how a client clears its list. A single
            // entry that is not a string refuses the whole request and leaves the old list in
            // place.
            if (!body.is_object() || !body.contains("senders") || !body["senders"].is_array()
                || !std::ranges::all_of(body["senders"], [](Json const& sender) { return sender.is_string(); }))
                refuse(response, 400, "senders must be a list of addresses");
            else
                reply(response, 200, chat.set_senders(who->id, body["senders"]));
        } else {
            refuse(response, 404, "not_found");
        }
        return true;
    }

} // namespace

// Opens the databases and returns the handler for the chat and mail-in paths. The stall route
// answers only when test_mode is set; otherwise its path falls through like any unknown one. The
// handler holds just a pointer, so copies of it share one Chat with its mutex and stall counter.
PatternRoute install_chat(Store& store, std::filesystem::path const& folder, bool test_mode)
{
    // Lives as long as the server process.
    auto* chat = new Chat(store, folder);
    return [chat, test_mode](httplib::Request const& request, httplib::Response& response) {
        if (test_mode && request.path == "/__test/chat-stall" && request.method == "POST") {
            auto body = Json::parse(request.body, nullptr, false);
            // Sets the number instead of adding to it: a count of 3 stalls the next three stored
            // sends, 0 ends the stalling, and a missing or non-integer count means 1.
            chat->stalls().store(body.is_object() && body.contains("count") && body["count"].is_number_integer() ? body["count"].get<int>() : 1);
            reply(response, 200, Json::object());
            return true;
        }
        // The second function runs only if the first did not know the path. If both return false,
        // nothing has been written to the response.
        return answer_mail_address(*chat, request, response) || answer_chat(*chat, request, response);
    };
}

} // namespace tovelin::service
