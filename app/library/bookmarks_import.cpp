#include "library/bookmarks_import.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/http_client.h"
#include "library/bookmarks.h"
#include "library/library_common.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>
#include <memory>
#include <sstream>
#include <system_error>
#include <unordered_map>

namespace tovelin::library::bookmarks_import {

namespace {

    using json = nlohmann::json;
    using library::LOCAL_USER;

    // Deeper documents are refused, which also bounds the recursion of the import walk.
    constexpr int MAX_DEPTH = 128;
    // Far above any real profile's file; a bigger one is not a bookmarks file worth reading.
    constexpr std::uintmax_t MAX_FILE_BYTES = 64u * 1024u * 1024u;

    struct Summary {
        std::int64_t folders { 0 };
        std::int64_t bookmarks { 0 };
    };

    std::optional<std::string> environment(char const* name)
    {
        if (char const* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    }

    Result<std::string> read_file(std::filesystem::path const& path)
    {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        if (error)
            return fail(error.message());
        if (size > MAX_FILE_BYTES)
            return fail("the file is larger than 64 MiB");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return fail(std::generic_category().message(errno));
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad())
            return fail("the file could not be read");
        return text.str();
    }

    // Whether objects and arrays nest deeper than `limit` anywhere in the text (brackets inside
    // strings do not count). One pass over the text: the parser's own callback, which could
    // count the same, goes over an array's elements again at the end of each object in it, which
    // for a list of 100,000 bookmarks took seconds.
    bool nests_deeper_than(std::string_view text, int limit)
    {
        int depth = 0;
        bool in_string = false;
        bool escaped = false;
        for (char c : text) {
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (depth >= limit)
                    return true;
                ++depth;
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
            }
        }
        return false;
    }

    // Parses with the nesting limit; the parser's own message on failure.
    Result<json> parse_limited(std::string const& text)
    {
        if (nests_deeper_than(text, MAX_DEPTH))
            return fail(fmt::format("nesting deeper than {} levels", MAX_DEPTH));
        try {
            return json::parse(text);
        } catch (std::exception const& error) {
            return fail(error.what());
        }
    }

    // `profile` -> `info_cache` of the base's "Local State", or none.
    std::optional<json> info_cache(std::filesystem::path const& base)
    {
        auto text = read_file(base / "Local State");
        if (!text)
            return std::nullopt;
        auto parsed = parse_limited(*text);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        auto profile = parsed->find("profile");
        if (profile == parsed->end() || !profile->is_object())
            return std::nullopt;
        auto cache = profile->find("info_cache");
        if (cache == profile->end() || !cache->is_object())
            return std::nullopt;
        return *cache;
    }

