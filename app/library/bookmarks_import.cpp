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
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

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

    // Parses with the nesting limit; the parser's own message on failure.
    Result<json> parse_limited(std::string const& text)
    {
        try {
            return json::parse(text, [](int depth, json::parse_event_t event, json&) {
                if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) && depth >= MAX_DEPTH)
                    throw std::runtime_error(fmt::format("nesting deeper than {} levels", MAX_DEPTH));
                return true;
            });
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

    // The import's two inserts, each prepared once and run for every row: preparing an insert
    // compiles the table's triggers (field bounds, sync changes) again, which cost more than the
    // insert itself when done for each of thousands of rows.
    class Writer {
    public:
        static Result<Writer> prepare(sql::Connection& connection, std::string const& workspace_id, Clock const& clock)
        {
            auto folder = TV_TRY(connection.prepare("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
                                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
            auto bookmark = TV_TRY(connection.prepare("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
            return Writer(connection, workspace_id, clock, std::move(folder), std::move(bookmark));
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

        std::int64_t next_position(std::string const& parent_id) { return bookmarks::next_position(m_connection, m_workspace_id, parent_id); }

        Summary summary;

    private:
        Writer(sql::Connection& connection, std::string const& workspace_id, Clock const& clock, sql::Statement folder, sql::Statement bookmark)
            : m_connection(connection)
            , m_workspace_id(workspace_id)
            , m_clock(clock)
            , m_folder(std::move(folder))
            , m_bookmark(std::move(bookmark))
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
    };

    Result<void> import_children(Writer& writer, std::string const& parent_id, json const& node)
    {
        if (!node.is_object())
            return {};
        auto children = node.find("children");
        if (children == node.end() || !children->is_array())
            return {};
        auto first = writer.next_position(parent_id);
        std::int64_t index = -1;
        for (auto const& child : *children) {
            // Skipped children keep their slot, so positions show where they were.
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
                auto const& url = *checked;
                TV_TRY_VOID(writer.insert_bookmark(parent_id, url, name.empty() ? url : name, first + index));
            } else if (type == "folder") {
                auto folder = TV_TRY(writer.insert_folder(parent_id, name.empty() ? "Folder" : name, first + index));
                TV_TRY_VOID(import_children(writer, folder, child));
            }
        }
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
        auto const& roots = (*document)["roots"];
        std::string display = dir;
        if (auto cache = info_cache(base->second)) {
            if (auto entry = cache->find(dir); entry != cache->end() && entry->is_object() && entry->contains("name") && (*entry)["name"].is_string())
                display = (*entry)["name"].get<std::string>();
        }
        auto label = browser == "edge" ? "Edge" : "Chrome";
        auto& clock = call.app().clock();

        auto* state = TV_TRY(call.state<DbState>("db"));
        Summary summary;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            auto& connection = guard.connection();
            TV_TRY_VOID(library::check_links_write(call.app(), connection, workspace_id));
            auto count = connection.query_i64("SELECT (SELECT COUNT(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2) + "
                                              "(SELECT COUNT(*) FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2)",
                LOCAL_USER, workspace_id);
            bool had_any = count && count->value_or(0) > 0;
            // One transaction: an import that fails part-way leaves nothing behind. The writer is
            // made after it so its statements are finished before a rollback.
            auto transaction = TV_TRY(sql::Transaction::begin(connection));
            auto batch = TV_TRY(sql::Batch::begin(connection));
            auto writer = TV_TRY(Writer::prepare(connection, workspace_id, clock));
            auto has_root = [&](char const* key) { return roots.is_object() && roots.contains(key); };
            if (has_root("bookmark_bar"))
                TV_TRY_VOID(import_children(writer, std::string(bookmarks::ROOT_BAR), roots["bookmark_bar"]));
            std::string parent(bookmarks::ROOT_OTHER);
            if (had_any) {
                auto title = fmt::format("Imported from {} \u00b7 {} ({})", label, display, local_date(clock));
                parent = TV_TRY(writer.insert_folder(parent, title, writer.next_position(parent)));
            }
            for (auto const* root : { "other", "synced" })
                if (has_root(root))
                    TV_TRY_VOID(import_children(writer, parent, roots[root]));
            summary = writer.summary;
            TV_TRY_VOID(batch.finish());
            TV_TRY_VOID(transaction.commit());
        }
        library::emit_changed(call.app(), bookmarks::CHANGED_EVENT, workspace_id);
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
    registry.add("import_browser_bookmarks", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto browser = TV_TRY(call.required<std::string>("browser"));
        auto dir = TV_TRY(call.required<std::string>("dir"));
        return import(call, workspace_id, browser, dir, environment);
    });
}

} // namespace tovelin::library::bookmarks_import
