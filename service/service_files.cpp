/*
 * Serves the files API and the transfer of file content. The records live in one JSON map in
 * memory, backed by a SQLite table. An API request passes the session check, gets its workspace
 * and then a store owner from FileAccess, and is routed by api, which hands requests on a single
 * item to item_action. A change is made on a copy, written to the table and only then put in the
 * map. Content travels separately: the API gives out ticket URLs, and storage accepts or sends the
 * bytes for them. One mutex covers records and tickets.
 */
#include "service_files.h"
#include "service_file_access.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <variant>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;
    namespace fs = std::filesystem;

    // 10 GiB, or 10,737,418,240 bytes, sent as "cap" in the usage reply. The ull suffix makes the
    // shift 64 bits wide; the result does not fit in a 32-bit int.
    constexpr std::uint64_t CAP = 10ull << 30;
    // One hour, 3,600,000 ms, counted from the moment a lock is taken or taken again.
    constexpr std::int64_t LOCK_MS = 60 * 60 * 1000;

    // Wall clock time since the Unix epoch, because these values are stored and must still compare
    // correctly after a restart, which a steady clock does not promise.
    std::int64_t now_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Splits the value into whole seconds for the calendar part and a remainder for the fraction:
    // 1500 gives 1 second and 500 ms, so "1970-01-01T00:00:01.500Z". tm_year counts from 1900 and
    // tm_mon from 0, hence the additions. gmtime_r fills the caller's own struct, so threads share
    // no buffer.
    std::string iso(std::int64_t ms)
    {
        auto seconds = static_cast<std::time_t>(ms / 1000);
        std::tm utc {};
        gmtime_r(&seconds, &utc);
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                           utc.tm_sec, ms % 1000);
    }

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // A name a person can see in any listing: not empty, at most 255 bytes, no folder separator,
    // no control character, not "." or "..".
    bool valid_name(Json const& value)
    {
        if (!value.is_string())
            return false;
        // The length is in bytes, not characters: 128 letters of two bytes each make 256 and are
        // refused.
        auto name = value.get<std::string>();
        if (name.empty() || name.size() > 255 || name == "." || name == "..")
            return false;
        for (char c : name) {
            // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would
            // fall below 0x20; the cast keeps such names valid.
            if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        return true;
    }

    // What a /storage/ URL permits. The token itself is the key in m_tickets; put tells an upload
    // from a download.
    struct Ticket {
        std::string file_id;
        bool put { false };
        std::int64_t expires_ms { 0 };
    };

    // The file index: one row per file or folder, its record as JSON, in the stand-in's own
    // database. Each change writes the rows it touched, so an upload costs one small write
    // whatever the number of files.
    class Index {
    public:
        // Any failure here leaves m_db null. ready() then reports false, and FileStore answers its
        // requests with 503 instead of working without a table.
        explicit Index(fs::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                // The message belongs to the handle, so it is printed before the handle is closed.
                std::fprintf(stderr, "tovelin-service: cannot open %s: %s\n", file.c_str(), sqlite3_errmsg(m_db));
                sqlite3_close(m_db);
                m_db = nullptr;
                return;
            }
            // Waits up to five seconds for a lock held by another connection before a statement
            // fails as busy.
            sqlite3_busy_timeout(m_db, 5000);
            // In WAL mode with synchronous NORMAL, commits need fewer disk syncs; a power cut may
            // lose the latest commits but does not corrupt the database.
            if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS cfm_nodes (id TEXT PRIMARY KEY, record TEXT NOT NULL);")) {
                sqlite3_close(m_db);
                m_db = nullptr;
            }
        }
        ~Index() { sqlite3_close(m_db); }
        Index(Index const&) = delete;
        Index& operator=(Index const&) = delete;

        [[nodiscard]] bool ready() const { return m_db != nullptr; }

        // Runs one or more statements that return no rows anyone needs; also used for BEGIN,
        // COMMIT and ROLLBACK. The error text is allocated by SQLite and must be released with
        // sqlite3_free, which accepts null. It stays null when there is no database.
        [[nodiscard]] bool exec(char const* sql)
        {
            char* error = nullptr;
            if (m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
                return true;
            std::fprintf(stderr, "tovelin-service: file index: %s\n", error ? error : "no database");
            sqlite3_free(error);
            return false;
        }

        // Every stored record, keyed by id.
        [[nodiscard]] Json load()
        {
            Json nodes = Json::object();
            sqlite3_stmt* statement = nullptr;
            if (!m_db || sqlite3_prepare_v2(m_db, "SELECT id, record FROM cfm_nodes", -1, &statement, nullptr) != SQLITE_OK)
                return nodes;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // Parsing without exceptions lets one unreadable row be skipped, while the others
                // still load.
                auto record = Json::parse(reinterpret_cast<char const*>(sqlite3_column_text(statement, 1)), nullptr, false);
                if (record.is_object())
                    nodes[reinterpret_cast<char const*>(sqlite3_column_text(statement, 0))] = std::move(record);
            }
            sqlite3_finalize(statement);
            return nodes;
        }

        // `replace`: an existing row is overwritten (a change); otherwise it is kept (taking over
        // an older index file a second time adds only what is missing).
        enum class Existing { Replace, Keep };
        [[nodiscard]] bool write(Json const& node, Existing existing = Existing::Replace)
        {
            // The row's key is taken from the record's own "id", so the table and the map in
            // memory agree on it.
            auto id = node.value("id", std::string());
            auto text = node.dump();
            return step(existing == Existing::Replace ? "INSERT OR REPLACE INTO cfm_nodes (id, record) VALUES (?1, ?2)"
                                                      : "INSERT OR IGNORE INTO cfm_nodes (id, record) VALUES (?1, ?2)",
                        id, &text);
        }
        [[nodiscard]] bool erase(std::string const& id) { return step("DELETE FROM cfm_nodes WHERE id = ?1", id, nullptr); }

    private:
        // Runs one statement with the id as ?1 and, unless record is null, the record as ?2.
        // Success means the statement ran to its end, so deleting an id that has no row also
        // returns true.
        bool step(char const* sql, std::string const& id, std::string const* record)
        {
            sqlite3_stmt* statement = nullptr;
            if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
                return false;
            // The length is passed explicitly, so the text is bound whole even if it holds a zero
            // byte.
            sqlite3_bind_text(statement, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            if (record)
                sqlite3_bind_text(statement, 2, record->c_str(), static_cast<int>(record->size()), SQLITE_TRANSIENT);
            bool done = sqlite3_step(statement) == SQLITE_DONE;
            if (!done)
                std::fprintf(stderr, "tovelin-service: file index: %s\n", sqlite3_errmsg(m_db));
            sqlite3_finalize(statement);
            return done;
        }

        sqlite3* m_db { nullptr };
    };

    // Holds the records, tickets and content files of all owners. Every lookup for a request
    // therefore compares "owner"; an id alone is not enough to reach a record.
    class FileStore {
    public:
        FileStore(Store& store, fs::path folder)
            : m_store(store)
            , m_folder(std::move(folder))
            , m_index(m_folder / "service.db")
            , m_access(m_folder / "sync.db")
        {
            // The order matters: records from an older index file must be in the table before load
            // copies the table into m_nodes.
            std::error_code error;
            fs::create_directories(content_folder(), error);
            take_over_index_file();
            m_nodes = m_index.load();
        }

        // Returns false only for a path outside its two prefixes, with the response untouched, so
        // the caller can go on to other handlers. True means a response has been set, errors
        // included.
        bool handle(httplib::Request const& request, httplib::Response& response)
        {
            bool ours = request.path.starts_with("/storage/") || request.path.starts_with("/v1/cfm/");
            if (ours && !m_index.ready()) {
                reply(response, 503, Json { { "error", "storage_unavailable" } });
                return true;
            }
            // Storage requests are split off before the session check: they carry their permission
            // in the ticket, not in a session header.
            if (request.path.starts_with("/storage/"))
                return storage(request, response);
            if (!request.path.starts_with("/v1/cfm/"))
                return false;
            auto identity = request.has_header("X-Session-Token") ? m_store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
            if (!identity) {
                reply(response, 401, Json { { "error", "unauthorized" } });
                return true;
            }
            // An empty or malformed body becomes an empty object, so requests without a body pass
            // through and the field checks further on refuse whatever is missing.
            auto body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded())
                body = Json::object();
            // Taken before the workspace lookup, which reads m_nodes, and held until api returns,
            // so the access decision and the change see the same records. FileAccess locks its own
            // mutex inside this one.
            std::lock_guard lock(m_mutex);
            // A shared workspace's files are its owner's, reached at the caller's files level.
            auto workspace = workspace_of(request, body);
            auto reach = m_access.reach(identity->id, workspace);
            if (!reach) {
                reply(response, 403, Json { { "error", "no_grant" } });
                return true;
            }
            // Finding the root folder that is there already only reads.
            bool finds_root = request.path == "/v1/cfm/folders/ensure-root" && workspace && has_root(reach->owner, *workspace);
            // ensure-root is a POST that creates the folder only when there is none. A caller who
            // may only read gets the existing root, but a 403 where the call would have to create
            // it.
            if (!reach->writes && request.method != "GET" && !finds_root) {
                reply(response, 403, Json { { "error", "read_only" } });
                return true;
            }
            // From here on owner is the account whose store was reached, which for a shared
            // workspace is not the caller.
            api(request, response, reach->owner, body);
            return true;
        }

    private:
        bool has_root(std::string const& owner, std::string const& workspace) const
        {
            // This must stay the same test that ensure-root makes in api. If it accepted more, a
            // caller who may only read could get past the check and have a folder created.
            for (auto const& [id, n] : m_nodes.items()) {
                if (n["owner"] == owner && n["kind"] == "folder" && n["parentId"].is_null() && n["workspaceId"] == workspace && n["deleted"] == false)
                    return true;
            }
            return false;
        }

        // The workspace a request works in: the one it names, else that of the item or folder it
        // names. Mutex held by the caller.
        std::optional<std::string> workspace_of(httplib::Request const& request, Json const& body) const
        {
            // An explicit workspace in the query wins over one in the body, and both win over the
            // one recorded for an item.
            if (request.has_param("workspaceId"))
                return request.get_param_value("workspaceId");
            if (body.is_object() && body.contains("workspaceId") && body["workspaceId"].is_string())
                return body["workspaceId"].get<std::string>();
            // An unknown id gives no workspace, so reach falls back to the caller's own store,
            // where the item is then not found either.
            auto of_node = [&](std::string const& id) -> std::optional<std::string> {
                auto found = m_nodes.find(id);
                if (found == m_nodes.end() || !(*found)["workspaceId"].is_string())
                    return std::nullopt;
                return (*found)["workspaceId"].get<std::string>();
            };
            // Splits "/v1/cfm/files/a%2Fb/star" into "files", "a%2Fb" and "/star"; the last group
            // is empty when no action follows. Static, so the pattern is compiled once.
            static std::regex const item(R"(^/v1/cfm/(files|folders)/([^/]+)(/[a-z-]+)?$)");
            std::smatch match;
            // Without a "?" find returns npos, and substr then keeps the whole target.
            auto path = request.target.substr(0, request.target.find('?'));
            // Decoded only after the match, so an encoded slash cannot split the id. The false
            // argument keeps a "+" as it is instead of turning it into a space.
            if (std::regex_match(path, match, item))
                return of_node(httplib::detail::decode_url(match[2].str(), false));
            if (body.is_object() && body.contains("folderId") && body["folderId"].is_string())
                return of_node(body["folderId"].get<std::string>());
            return std::nullopt;
        }

        fs::path content_folder() const { return m_folder / "cfm-files"; }
        // Content is filed under the id alone, so renaming or moving a file changes its record and
        // leaves the bytes where they are.
        fs::path content_of(std::string const& id) const { return content_folder() / id; }

        // Earlier builds kept the index in "cfm.json", rewritten whole at every change. Its
        // records move into the database in one transaction; the file is renamed only after
        // that commits, so a stop in between takes it over again at the next start.
        void take_over_index_file()
        {
            auto file = m_folder / "cfm.json";
            std::error_code error;
            if (!m_index.ready() || !fs::exists(file, error))
                return;
            std::ifstream in(file);
            auto parsed = Json::parse(in, nullptr, false);
            in.close();
            // Checked before the transaction opens: without a "nodes" object there is nothing to
            // take over, and the file is kept for a person to look at.
            if (!parsed.is_object() || !parsed.value("nodes", Json()).is_object()) {
                std::fprintf(stderr, "tovelin-service: %s is not a file index; left in place\n", file.c_str());
                return;
            }
            // IMMEDIATE takes the write lock at once, so a busy database is noticed here and not
            // halfway through the records.
            if (!m_index.exec("BEGIN IMMEDIATE"))
                return;
            for (auto const& [id, node] : parsed["nodes"].items()) {
                // One bad record stops the whole takeover, so the table never ends up with part of
                // the file. The id inside must equal its key, because the row is stored under the
                // inner one.
                if (!node.is_object() || node.value("id", Json()) != id || !m_index.write(node, Index::Existing::Keep)) {
                    std::fprintf(stderr, "tovelin-service: %s: record %s not taken over; file left in place\n", file.c_str(), id.c_str());
                    (void)m_index.exec("ROLLBACK"); // the file stays the record
                    return;
                }
            }
            if (!m_index.exec("COMMIT")) {
                (void)m_index.exec("ROLLBACK"); // the file stays the record
                return;
            }
            // If the rename fails, the file is read again at the next start. Keep then leaves
            // existing rows alone, so changes made since are not overwritten by the older records.
            fs::rename(file, m_folder / "cfm.json.taken-over", error);
            if (error)
                std::fprintf(stderr, "tovelin-service: %s: %s\n", file.c_str(), error.message().c_str());
        }

        // Writes one changed record; false (and nothing changed in memory) when the write fails.
        [[nodiscard]] bool save(Json const& node) { return m_index.write(node); }

        void storage_failed(httplib::Response& response) { reply(response, 500, Json { { "error", "storage_failed" } }); }

        // Uses the Host the client itself sent, so a ticket URL points back to the address the
        // client already reaches.
        std::string base_of(httplib::Request const& request) const { return "http://" + request.get_header_value("Host"); }

        // Registers a new random token for one file and direction and returns its URL. The caller
        // holds m_mutex. An upload ticket ends with its first successful PUT; a download ticket
        // can be used repeatedly until it expires.
        std::string ticket(httplib::Request const& request, std::string const& file_id, bool put)
        {
            auto id = random_token();
            m_tickets[id] = Ticket { file_id, put, now_ms() + 60 * 60 * 1000 };
            return base_of(request) + "/storage/" + id;
        }

        // Finds a record by id, owner and kind together; a mismatch in any of them gives the same
        // null as a missing id. Items in the trash are found too, which restore and purge depend
        // on. The pointer goes straight into m_nodes and is valid until that record is erased.
        Json* node(std::string const& owner, std::string const& id, char const* kind)
        {
            auto found = m_nodes.find(id);
            if (found == m_nodes.end() || (*found)["owner"] != owner || (*found)["kind"] != kind)
                return nullptr;
            return &*found;
        }

        // Turns a stored record into what clients see. Owner, kind, the deleted flag and a pending
        // size are left out, and a file's parentId is sent as "folderId".
        static Json record(Json const& n)
        {
            if (n["kind"] == "folder")
                return Json { { "id", n["id"] }, { "name", n["name"] }, { "workspaceId", n["workspaceId"] }, { "parentId", n["parentId"] },
                              { "updatedAt", iso(n["updatedAt"].get<std::int64_t>()) } };
            // An expired lock stays in the record but is reported as no lock. A lock taken at
            // 1,000,000 expires at 4,600,000; the comparison is strict, so at 4,600,000 the file
            // is already free.
            bool locked = n["lockExpiresAt"].is_number() && n["lockExpiresAt"].get<std::int64_t>() > now_ms();
            return Json { { "id", n["id"] }, { "name", n["name"] }, { "size", n["size"] }, { "folderId", n["parentId"] },
                          { "workspaceId", n["workspaceId"] }, { "contentType", n["contentType"] }, { "updatedAt", iso(n["updatedAt"].get<std::int64_t>()) },
                          { "starred", n["starred"] }, { "version", n["version"] },
                          { "lockExpiresAt", locked ? Json(iso(n["lockExpiresAt"].get<std::int64_t>())) : Json(nullptr) },
                          { "lockOwner", locked ? n["lockOwner"] : Json(nullptr) } };
        }

        // A new record, not yet stored (`add` stores it).
        static Json make(std::string const& owner, char const* kind, std::string const& name, std::string const& workspace, Json parent)
        {
            // Every field gets a value, null where there is none, because readers index const
            // records without checking, and the JSON library requires the key to exist there.
            // pendingSize is the exception: it comes and goes, so storage tests for it with
            // contains. A null parentId marks the top level.
            return Json { { "id", random_uuid() }, { "kind", kind }, { "owner", owner }, { "name", name }, { "workspaceId", workspace },
                          { "parentId", std::move(parent) }, { "updatedAt", now_ms() }, { "deleted", false }, { "size", 0 }, { "contentType", "" },
                          { "starred", false }, { "version", 1 }, { "lockOwner", nullptr }, { "lockExpiresAt", nullptr } };
        }

        // Stores a new record and then keeps it in memory; null when the write failed.
        Json* add(Json node)
        {
            if (!save(node))
                return nullptr;
            // The id is copied out first, because moving the node empties it.
            auto id = node["id"].get<std::string>();
            m_nodes[id] = std::move(node);
            return &m_nodes[id];
        }

        // Stores the changed copy of a record and then takes it in memory: a failed write leaves
        // both as they were.
        [[nodiscard]] bool change(Json& node, Json changed)
        {
            if (!save(changed))
                return false;
            node = std::move(changed);
            return true;
        }

        // True when `folder` is `ancestor` or lies below it.
        bool within(std::string folder, std::string const& ancestor)
        {
            // Climbs from folder through its parents. With C in B and B in A, a move of A into C
            // visits C, B and then A, finds the ancestor and is refused. A top-level or unknown
            // folder ends the climb with false.
            for (int guard = 0; guard < 10000; ++guard) {
                if (folder == ancestor)
                    return true;
                auto found = m_nodes.find(folder);
                if (found == m_nodes.end() || !(*found)["parentId"].is_string())
                    return false;
                folder = (*found)["parentId"].get<std::string>();
            }
            // A chain this long is treated as a loop. Answering true refuses the move, the choice
            // that cannot make the tree worse.
            return true;
        }

        // A page of a listing's files: `limit` of them from `offset`, in the listing's one order;
        // the folders (few) come whole with every page. None when the request asks for no page,
        // or an error text when the page is out of range.
        struct FilePage {
            std::size_t offset { 0 };
            std::size_t limit { 0 };
        };
        static std::variant<std::monostate, FilePage, std::string> page_of(httplib::Request const& request)
        {
            // Only limit asks for a page; an offset without it is ignored and the whole listing is
            // sent.
            if (!request.has_param("limit"))
                return std::monostate {};
            auto number = [&](char const* key, long long fallback) -> std::optional<long long> {
                if (!request.has_param(key))
                    return fallback;
                auto text = request.get_param_value(key);
                long long value = 0;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                // The entire text must be a number: "20x" stops at the "x" and is refused, as are
                // empty text and a value too large for long long.
                if (error != std::errc() || end != text.data() + text.size())
                    return std::nullopt;
                return value;
            };
            auto limit = number("limit", 0);
            auto offset = number("offset", 0);
            // The values are parsed as signed, so an offset of "-1" is recognised and refused
            // here; converted to size_t unchecked, it would become a huge number.
            if (!limit || !offset || *limit < 1 || *limit > 10'000 || *offset < 0)
                return std::string("invalid_page");
            return FilePage { static_cast<std::size_t>(*offset), static_cast<std::size_t>(*limit) };
        }

        // Common to list, trash and starred: wanted picks among the owner's records, and
        // folders_too decides whether folders appear at all. Without a page every file is sent and
        // "totalFiles" is left out.
        void listing(httplib::Response& response, std::string const& owner, std::function<bool(Json const&)> const& wanted, bool folders_too,
                     std::optional<FilePage> page = std::nullopt)
        {
            // The nodes are ordered first and written as records after, so a page writes only its own.
            std::vector<Json const*> folders;
            // Pointers into m_nodes, valid because the caller holds the mutex and nothing is added
            // or erased before the reply is built.
            std::vector<Json const*> files;
            for (auto const& [id, n] : m_nodes.items()) {
                if (n["owner"] != owner || !wanted(n))
                    continue;
                if (n["kind"] == "folder" && folders_too)
                    folders.push_back(&n);
                else if (n["kind"] == "file")
                    files.push_back(&n);
            }
            // Names, then ids: two files of one name keep one order from page to page.
            auto by_name = [](Json const* a, Json const* b) {
                // Names compare byte by byte, so "Zoo" comes before "apple". get_ref compares the
                // stored strings without copying them.
                auto const& x = (*a)["name"].get_ref<std::string const&>();
                auto const& y = (*b)["name"].get_ref<std::string const&>();
                return x != y ? x < y : (*a)["id"].get_ref<std::string const&>() < (*b)["id"].get_ref<std::string const&>();
            };
            std::sort(folders.begin(), folders.end(), by_name);
            std::sort(files.begin(), files.end(), by_name);
            auto records = [](std::vector<Json const*> const& nodes, std::size_t from, std::size_t to) {
                Json out = Json::array();
                for (auto at = from; at < to; ++at)
                    out.push_back(record(*nodes[at]));
                return out;
            };
            auto total = files.size();
            if (!page)
                return reply(response, 200, Json { { "folders", records(folders, 0, folders.size()) }, { "files", records(files, 0, total) } });
            // With 25 files, offset 20 and limit 10, from is 20 and to is 25, so five files are
            // sent. An offset of 40 is cut to 25 and gives an empty page with the total still
            // reported, not an error.
            auto from = std::min(page->offset, total);
            auto to = std::min(total, from + page->limit);
            reply(response, 200, Json { { "folders", records(folders, 0, folders.size()) }, { "files", records(files, from, to) }, { "totalFiles", total } });
        }

        // `id` and everything below it, children before their folder.
        void collect(std::string const& id, std::vector<std::string>& out)
        {
            // Scans all records once for each item it visits and ignores the deleted flag. It ends
            // only because no folder lies below itself, which the move check in item_action
            // ensures.
            for (auto const& [other, n] : m_nodes.items()) {
                if (n["parentId"] == id)
                    collect(other, out);
            }
            out.push_back(id);
        }

        // Removes the records in one transaction, then their content; false when nothing changed.
        [[nodiscard]] bool purge(std::string const& id)
        {
            // The ids are gathered as copies beforehand, since the last loop erases from the very
            // map that collect walks.
            std::vector<std::string> doomed;
            collect(id, doomed);
            if (!m_index.exec("BEGIN IMMEDIATE"))
                return false;
            for (auto const& each : doomed) {
                if (!m_index.erase(each)) {
                    (void)m_index.exec("ROLLBACK"); // the records stay as they were
                    return false;
                }
            }
            if (!m_index.exec("COMMIT")) {
                (void)m_index.exec("ROLLBACK"); // the records stay as they were
                return false;
            }
            // Content goes only after the commit, because a deleted file cannot be rolled back.
            // Errors from remove are ignored: folders have no content, nor does a file that was
            // never uploaded.
            for (auto const& each : doomed) {
                std::error_code error;
                fs::remove(content_of(each), error);
                m_nodes.erase(each);
            }
            return true;
        }

        // Picks the operation by method and path and sends exactly one reply. The caller holds
        // m_mutex and has already checked access, so the branches only validate input and look up
        // records of this owner.
        void api(httplib::Request const& request, httplib::Response& response, std::string const& owner, Json const& body)
        {
            // The raw target, so that an id holding an encoded "/" stays one segment.
            auto path = request.target.substr(0, request.target.find('?'));
            auto const& method = request.method;
            auto param = [&](char const* key) -> std::optional<std::string> {
                if (!request.has_param(key))
                    return std::nullopt;
                return request.get_param_value(key);
            };
            auto workspace = param("workspaceId");
            // Without a workspaceId in the query, records from all of the owner's workspaces
            // match.
            auto in_workspace = [&](Json const& n) { return !workspace || n["workspaceId"] == *workspace; };
            std::smatch match;
            static std::regex const item(R"(^/v1/cfm/(files|folders)/([^/]+)(/[a-z-]+)?$)");

            if (method == "GET" && path == "/v1/cfm/list") {
                // Without a parentId the listing shows the top level, where parentId is null. It
                // goes one level deep; a client asks again for each folder it opens.
                auto parent = param("parentId");
                auto page = page_of(request);
                if (std::holds_alternative<std::string>(page))
                    return reply(response, 400, Json { { "error", std::get<std::string>(page) } });
                listing(response, owner, [&](Json const& n) {
                    if (n["deleted"] == true || !in_workspace(n))
                        return false;
                    return parent ? n["parentId"] == *parent : n["parentId"].is_null();
                }, true, std::holds_alternative<FilePage>(page) ? std::optional(std::get<FilePage>(page)) : std::nullopt);
            } else if (method == "GET" && path == "/v1/cfm/trash") {
                // Shows the items that were themselves put in the trash. What lies inside a
                // trashed folder keeps its own flag and is not listed separately.
                listing(response, owner, [&](Json const& n) { return n["deleted"] == true && in_workspace(n); }, true);
            } else if (method == "GET" && path == "/v1/cfm/starred") {
                listing(response, owner, [&](Json const& n) { return n["deleted"] == false && n["starred"] == true && in_workspace(n); }, false);
            } else if (method == "GET" && path == "/v1/cfm/recent") {
                std::vector<Json> files;
                for (auto const& [id, n] : m_nodes.items()) {
                    if (n["owner"] == owner && n["kind"] == "file" && n["deleted"] == false && in_workspace(n))
                        files.push_back(n);
                }
                // Newest first by the stored milliseconds; the loop below keeps at most 50 of
                // them.
                std::ranges::sort(files, [](Json const& a, Json const& b) { return a["updatedAt"].get<std::int64_t>() > b["updatedAt"].get<std::int64_t>(); });
                Json out = Json::array();
                for (std::size_t i = 0; i < files.size() && i < 50; ++i)
                    out.push_back(record(files[i]));
                reply(response, 200, Json { { "files", out } });
            } else if (method == "GET" && path == "/v1/cfm/usage") {
                // Files in the trash count too, as there is no test of the deleted flag: space is
                // given back by a purge, not by a delete. All the owner's workspaces are added
                // together.
                std::uint64_t stored = 0;
                for (auto const& [id, n] : m_nodes.items()) {
                    if (n["owner"] == owner && n["kind"] == "file")
                        stored += n["size"].get<std::uint64_t>();
                }
                reply(response, 200, Json { { "bytesStored", stored }, { "cap", CAP } });
            } else if (method == "POST" && path == "/v1/cfm/folders/ensure-root") {
                // This branch has to stand before the item pattern, which would also match this
                // path and take "ensure-root" for a folder id.
                if (!body.value("workspaceId", Json()).is_string() || !valid_name(body.value("name", Json())))
                    return reply(response, 400, Json { { "error", "invalid_name" } });
                // Calling this again returns the existing root unchanged, even when the request
                // gives another name.
                for (auto const& [id, n] : m_nodes.items()) {
                    if (n["owner"] == owner && n["kind"] == "folder" && n["parentId"].is_null() && n["workspaceId"] == body["workspaceId"]
                        && n["deleted"] == false)
                        return reply(response, 200, Json { { "folder", record(n) } });
                }
                auto* made = add(make(owner, "folder", body["name"], body["workspaceId"], nullptr));
                if (!made)
                    return storage_failed(response);
                reply(response, 200, Json { { "folder", record(*made) } });
            } else if (method == "POST" && path == "/v1/cfm/folders") {
                if (!body.value("workspaceId", Json()).is_string() || !valid_name(body.value("name", Json())))
                    return reply(response, 400, Json { { "error", "invalid_name" } });
                auto parent = body.value("parentId", Json());
                // A missing or non-string parentId means the top level; a string has to name a
                // folder in this store.
                if (parent.is_string() && !node(owner, parent.get<std::string>(), "folder"))
                    return reply(response, 404, Json { { "error", "not_found" } });
                auto* made = add(make(owner, "folder", body["name"], body["workspaceId"], parent.is_string() ? parent : Json(nullptr)));
                if (!made)
                    return storage_failed(response);
                reply(response, 200, Json { { "folder", record(*made) } });
            } else if (method == "POST" && path == "/v1/cfm/files") {
                // The size must be a whole number of zero or more: -1 and 1.5 are refused, 0 is
                // accepted.
                if (!valid_name(body.value("name", Json())) || !body.value("folderId", Json()).is_string()
                    || !body.value("size", Json()).is_number_unsigned())
                    return reply(response, 400, Json { { "error", "invalid_name" } });
                if (!node(owner, body["folderId"], "folder"))
                    return reply(response, 404, Json { { "error", "not_found" } });
                auto fresh = make(owner, "file", body["name"], body.value("workspaceId", ""), body["folderId"]);
                // The record exists before its bytes do. pendingSize holds the announced length
                // until the upload arrives, and storage refuses a body of any other length.
                fresh["pendingSize"] = body["size"];
                fresh["size"] = body["size"];
                fresh["contentType"] = body.value("contentType", "application/octet-stream");
                auto* made = add(std::move(fresh));
                if (!made)
                    return storage_failed(response);
                reply(response, 200, Json { { "file", record(*made) }, { "uploadUrl", ticket(request, (*made)["id"], true) } });
            } else if (std::regex_match(path, match, item)) {
                bool is_file = match[1] == "files";
                auto id = httplib::detail::decode_url(match[2].str(), false);
                auto action = match[3].str();
                // The kind in the path must fit the record: a file's id under /folders/ is not
                // found.
                Json* n = node(owner, id, is_file ? "file" : "folder");
                if (!n)
                    return reply(response, 404, Json { { "error", "not_found" } });
                item_action(request, response, owner, body, *n, is_file, method, action);
            } else {
                reply(response, 404, Json { { "error", "not_found" } });
            }
        }

        void item_action(httplib::Request const& request, httplib::Response& response, std::string const& owner, Json const& body, Json& n, bool is_file,
                         std::string const& method, std::string const& action)
        {
            // Copied because a purge erases the record that n refers to; after that call n must
            // not be used.
            auto id = n["id"].get<std::string>();
            // Changes are made on this copy and take effect in `ok` once stored.
            Json changed = n;
            // The common end of simple changes: stamps the time, stores the copy and replies. It
            // moves changed away, so it has to be the last step of a branch.
            auto ok = [&] {
                changed["updatedAt"] = now_ms();
                if (!change(n, std::move(changed)))
                    return storage_failed(response);
                reply(response, 200, Json { { "ok", true } });
            };
            if (method == "PATCH" && action.empty()) {
                // A body with both a name and a target folder only renames; the move needs a
                // request of its own.
                if (body.contains("name")) {
                    if (!valid_name(body["name"]))
                        return reply(response, 400, Json { { "error", "invalid_name" } });
                    changed["name"] = body["name"];
                    return ok();
                }
                auto key = is_file ? "folderId" : "parentId";
                // The target must be an existing folder of the same store. Null is refused, so
                // this call does not move an item to the top level.
                if (!body.contains(key) || !body[key].is_string() || !node(owner, body[key], "folder"))
                    return reply(response, 400, Json { { "error", "invalid_target" } });
                // Files skip this check because nothing can lie below them.
                if (!is_file && within(body[key].get<std::string>(), id))
                    return reply(response, 400, Json { { "error", "cannot_move_into_itself" } });
                changed["parentId"] = body[key];
                return ok();
            }
            if (method == "DELETE" && action.empty()) {
                // Only this record is marked. The contents of a folder keep their flags and
                // parents, so restoring the folder brings them back as they were.
                changed["deleted"] = true;
                return ok();
            }
            if (method == "POST" && action == "/restore") {
                changed["deleted"] = false;
                return ok();
            }
            if (method == "DELETE" && action == "/purge") {
                // Permanent removal takes two steps: an item has to be marked deleted first. Its
                // contents need no mark of their own.
                if (n["deleted"] != true)
                    return reply(response, 409, Json { { "error", "not_in_trash" } });
                if (!purge(id))
                    return storage_failed(response);
                return reply(response, 200, Json { { "ok", true } });
            }
            if (!is_file)
                return reply(response, 404, Json { { "error", "not_found" } });
            // Read by lock, unlock and version below. The lock belongs to the holder string sent
            // by the client, not to the account.
            bool locked = n["lockExpiresAt"].is_number() && n["lockExpiresAt"].get<std::int64_t>() > now_ms();
            if (method == "PATCH" && action == "/star") {
                if (!body.contains("starred") || !body["starred"].is_boolean())
                    return reply(response, 400, Json { { "error", "invalid_starred" } });
                changed["starred"] = body["starred"];
                return ok();
            }
            if (method == "POST" && (action == "/lock" || action == "/unlock")) {
                if (!body.contains("holder") || !body["holder"].is_string())
                    return reply(response, 400, Json { { "error", "invalid_holder" } });
                // The same holder may lock again and so extend the hour. If "a" locks at 0, the
                // lock runs to 3,600,000; at 1,800,000 "b" gets a 409, while "a" moves the end to
                // 5,400,000. Once it has expired, any holder can take it.
                if (locked && n["lockOwner"] != body["holder"])
                    return reply(response, 409, Json { { "error", "locked" } });
                changed["lockOwner"] = action == "/lock" ? body["holder"] : Json(nullptr);
                changed["lockExpiresAt"] = action == "/lock" ? Json(now_ms() + LOCK_MS) : Json(nullptr);
                // Stored without going through ok, so updatedAt stays the same and locking does
                // not move a file up the recent list.
                if (!change(n, std::move(changed)))
                    return storage_failed(response);
                return reply(response, 200, Json { { "file", record(n) } });
            }
            if (method == "GET" && action == "/download") {
                // A ticket is given even if nothing has been uploaded yet; the storage request
                // then answers "no_content".
                return reply(response, 200, Json { { "downloadUrl", ticket(request, id, false) }, { "size", n["size"] } });
            }
            if (method == "POST" && action == "/version") {
                if (!body.value("size", Json()).is_number_unsigned())
                    return reply(response, 400, Json { { "error", "invalid_size" } });
                // A request without a holder compares as null, which differs from the holder's
                // string, so it is refused while the file is locked.
                if (locked && n["lockOwner"] != body.value("holder", Json()))
                    return reply(response, 409, Json { { "error", "locked" } });
                // The version number rises when the upload URL is given out, say from 3 to 4,
                // while size and updatedAt keep their old values until the PUT succeeds.
                changed["pendingSize"] = body["size"];
                changed["version"] = n["version"].get<int>() + 1;
                if (!change(n, std::move(changed)))
                    return storage_failed(response);
                return reply(response, 200, Json { { "file", record(n) }, { "uploadUrl", ticket(request, id, true) } });
            }
            if (method == "POST" && action == "/copy") {
                if (!body.value("folderId", Json()).is_string() || !node(owner, body["folderId"], "folder"))
                    return reply(response, 404, Json { { "error", "not_found" } });
                // No bytes are copied here. The client reads from srcUrl and writes to dstUrl, and
                // the new record shows size 0 until that upload arrives, which must be as long as
                // the source's recorded size.
                auto fresh = make(owner, "file", n["name"], body.value("workspaceId", ""), body["folderId"]);
                fresh["pendingSize"] = n["size"];
                fresh["contentType"] = n["contentType"];
                // Adding to the map leaves n valid, because the JSON library's default object is
                // an ordered map whose elements stay in place.
                auto* copy = add(std::move(fresh));
                if (!copy)
                    return storage_failed(response);
                return reply(response, 200,
                             Json { { "file", record(*copy) }, { "srcUrl", ticket(request, id, false) }, { "dstUrl", ticket(request, (*copy)["id"], true) } });
            }
            // Reached when the file exists but the method and action fit none of the branches
            // above.
            reply(response, 404, Json { { "error", "not_found" } });
        }

        // The storage service: a ticket names one file and one direction and lasts an hour.
        bool storage(httplib::Request const& request, httplib::Response& response)
        {
            // A unique_lock, not a lock_guard, so that a download can release it early.
            std::unique_lock lock(m_mutex);
            auto found = m_tickets.find(request.path.substr(std::string_view("/storage/").size()));
            // An unknown token, an expired one and one used in the wrong direction all get the
            // same answer. Any method other than PUT counts as a download.
            if (found == m_tickets.end() || found->second.expires_ms < now_ms() || found->second.put != (request.method == "PUT")) {
                reply(response, 403, Json { { "error", "bad_ticket" } });
                return true;
            }
            auto file_id = found->second.file_id;
            if (request.method == "PUT") {
                // The record may have been purged after the ticket was given out.
                auto n = m_nodes.find(file_id);
                if (n == m_nodes.end()) {
                    reply(response, 404, Json { { "error", "not_found" } });
                    return true;
                }
                if ((*n).contains("pendingSize") && (*n)["pendingSize"].get<std::uint64_t>() != request.body.size()) {
                    reply(response, 400, Json { { "error", "size_mismatch" } });
                    return true;
                }
                // The body is written beside the real file and renamed over it, so a download
                // never opens a half-written file.
                auto temporary = content_of(file_id + ".part");
                {
                    // The inner block closes the stream, which flushes it, before the file is
                    // renamed.
                    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                    out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
                }
                std::error_code error;
                fs::rename(temporary, content_of(file_id), error);
                Json changed = *n;
                changed["size"] = request.body.size();
                changed.erase("pendingSize");
                changed["updatedAt"] = now_ms();
                // After a failed rename the record is not written at all, so it keeps describing
                // the earlier content.
                if (error || !change(*n, std::move(changed))) {
                    storage_failed(response);
                    return true;
                }
                // Dropped only after success: an upload that failed can be repeated with the same
                // URL until the ticket expires.
                m_tickets.erase(found);
                reply(response, 200, Json::object());
                return true;
            }
            auto path = content_of(file_id);
            std::error_code error;
            // Serves both as the test that content exists and as the length announced to the
            // client.
            auto size = fs::file_size(path, error);
            if (error) {
                reply(response, 404, Json { { "error", "no_content" } });
                return true;
            }
            lock.unlock();
            // The provider runs after this method has returned, so the stream must outlive it. It
            // is shared because std::function needs a callable it can copy, which a stream is not.
            auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
            response.status = 200;
            response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                          [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Each call sends at most 1 MiB and the library
                                              // calls again for the rest: 2,500,000 bytes go out
                                              // as 1,048,576, 1,048,576 and 402,848. The offset is
                                              // sought each time, since a range request can start
                                              // anywhere.
                                              std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                                              in->seekg(static_cast<std::streamoff>(offset));
                                              in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                              auto got = static_cast<std::size_t>(in->gcount());
                                              // Nothing read although bytes were still expected,
                                              // for example because the file became shorter;
                                              // returning false ends the transfer.
                                              if (got == 0)
                                                  return false;
                                              return sink.write(buffer.data(), got);
                                          });
            return true;
        }

        // Not owned; it has to outlive this object.
        Store& m_store;
        // Declared before m_index and m_access because members are initialised in this order and
        // both build their database paths from it.
        fs::path m_folder;
        Index m_index; // the stored records; m_nodes is their copy in memory, changed only after a write
        std::mutex m_mutex; // guards m_index, m_nodes and m_tickets
        // One JSON object keyed by id, holding the files and folders of every owner; the tree
        // exists only through each record's parentId.
        Json m_nodes;
        // Kept in memory only, so a restart ends all URLs given out before it.
        std::map<std::string, Ticket> m_tickets;
        FileAccess m_access;
    };

} // namespace

// Builds the store once and returns a handler that keeps it alive. Copies of the handler share the
// same records and mutex, and the store is destroyed with the last copy. The Store passed in must
// live at least as long.
std::function<bool(httplib::Request const&, httplib::Response&)> install_files(Store& store, std::filesystem::path const& folder)
{
    auto files = std::make_shared<FileStore>(store, folder);
    return [files](httplib::Request const& request, httplib::Response& response) { return files->handle(request, response); };
}

} // namespace tovelin::service