    std::string text_member(json const& object, char const* key)
    {
        if (!object.is_object())
            return {};
        auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    std::string lower(std::string text)
    {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    json list_profiles(EnvReader const& env)
    {
        json answer = json::array();
        for (auto const& [browser, base] : chromium_bases(env)) {
            auto cache = info_cache(base);
            if (!cache)
                continue;
            std::vector<std::pair<std::string, std::string>> profiles; // folder, name
            for (auto const& [dir, entry] : cache->items()) {
                std::error_code error;
                if (!std::filesystem::exists(base / dir / "Bookmarks", error))
                    continue;
                auto name = text_member(entry, "name");
                bool has_name = entry.is_object() && entry.contains("name") && entry["name"].is_string();
                profiles.emplace_back(dir, has_name ? name : dir);
            }
            std::ranges::stable_sort(profiles, [](auto const& a, auto const& b) { return lower(a.second) < lower(b.second); });
            for (auto const& [dir, name] : profiles)
                answer.push_back(json { { "browser", browser }, { "dir", dir }, { "name", name } });
        }
        return answer;
    }

    // A profile folder is one plain name under the browser's base: no separator, no "." or "..".
    bool is_plain_folder_name(std::string const& dir)
    {
        return !dir.empty() && dir != "." && dir != ".." && dir.find('/') == std::string::npos && dir.find('\0') == std::string::npos;
    }

    // The file's tree as the rows the import writes, in the order it writes them: a folder before
    // what it holds, as a walk of the file meets them. Made and checked before the database is
    // touched, so the lock is held only for the writing.
    struct Row {
        enum class Kind : std::uint8_t { Bookmark, Folder, Container };
        Kind kind { Kind::Bookmark };
        std::size_t group { 0 }; // the list of children the row is in
        std::int64_t slot { 0 }; // its index in that list: skipped children keep their slot
        std::string title;
        std::string url; // bookmarks only
    };

    // One folder's list of children. Its position 0 is read when its first row is written, from
    // what the parent holds by then, as the one-pass walk did.
    struct Group {
        std::optional<std::size_t> parent_row; // the row of the folder holding it
        std::string_view root; // without a parent row: the root holding it
        std::optional<std::int64_t> first;
    };

    struct Plan {
        std::vector<Row> rows;
        std::vector<Group> groups;
    };

    void plan_children(Plan& plan, std::optional<std::size_t> parent_row, std::string_view root, json const& node)
    {
        if (!node.is_object())
            return;
        auto children = node.find("children");
        if (children == node.end() || !children->is_array())
            return;
        auto group = plan.groups.size();
        plan.groups.push_back({ parent_row, root, std::nullopt });
        std::int64_t index = -1;
        for (auto const& child : *children) {
            ++index;
            auto type = text_member(child, "type");
            auto name = text_member(child, "name");
            if (type == "url") {
                auto given = text_member(child, "url");
                if (!library::is_web_address(given))
                    continue;
                auto checked = http::web_address(given);
                if (!checked)
                    continue;
                auto title = name.empty() ? *checked : name;
                plan.rows.push_back({ Row::Kind::Bookmark, group, index, std::move(title), std::move(*checked) });
            } else if (type == "folder") {
                plan.rows.push_back({ Row::Kind::Folder, group, index, name.empty() ? std::string("Folder") : std::move(name), {} });
                plan_children(plan, plan.rows.size() - 1, {}, child);
            }
        }
    }

    // The bar's rows, then the dated container (made only when the workspace already holds
    // bookmarks), then the other and mobile roots' rows inside it.
    Plan plan_import(json const& roots, std::string container_title)
    {
        Plan plan;
        auto has_root = [&](char const* key) { return roots.is_object() && roots.contains(key); };
        if (has_root("bookmark_bar"))
            plan_children(plan, std::nullopt, bookmarks::ROOT_BAR, roots["bookmark_bar"]);
        plan.groups.push_back({ std::nullopt, bookmarks::ROOT_OTHER, std::nullopt });
        plan.rows.push_back({ Row::Kind::Container, plan.groups.size() - 1, 0, std::move(container_title), {} });
        auto container = plan.rows.size() - 1;
        for (auto const* root : { "other", "synced" })
            if (has_root(root))
                plan_children(plan, container, {}, roots[root]);
        return plan;
    }

    // The import's two inserts, each prepared once for a slice and run for every row: preparing an
    // insert compiles the table's triggers (field bounds, sync changes) again, which cost more
    // than the insert itself when done for each of thousands of rows.
    class Writer {
    public:
        static Result<Writer> prepare(sql::Connection& connection, std::string const& workspace_id, Clock const& clock)
        {
            auto folder = TV_TRY(connection.prepare("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
                                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
            auto bookmark = TV_TRY(connection.prepare("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
            auto folder_here = TV_TRY(connection.prepare("SELECT COUNT(*) FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3"));
            return Writer(connection, workspace_id, clock, std::move(folder), std::move(bookmark), std::move(folder_here));
        }

        Result<std::string> insert_folder(std::string const& parent_id, std::string const& title, std::int64_t position)
        {
            auto id = library::new_id();
            TV_TRY_VOID(run(m_folder, id, LOCAL_USER, m_workspace_id, parent_id, title, position, library::now_ms(m_clock)));
            ++summary.folders;
            return id;
        }

        Result<void> insert_bookmark(std::string const& parent_id, std::string const& url, std::string const& title, std::int64_t position)
        {
            TV_TRY_VOID(run(m_bookmark, library::new_id(), LOCAL_USER, m_workspace_id, url, title, parent_id, position, library::now_ms(m_clock)));
            ++summary.bookmarks;
            return {};
        }

        Result<bool> folder_exists(std::string const& id)
        {
            m_folder_here.reset();
            TV_TRY_VOID(m_folder_here.bind_all(id, LOCAL_USER, m_workspace_id));
            bool exists = TV_TRY(m_folder_here.step()) && m_folder_here.column_i64(0) > 0;
            // Not left open on a row until the slice's commit.
            m_folder_here.reset();
            return exists;
        }

        std::int64_t next_position(std::string const& parent_id) { return bookmarks::next_position(m_connection, m_workspace_id, parent_id); }

        Summary summary;

    private:
        Writer(sql::Connection& connection, std::string const& workspace_id, Clock const& clock, sql::Statement folder, sql::Statement bookmark,
            sql::Statement folder_here)
            : m_connection(connection)
            , m_workspace_id(workspace_id)
            , m_clock(clock)
            , m_folder(std::move(folder))
            , m_bookmark(std::move(bookmark))
            , m_folder_here(std::move(folder_here))
        {
        }

        template<typename... Args>
        static Result<void> run(sql::Statement& statement, Args const&... args)
        {
            statement.reset();
            TV_TRY_VOID(statement.bind_all(args...));
            while (TV_TRY(statement.step())) { }
            return {};
        }

        sql::Connection& m_connection;
        std::string const& m_workspace_id;
        Clock const& m_clock;
        sql::Statement m_folder;
        sql::Statement m_bookmark;
        sql::Statement m_folder_here;
    };

    // The import is written a slice at a time, each slice its own transaction under its own take
    // of the lock, so a screen's command waits for one slice at most and not for the whole file:
    // a slice ends after IMPORT_SLICE_ROWS rows or once it has held the lock SLICE_HOLD, whichever
    // is first, counting the batch's finish as the slice before measured it. Each commit also
    // writes out the bookmarks' search index and now and then merges its segments, a cost that
    // grows with the number of commits, so the slices are no shorter than this.
    constexpr auto SLICE_HOLD = std::chrono::milliseconds(16);
    // A waiter woken as a slice ends runs within microseconds; this bounds the import's wait for
    // one that never comes to run.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);
    constexpr char const* DATABASE_CHANGED = "the account was switched or signed out during the import";
    constexpr char const* WORKSPACE_REMOVED = "the workspace was removed during the import";

    // What the slices written so far have done, carried from one to the next.
    struct Progress {
        std::size_t next { 0 };
        // The id of each folder row once made (the container's: the root it stands for when
        // not made); empty for a row not written.
        std::vector<std::string> made;
        std::optional<bool> had_any;
        std::optional<bool> workspace_listed;
        std::optional<std::uint64_t> generation;
        sql::DeferredCost deferred;
        Summary summary;
    };

    // Whether the workspaces table lists the workspace; none in a database without that table.
    std::optional<bool> workspace_listed(sql::Connection& connection, std::string const& workspace_id)
    {
        auto count = connection.query_i64("SELECT COUNT(*) FROM workspaces WHERE id = ?1", workspace_id);
        if (!count || !*count)
            return std::nullopt;
        return **count > 0;
    }

    // Writes the plan's rows from progress.next on as one transaction. Before any row it checks
    // again what may have changed while the lock was given back: the database open (a sign-out or
    // another account's sign-in), the person's right to write there, the workspace still being
    // there (its removal deletes its rows, and rows written after would be left in no workspace).
    // A folder the import made that is gone by then (deleted meanwhile) takes what it would have
    // held with it: those rows are not written.
    Result<void> write_slice(App& app, DbState& state, Plan& plan, Progress& progress, std::string const& workspace_id)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        if (progress.generation && guard.generation() != *progress.generation)
            return fail(DATABASE_CHANGED);
        progress.generation = guard.generation();
        auto& connection = guard.connection();
        TV_TRY_VOID(library::check_links_write(app, connection, workspace_id));
        auto listed = workspace_listed(connection, workspace_id);
        if (!progress.workspace_listed)
            progress.workspace_listed = listed.value_or(false);
        else if (*progress.workspace_listed && !listed.value_or(false))
            return fail(WORKSPACE_REMOVED);
        if (!progress.had_any) {
            auto count = connection.query_i64("SELECT (SELECT COUNT(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2) + "
                                              "(SELECT COUNT(*) FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2)",
                LOCAL_USER, workspace_id);
            progress.had_any = count && count->value_or(0) > 0;
        }
        auto& clock = app.clock();
        auto started = clock.steady_now();
        // The writer is made after the transaction so its statements are finished before a rollback.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto batch = TV_TRY(sql::Batch::begin(connection));
        auto writer = TV_TRY(Writer::prepare(connection, workspace_id, clock));
        // Whether each folder made in an earlier slice is still there, asked once per slice. Rows
        // are written in order, so a folder's row before this slice's first was made earlier.
        std::unordered_map<std::size_t, bool> present;
        auto const first_row = progress.next;
        auto row = first_row;
        std::size_t written_rows = 0;
        while (row < plan.rows.size() && row - first_row < IMPORT_SLICE_ROWS) {
            auto const at = row++;
            auto const& item = plan.rows[at];
            auto& group = plan.groups[item.group];
            std::string parent(group.root);
            if (group.parent_row) {
                auto const holder = *group.parent_row;
                parent = progress.made[holder];
                if (parent.empty())
                    continue;
                if (holder < first_row && parent != bookmarks::ROOT_OTHER) {
                    auto found = present.find(holder);
                    if (found == present.end()) {
                        auto exists = TV_TRY(writer.folder_exists(parent));
                        found = present.emplace(holder, exists).first;
                    }
                    if (!found->second)
                        continue;
                }
            }
            if (!group.first)
                group.first = writer.next_position(parent);
            auto position = *group.first + item.slot;
            switch (item.kind) {
            case Row::Kind::Bookmark:
                TV_TRY_VOID(writer.insert_bookmark(parent, item.url, item.title, position));
                break;
            case Row::Kind::Folder:
                progress.made[at] = TV_TRY(writer.insert_folder(parent, item.title, position));
                break;
            case Row::Kind::Container:
                progress.made[at] = *progress.had_any ? TV_TRY(writer.insert_folder(parent, item.title, position)) : std::string(bookmarks::ROOT_OTHER);
                break;
            }
            ++written_rows;
            auto so_far = clock.steady_now() - started;
            if (so_far + progress.deferred.expected(written_rows, so_far) >= SLICE_HOLD)
                break;
        }
        auto finishing = clock.steady_now();
        TV_TRY_VOID(batch.finish());
        progress.deferred.measured(written_rows, clock.steady_now() - finishing);
        TV_TRY_VOID(transaction.commit());
        // Only a committed slice counts. A failed one left nothing, and the import stops there, so
        // what it noted in `progress` is never read.
        progress.next = row;
        progress.summary.folders += writer.summary.folders;
        progress.summary.bookmarks += writer.summary.bookmarks;
        return {};
    }

    // "15 Dec 2026": the local date with the English month, whatever the process locale.
    std::string local_date(Clock const& clock)
    {
        static constexpr std::array<char const*, 12> MONTHS { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        auto seconds = std::chrono::system_clock::to_time_t(clock.wall_now());
        std::tm local {};
        localtime_r(&seconds, &local);
        return fmt::format("{:02} {} {}", local.tm_mday, MONTHS[static_cast<std::size_t>(local.tm_mon) % 12], local.tm_year + 1900);
    }

    Result<json> import(commands::Call& call, std::string const& workspace_id, std::string const& browser, std::string const& dir, EnvReader const& env)
    {
        auto bases = chromium_bases(env);
        auto base = std::ranges::find_if(bases, [&](auto const& pair) { return pair.first == browser; });
        if (base == bases.end())
            return fail("unknown browser");
        if (!is_plain_folder_name(dir))
            return fail("read bookmarks: not a profile folder name");
        auto text = read_file(base->second / dir / "Bookmarks");
        if (!text)
            return fail("read bookmarks: " + text.error());
        auto document = parse_limited(*text);
        if (!document)
            return fail("parse bookmarks: " + document.error());
        if (!document->is_object() || !document->contains("roots"))
            return fail("no roots");
        std::string display = dir;
        if (auto cache = info_cache(base->second)) {
            if (auto entry = cache->find(dir); entry != cache->end() && entry->is_object() && entry->contains("name") && (*entry)["name"].is_string())
                display = (*entry)["name"].get<std::string>();
        }
        auto label = browser == "edge" ? "Edge" : "Chrome";
        auto& app = call.app();
        auto plan = plan_import((*document)["roots"], fmt::format("Imported from {} \u00b7 {} ({})", label, display, local_date(app.clock())));
        document = json();
        text = std::string();

        auto* state = TV_TRY(call.state<DbState>("db"));
        Progress progress;
        progress.made.resize(plan.rows.size());
        std::optional<std::string> failed;
        // At least one slice runs: the first one's checks answer for an import with no rows too.
        do {
            if (auto written = write_slice(app, *state, plan, progress, workspace_id); !written) {
                failed = written.error();
                break;
            }
            if (progress.next < plan.rows.size())
                state->db.let_waiters_in(LET_IN_AT_MOST);
        } while (progress.next < plan.rows.size());
        auto const& summary = progress.summary;
        bool wrote = summary.folders > 0 || summary.bookmarks > 0;
        if (!failed || wrote)
            library::emit_changed(app, bookmarks::CHANGED_EVENT, workspace_id);
        if (failed) {
            // A removed workspace took the slices before with it.
            if (!wrote || *failed == WORKSPACE_REMOVED)
                return fail(*failed);
            // The slices before stay: committed, they may already be synced, moved or edited.
            auto counted = [](std::int64_t count, char const* one, char const* many) { return fmt::format("{} {}", count, count == 1 ? one : many); };
            return fail(fmt::format("{} (the import stopped there; {} and {} imported before it are kept)", *failed, counted(summary.folders, "folder", "folders"),
                counted(summary.bookmarks, "bookmark", "bookmarks")));
        }
        return json { { "folders", summary.folders }, { "bookmarks", summary.bookmarks } };
    }

} // namespace

std::vector<std::pair<std::string, std::filesystem::path>> chromium_bases(EnvReader const& env)
{
    std::optional<std::filesystem::path> config;
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        config = std::filesystem::path(*xdg);
    else if (auto home = env("HOME"); home && !home->empty())
        config = std::filesystem::path(*home) / ".config";
    if (!config)
        return {};
    return { { "chrome", *config / "google-chrome" }, { "edge", *config / "microsoft-edge" } };
}

void register_commands(commands::Registry& registry)
{
    registry.add("list_browser_profiles", [](commands::Call&) -> Result<json> { return list_profiles(environment); });
    // Two imports whose slices took turns would both find the workspace empty, or lay their rows
    // over each other's positions; one at a time, the second finds the first's bookmarks there
    // and files its own in a dated folder, as it would after it. It is refused rather than made to
    // wait, so that it never holds a worker the screens' commands need.
    auto running = std::make_shared<std::atomic<bool>>(false);
    registry.add("import_browser_bookmarks", [running](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto browser = TV_TRY(call.required<std::string>("browser"));
        auto dir = TV_TRY(call.required<std::string>("dir"));
        if (running->exchange(true))
            return fail("another import of bookmarks is still running; try again once it has finished");
        struct Done {
            std::atomic<bool>& running;
            ~Done() { running.store(false); }
        } done { *running };
        return import(call, workspace_id, browser, dir, environment);
    });
}

} // namespace tovelin::library::bookmarks_import
