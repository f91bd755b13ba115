#pragma once

#include "library_fixture.h"
#include "library/bookmarks_tree.h"
#include "library/library_common.h"
#include "support/db_steps.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_search.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The bookmarks' search tests' tree, searches and checks of the index beside the rows.
namespace tovelin::testing {

// A record another device sent: the bookmark as it stands there, or its deletion.
struct Pulled {
    std::string id;
    std::optional<nlohmann::json> record;
};

inline nlohmann::json bookmark(std::string const& id, std::string const& title, std::string const& url, std::string const& parent, int position,
    std::string const& workspace = "ws1")
{
    return nlohmann::json { { "id", id }, { "user_id", "local" }, { "workspace_id", workspace }, { "url", url }, { "title", title },
        { "parent_id", parent }, { "position", position }, { "created_at", 1 } };
}

class BookmarkSearch : public LibraryFixture {
protected:
    using json = nlohmann::json;

    // Written with bound values: the texts hold quotes, backslashes and every script.
    void folder(std::string const& id, std::string const& parent, int position, std::string const& workspace = "ws1")
    {
        write("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) VALUES (?1, 'local', ?2, ?3, ?1, ?4, 0)", id,
            workspace, parent, std::int64_t { position });
    }
    void mark(std::string const& id, std::optional<std::string> const& parent, int position, std::string const& title, std::string const& url,
        std::string const& workspace = "ws1", std::string const& user = "local")
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto statement = (*guard)->prepare("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind_all(id, user, workspace, url, title));
        ASSERT_TRUE(parent ? statement->bind(6, *parent) : statement->bind(6, nullptr));
        ASSERT_TRUE(statement->bind(7, std::int64_t { position }));
        ASSERT_TRUE(statement->step());
    }
    template<typename... Args>
    void write(std::string const& sql, Args const&... args)
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->execute(sql, args...);
        ASSERT_TRUE(done) << done.error();
    }
    // With `after`, the page after that line (a key as the view sends it).
    json search(std::string const& text, std::int64_t offset = 0, std::int64_t limit = 100, json const& after = nullptr)
    {
        json args { { "workspaceId", "ws1" }, { "expanded", json::array() }, { "search", text }, { "offset", offset }, { "limit", limit } };
        if (!after.is_null())
            args["after"] = after;
        return ok("list_bookmark_tree", args);
    }
    // The key of a line of an answer, as the view sends its last held line.
    static json key_of(json const& line)
    {
        return json { { "id", line["id"] }, { "kind", line["kind"] }, { "parentId", line["parentId"] }, { "position", line["position"] }, { "index", line["index"] } };
    }
    std::vector<std::string> found(std::string const& text)
    {
        std::vector<std::string> ids;
        auto const answer = search(text);
        for (auto const& row : answer["rows"])
            ids.push_back(row["id"].get<std::string>());
        return ids;
    }
    // The workspaces' table, which Home's search reads beside the bookmarks.
    void workspaces_table()
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto made = workspaces::init_db(**guard);
        ASSERT_TRUE(made) << made.error();
        // The fixture's tabs table has only what the suggestions read.
        ASSERT_TRUE((*guard)->exec("ALTER TABLE tabs ADD COLUMN position INTEGER NOT NULL DEFAULT 0"));
    }
    // The bookmarks part of Home's search.
    json home(std::string const& text)
    {
        auto answer = workspaces::home_search(state(), text);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer ? (*answer)["bookmarks"] : json();
    }
    // A page as the pull applies it: in slices, each its own transaction (a slice's records
    // writing the index at its end), each record newer than any local edit.
    Result<sync::PageOutcome> pull(std::vector<Pulled> const& changes)
    {
        sync::PullResp page;
        for (auto const& [id, record] : changes)
            page.changes.push_back(
                sync::PullChange { "bookmarks", id, !record, record.value_or(json::object()), clock.wall_ms() + 1'000'000, "ws1", std::nullopt });
        auto generation = [&]() -> Result<std::uint64_t> { return TV_TRY(state().db.lock_or_error()).generation(); }();
        if (!generation)
            return fail(generation.error());
        return sync::apply_page_in_slices(clock, state().db, page, sync::PageTarget { *generation, {} });
    }
    // A tree that a common text's walk must place as the whole walk does: ties at a position (two
    // bookmarks at each position of a parent, the order made deciding), nested folders, a loop, an
    // orphan and other people's and workspaces' bookmarks; 2,400 bookmarks hold "page", one in
    // three "café".
    void common_tree()
    {
        mark("legacy", std::nullopt, 0, "Page legacy notes", "https://legacy.test/");
        folder("F", "bar", 1);
        mark("zeta", "bar", 1, "Zeta page notes", "https://zeta.test/");
        mark("alpha", "bar", 1, "Alpha page notes", "https://alpha.test/");
        folder("G", "F", 0);
        folder("H", "G", 0);
        folder("Shelf", "other", 0);
        mark("orphan", "missing", 0, "Page orphan notes", "https://orphan.test/");
        folder("L1", "L2", 0);
        folder("L2", "L1", 0);
        mark("l1x", "L1", 0, "Page loop notes", "https://loop.test/");
        folder("W", "other", 0, "ws2");
        mark("inw2", "W", 0, "Page elsewhere notes", "https://elsewhere.test/", "ws2");
        mark("ben", "bar", 5, "Page Ben notes", "https://ben.test/", "ws1", "ben");
        // Two bookmarks at each position of a parent: the order made decides between them.
        char const* const parents[] = { "bar", "H", "G", "F", "Shelf", "other", "other" };
        std::string sql = "BEGIN;";
        for (int i = 0; i < 2'400; ++i)
            sql += fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                               "('n{0}', 'local', 'ws1', 'https://site{1}.test/page/{0}', '{2} {0} notes', '{3}', {4}, 0);",
                i, i % 50, i % 3 ? "Page" : "Café page", parents[i % 7], i / 14);
        exec(sql + "COMMIT;");
    }
    // The whole walk's answer of every row read at once (the answer before pages were walked).
    json whole(std::string const& text)
    {
        auto guard = state().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto nodes = library::bookmarks::tree::read_rows(**guard, "ws1");
        EXPECT_TRUE(nodes) << nodes.error();
        return library::bookmarks::tree::page_json(library::bookmarks::tree::whole_page(
            *nodes, {}, library::trim_unicode(text), 0, std::numeric_limits<std::int64_t>::max()));
    }
    // Takes the trigram and pair indexes away, so every search walks the whole tree.
    void drop_indexes() { exec("DROP TABLE bookmark_search_trigrams; DROP TABLE bookmark_search_pairs;"); }
    // Runs the schema steps again, as the next open of the database does.
    void reopen()
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto made = init_all_tables(app->schema(), **guard);
        ASSERT_TRUE(made) << made.error();
    }
    // The folded texts are each bookmark's, one for one, and the trigram index holds them; each
    // parent's kept count of children is the count of its folders and bookmarks.
    void expect_in_step()
    {
        EXPECT_EQ(rows("SELECT ifnull(group_concat(row, ' '), '') FROM (SELECT user_id || '/' || workspace_id || '/' || parent || '/' || children "
                       "AS row FROM bookmark_children ORDER BY 1)"),
            rows("SELECT ifnull(group_concat(row, ' '), '') FROM (SELECT user_id || '/' || workspace_id || '/' || parent || '/' || sum(n) AS row "
                 "FROM (SELECT user_id, workspace_id, ifnull(parent_id, 'bar') AS parent, 1 AS n FROM bookmarks "
                 "UNION ALL SELECT user_id, workspace_id, parent_id, 1 FROM bookmark_folders) GROUP BY user_id, workspace_id, parent ORDER BY 1)"));
        EXPECT_EQ(rows("SELECT count(*) FROM bookmarks b LEFT JOIN bookmark_search_text s ON s.rowid = b.rowid "
                       "WHERE s.folded IS NOT fold_for_search(b.title) || char(10) || fold_for_search(b.url)"),
            (std::vector<std::string> { "0" }));
        EXPECT_EQ(rows("SELECT count(*) FROM bookmark_search_text WHERE rowid NOT IN (SELECT rowid FROM bookmarks)"), (std::vector<std::string> { "0" }));
        exec("INSERT INTO bookmark_search_trigrams (bookmark_search_trigrams, rank) VALUES ('integrity-check', 1)");
    }
};

class BookmarkSearchCost : public BookmarkSearch {
protected:
    // Made before the fixture opens the database, so its connection is counted.
    CountedSteps counted;

    void fillers(int from, int count)
    {
        std::string sql = "BEGIN;";
        for (int i = from; i < from + count; ++i)
            sql += fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                               "('n{0}', 'local', 'ws1', 'https://site{0}.test/page', 'Page {0} notes', 'Archive', {0}, 0);",
                i);
        exec(sql + "COMMIT;");
    }
};

} // namespace tovelin::testing
