#include "library/bookmarks.h"
#include "library_fixture.h"
#include "support/db_steps.h"
#include "support/lock_pause.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Bookmarks : public LibraryFixture {
protected:
    void folder(std::string const& id, std::string const& parent, int position, std::string const& workspace = "ws1")
    {
        exec("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) VALUES ('" + id + "', 'local', '"
            + workspace + "', '" + parent + "', '" + id + "', " + std::to_string(position) + ", 0)");
    }
    void mark(std::string const& id, std::string const& parent, int position, std::string const& url = "https://x.test/",
        std::string const& workspace = "ws1", int created = 0)
    {
        exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES ('" + id + "', 'local', '"
            + workspace + "', '" + url + "', '" + id + "', '" + parent + "', " + std::to_string(position) + ", " + std::to_string(created) + ")");
    }
    // "id@position" of the parent's children of both tables, by position.
    std::string children(std::string const& parent)
    {
        auto found = rows("SELECT id || '@' || position FROM (SELECT id, position FROM bookmark_folders WHERE parent_id = '" + parent
            + "' UNION ALL SELECT id, position FROM bookmarks WHERE parent_id = '" + parent + "') ORDER BY position, id");
        std::string joined;
        for (auto const& row : found)
            joined += (joined.empty() ? "" : " ") + row;
        return joined;
    }
    // "id:depth:index:childCount:root" of each line of a tree page.
    static std::vector<std::string> lines(json const& answer)
    {
        std::vector<std::string> out;
        for (auto const& row : answer["rows"])
            out.push_back(fmt::format("{}:{}:{}:{}:{}", row["id"].get<std::string>(), row["depth"].get<int>(), row["index"].get<int>(),
                row["childCount"].get<int>(), row["root"].get<std::string>()));
        return out;
    }
    // The key of a line of an answer, as the view sends its last held line.
    static json key_of(json const& line)
    {
        return json { { "id", line["id"] }, { "kind", line["kind"] }, { "parentId", line["parentId"] }, { "position", line["position"] }, { "index", line["index"] } };
    }
    // The sync's triggers on the bookmarks, which queue each written row for the next push.
    void add_sync_triggers()
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        // The other subsystems' synced tables are not made here; plain stand-ins carry their
        // triggers, so the bookmarks get the real ones.
        for (auto const& synced : sync::SYNCED_TABLES) {
            std::string key(synced.key);
            ASSERT_TRUE(guard->connection().exec("CREATE TABLE IF NOT EXISTS " + std::string(synced.table) + " (" + key + " TEXT"
                + (key == "workspace_id" ? "" : ", workspace_id TEXT") + ", project_id TEXT, master_id TEXT)"));
        }
        auto synced = sync::init_sync(guard->connection());
        ASSERT_TRUE(synced) << synced.error();
    }
    json move(std::string const& id, std::string const& kind, std::string const& parent, std::int64_t index)
    {
        return ok("move_node", { { "workspaceId", "ws1" }, { "id", id }, { "kind", kind }, { "parentId", parent }, { "index", index } });
    }
};

TEST_F(Bookmarks, ToggleAddsToTheEndOfTheBarAndRemovesEveryCopy)
{
    folder("f0", "bar", 0);
    mark("b1", "bar", 1, "https://old.test/");
    auto mark_at = event_mark();
    EXPECT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://new.test/" }, { "title", "  New " } }), json(true));
    EXPECT_EQ(rows("SELECT length(id), user_id, title, parent_id, position, created_at FROM bookmarks WHERE url = 'https://new.test/'"),
        (std::vector<std::string> { "36|local|  New |bar|2|" + std::to_string(clock.wall_ms()) }));
    EXPECT_EQ(events_since(mark_at), (std::vector<std::string> { "bookmarks-changed-ws1" }));
    EXPECT_EQ(ok("is_bookmarked", { { "workspaceId", "ws1" }, { "url", "https://new.test/" } }), json(true));

    // Filed a second time in a folder: one toggle removes both.
    mark("b2", "f0", 0, "https://new.test/");
    mark_at = event_mark();
    EXPECT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://new.test/" }, { "title", "x" } }), json(false));
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks WHERE url = 'https://new.test/'"), "0");
    EXPECT_EQ(events_since(mark_at), (std::vector<std::string> { "bookmarks-changed-ws1" }));

    // A blank title takes the address.
    ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://blank.test/" }, { "title", " " } });
    EXPECT_EQ(text("SELECT title FROM bookmarks WHERE url = 'https://blank.test/'"), "https://blank.test/");
}

TEST_F(Bookmarks, ToggleRefusesAnythingButWebAddresses)
{
    auto mark_at = event_mark();
    for (auto const* url : { "HTTPS://x.test/", "about:blank", "file:///etc/passwd", "javascript:alert(1)", "" }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", url }, { "title", "t" } }), json(false));
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks"), "0");
    EXPECT_TRUE(events_since(mark_at).empty());
}

// Bookmarks are a synced collection: what a toggle writes reaches the cloud through the change
// triggers, which queue the bookmark's id for the next push (a removal as a deletion).
TEST_F(Bookmarks, AToggleQueuesTheBookmarkForTheNextPush)
{
    ASSERT_NO_FATAL_FAILURE(add_sync_triggers());
    ASSERT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://new.test/" }, { "title", "New" } }), json(true));
    auto id = text("SELECT id FROM bookmarks WHERE url = 'https://new.test/'");
    EXPECT_EQ(rows("SELECT collection, id, deleted, workspace_id FROM sync_outbox"), (std::vector<std::string> { "bookmarks|" + id + "|0|ws1" }));

    ASSERT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://new.test/" }, { "title", "New" } }), json(false));
    EXPECT_EQ(rows("SELECT collection, id, deleted, workspace_id FROM sync_outbox"), (std::vector<std::string> { "bookmarks|" + id + "|1|ws1" }));

    // A refused address queues nothing.
    ASSERT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "about:blank" }, { "title", "t" } }), json(false));
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox"), "1");
}

TEST_F(Bookmarks, TheBarListAndTheTree)
{
    EXPECT_EQ(ok("list_bookmark_tree", { { "workspaceId", "ws1" } }), json::array());
    mark("late", "bar", 1, "https://late.test/", "ws1", 5);
    mark("early", "bar", 1, "https://early.test/", "ws1", 1);
    mark("first", "bar", 0);
    mark("filed", "f1", 0);
    mark("elsewhere", "bar", 0, "https://x.test/", "ws2");
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at) VALUES ('legacy', 'local', 'ws1', 'https://l/', 'L', 9, 0)");
    folder("f1", "bar", 2);
    auto bar = ok("list_bookmarks", { { "workspaceId", "ws1" } });
    std::vector<std::string> ids;
    for (auto const& row : bar)
        ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string> { "first", "early", "late", "legacy" }));
    EXPECT_EQ(bar[0], (json { { "id", "first" }, { "url", "https://x.test/" }, { "title", "first" } }));

    auto tree = ok("list_bookmark_tree", { { "workspaceId", "ws1" } });
    ASSERT_EQ(tree.size(), 6u);
    EXPECT_EQ(tree[0], (json { { "id", "f1" }, { "kind", "folder" }, { "parentId", "bar" }, { "title", "f1" }, { "url", nullptr }, { "position", 2 } }));
    for (std::size_t i = 1; i < tree.size(); ++i)
        EXPECT_EQ(tree[i]["kind"], "bookmark");
    // The bookmarks by position across their parents, at a tie in the order they were made.
    std::vector<std::string> listed;
    for (auto const& node : tree)
        listed.push_back(node["id"]);
    EXPECT_EQ(listed, (std::vector<std::string> { "f1", "first", "filed", "late", "early", "legacy" }));
}

// The page's reading of the tree: a page of the lines drawn (open folders followed by their
// children, the bar before the other bookmarks), each with its depth, index among its siblings and
// child count, and the counts the page places its sections and drops by.
TEST_F(Bookmarks, TheTreeIsReadAPageOfLinesAtATime)
{
    folder("f1", "bar", 0);
    mark("c1", "f1", 0, "https://inside.test/");
    mark("c2", "f1", 1);
    mark("Mail", "bar", 1);
    mark("b2", "other", 0);
    folder("f2", "other", 0); // a tie: the folder comes first
    mark("away", "other", 0, "https://x.test/", "ws2");
    auto page = [&](json extra) {
        json args { { "workspaceId", "ws1" }, { "limit", 50 } };
        args.update(extra);
        return ok("list_bookmark_tree", args);
    };

    auto closed = page(json::object());
    EXPECT_EQ(lines(closed), (std::vector<std::string> { "f1:0:0:2:bar", "Mail:0:1:0:bar", "f2:0:0:0:other", "b2:0:1:0:other" }));
    EXPECT_EQ(closed["total"], 4);
    EXPECT_EQ(closed["barLines"], 2);
    EXPECT_EQ(closed["barChildren"], 2);
    EXPECT_EQ(closed["otherChildren"], 2);
    EXPECT_EQ(closed["rows"][0]["url"], nullptr);
    EXPECT_EQ(closed["rows"][1]["url"], "https://x.test/");

    auto open = page({ { "expanded", { "f1" } }, { "offset", 2 }, { "limit", 3 } });
    EXPECT_EQ(lines(open), (std::vector<std::string> { "c2:1:1:0:bar", "Mail:0:1:0:bar", "f2:0:0:0:other" }));
    EXPECT_EQ(open["total"], 6);
    EXPECT_EQ(open["barLines"], 4);
    EXPECT_EQ(page({ { "expanded", { "f1" } }, { "offset", 6 } })["rows"], json::array());

    // A search looks inside closed folders, at titles and addresses alike, letters in either case.
    auto found = page({ { "search", " MAIL " } });
    EXPECT_EQ(lines(found), (std::vector<std::string> { "Mail:0:1:0:bar" }));
    EXPECT_EQ(found["total"], 1);
    EXPECT_EQ(lines(page({ { "search", "INSIDE.test" } })), (std::vector<std::string> { "c1:0:0:0:bar" }));
    EXPECT_EQ(page({ { "search", "zzz" } })["total"], 0);
    // Case and accents in any script, as a person types them.
    mark("Café Éclair", "other", 5);
    mark("ПОЧТА", "other", 6);
    auto ids = [&](std::string const& search) {
        std::vector<std::string> out;
        auto const answer = page({ { "search", search } });
        for (auto const& row : answer["rows"])
            out.push_back(row["id"]);
        return out;
    };
    EXPECT_EQ(ids("eclair"), (std::vector<std::string> { "Café Éclair" }));
    EXPECT_EQ(ids("CAFÉ"), (std::vector<std::string> { "Café Éclair" }));
    EXPECT_EQ(ids("почта"), (std::vector<std::string> { "ПОЧТА" }));

    for (auto const& bad : { json { { "workspaceId", "ws1" }, { "limit", 0 } }, json { { "workspaceId", "ws1" }, { "limit", 5 }, { "offset", -1 } },
             json { { "workspaceId", "ws1" }, { "limit", 5 }, { "search", std::string(2049, 'a') } } })
        EXPECT_FALSE(call("list_bookmark_tree", bad).ok) << bad.dump().substr(0, 80);
}

// Pages cut anywhere in a tree of nested folders: inside an open folder's children, across the
// end of a nested folder, from the bar into the other bookmarks, at and past the end. Each is the
// matching slice of the whole listing, with the same counts.
TEST_F(Bookmarks, PagesOfANestedTreeAreSlicesOfTheWholeListing)
{
    folder("A", "bar", 0);
    folder("A1", "A", 0);
    mark("a1x", "A1", 0);
    mark("a1y", "A1", 1);
    mark("a2", "A", 1);
    folder("A3", "A", 2); // closed
    mark("a3x", "A3", 0);
    mark("bb", "bar", 1);
    folder("O", "other", 0); // closed, so its open folder is not drawn
    folder("O1", "O", 0);
    mark("o1x", "O1", 0);
    mark("ob", "other", 1);
    folder("P", "other", 2);
    mark("p1", "P", 0);
    std::vector<std::string> const whole { "A:0:0:3:bar", "A1:1:0:2:bar", "a1x:2:0:0:bar", "a1y:2:1:0:bar", "a2:1:1:0:bar", "A3:1:2:1:bar",
        "bb:0:1:0:bar", "O:0:0:1:other", "ob:0:1:0:other", "P:0:2:1:other", "p1:1:0:0:other" };
    auto page = [&](std::int64_t offset, std::int64_t limit) {
        return ok("list_bookmark_tree",
            { { "workspaceId", "ws1" }, { "expanded", { "A", "A1", "O1", "P" } }, { "offset", offset }, { "limit", limit } });
    };
    auto slice = [&](std::size_t from, std::size_t count) {
        auto begin = std::min(from, whole.size());
        return std::vector<std::string>(whole.begin() + static_cast<std::ptrdiff_t>(begin),
            whole.begin() + static_cast<std::ptrdiff_t>(std::min(begin + count, whole.size())));
    };
    struct Case {
        std::int64_t offset;
        std::int64_t limit;
    } const cases[] = { { 0, 100 }, { 0, 1 }, { 0, 7 }, { 2, 3 }, { 3, 4 }, { 5, 2 }, { 6, 2 }, { 7, 4 }, { 10, 1 }, { 10, 5 }, { 11, 5 }, { 40, 1 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
        auto answer = page(c.offset, c.limit);
        EXPECT_EQ(lines(answer), slice(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.limit)));
        EXPECT_EQ(answer["total"], 11);
        EXPECT_EQ(answer["barLines"], 7);
        EXPECT_EQ(answer["barChildren"], 2);
        EXPECT_EQ(answer["otherChildren"], 3);
    }
    // Read page after page of every size, the lines come out whole, once each.
    for (std::int64_t size = 1; size <= 12; ++size) {
        std::vector<std::string> read;
        for (std::int64_t offset = 0; offset < 11; offset += size)
            std::ranges::copy(lines(page(offset, size)), std::back_inserter(read));
        EXPECT_EQ(read, whole) << "pages of " << size;
    }
}

// The cases a page read by parents could draw apart from the whole tree: ties at a position (a
// folder first, then bookmarks in the order they were made, not by id), a bookmark with no parent
// (on the bar), open folders below a closed one, open folders that loop (crossed moves) or lie in
// another workspace, and an open folder that carries a root's name. Read page after page of every
// size, the lines are the hand-worked listing, with its counts on every page; read each after the
// last line of the page before (a bookmark, a closed folder or an open one, whose children follow
// it), every page is the page by its place. A key whose parent is not drawn (an open folder in a
// closed one) leaves the page to its offset.
TEST_F(Bookmarks, EveryPageOfATreeWithTiesLoopsAndOrphansIsItsSlice)
{
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at) VALUES ('legacy', 'local', 'ws1', 'https://l/', 'L', 0, 0)");
    mark("b0", "bar", 0);
    folder("F", "bar", 1);
    mark("zeta", "bar", 1);
    mark("alpha", "bar", 1);
    mark("f1", "F", 3);
    mark("f0", "F", 2);
    folder("G", "F", 2);
    mark("g1", "G", 0);
    folder("H", "other", 0);
    folder("H1", "H", 0);
    mark("h1x", "H1", 0);
    folder("O", "other", 1);
    mark("o1", "O", 0);
    mark("ob", "other", 1);
    mark("oc", "other", 5);
    folder("L1", "L2", 0);
    folder("L2", "L1", 0);
    mark("l1x", "L1", 0);
    folder("W", "other", 0, "ws2");
    mark("w1", "W", 0, "https://x.test/", "ws2");
    std::vector<std::string> whole { "legacy:0:0:0:bar", "b0:0:1:0:bar", "F:0:2:3:bar", "G:1:0:1:bar", "f0:1:1:0:bar", "f1:1:2:0:bar", "zeta:0:3:0:bar",
        "alpha:0:4:0:bar", "H:0:0:1:other", "O:0:1:1:other", "o1:1:0:0:other", "ob:0:2:0:other", "oc:0:3:0:other" };
    json expanded { "F", "H1", "L1", "L2", "O", "W", "missing" };
    auto check = [&](json const& counts) {
        auto const total = static_cast<std::int64_t>(whole.size());
        for (std::int64_t size = 1; size <= total + 1; ++size) {
            std::vector<std::string> read;
            json after;
            for (std::int64_t offset = 0; offset <= total; offset += size) {
                json args { { "workspaceId", "ws1" }, { "expanded", expanded }, { "offset", offset }, { "limit", size } };
                auto answer = ok("list_bookmark_tree", args);
                std::ranges::copy(lines(answer), std::back_inserter(read));
                for (auto const& [key, value] : counts.items())
                    EXPECT_EQ(answer[key], value) << key << " at " << offset << ", pages of " << size;
                if (!after.is_null())
                    args["after"] = after;
                auto keyed = ok("list_bookmark_tree", args);
                EXPECT_EQ(keyed, answer) << "after " << after.dump() << ", pages of " << size;
                if (!keyed["rows"].empty())
                    after = key_of(keyed["rows"].back());
            }
            EXPECT_EQ(read, whole) << "pages of " << size;
        }
    };
    check({ { "total", 13 }, { "barLines", 8 }, { "barChildren", 5 }, { "otherChildren", 4 } });
    json const hidden { { "id", "h1x" }, { "kind", "bookmark" }, { "parentId", "H1" }, { "position", 0 }, { "index", 0 } };
    EXPECT_EQ(ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "expanded", expanded }, { "offset", 4 }, { "limit", 3 }, { "after", hidden } }),
        ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "expanded", expanded }, { "offset", 4 }, { "limit", 3 } }));
    auto first = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 1 } })["rows"][0];
    EXPECT_EQ(first, (json { { "id", "legacy" }, { "kind", "bookmark" }, { "parentId", "bar" }, { "title", "L" }, { "url", "https://l/" },
                         { "position", 0 }, { "depth", 0 }, { "index", 0 }, { "childCount", 0 }, { "root", "bar" } }));
    auto folder_line = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "offset", 2 }, { "limit", 1 } })["rows"][0];
    EXPECT_EQ(folder_line, (json { { "id", "F" }, { "kind", "folder" }, { "parentId", "bar" }, { "title", "F" }, { "url", nullptr }, { "position", 1 },
                               { "depth", 0 }, { "index", 2 }, { "childCount", 3 }, { "root", "bar" } }));

    // A folder another device named "bar", open among the other bookmarks, shows the bar's
    // children again; the folder already drawn on the bar is not opened twice.
    folder("bar", "other", 9);
    expanded.push_back("bar");
    for (auto const* line : { "bar:0:4:5:other", "legacy:1:0:0:other", "b0:1:1:0:other", "F:1:2:3:other", "zeta:1:3:0:other", "alpha:1:4:0:other" })
        whole.emplace_back(line);
    check({ { "total", 19 }, { "barLines", 8 }, { "barChildren", 5 }, { "otherChildren", 5 } });

    // A line deleted since the page that ended on it, the first of a tie: the next is the other.
    exec("DELETE FROM bookmark_folders WHERE id = 'bar'");
    json const gone { { "id", "zeta" }, { "kind", "bookmark" }, { "parentId", "bar" }, { "position", 1 }, { "index", 3 } };
    exec("DELETE FROM bookmarks WHERE id = 'zeta'");
    auto const next = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "expanded", expanded }, { "offset", 7 }, { "limit", 2 }, { "after", gone } });
    EXPECT_EQ(lines(next), (std::vector<std::string> { "alpha:0:3:0:bar", "H:0:0:1:other" }));
}

TEST_F(Bookmarks, NewFoldersTakeTheNextPositionAndADefaultName)
{
    auto made = ok("create_bookmark_folder", { { "workspaceId", "ws1" }, { "parentId", "other" }, { "title", " \t" } });
    EXPECT_EQ(made["title"], "New folder");
    EXPECT_EQ(made["position"], 0);
    EXPECT_EQ(made["url"], nullptr);
    EXPECT_EQ(made["id"].get<std::string>().size(), 36u);
    mark("b", "other", 4);
    auto second = ok("create_bookmark_folder", { { "workspaceId", "ws1" }, { "parentId", "other" }, { "title", " Work" } });
    EXPECT_EQ(second["position"], 5);
    EXPECT_EQ(second["title"], " Work");
    EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE title = ' Work'"), "other");
}

TEST_F(Bookmarks, MovesRenumberTheTargetParentOnly)
{
    mark("a", "bar", 0);
    mark("b", "bar", 1);
    mark("c", "bar", 2);
    mark("o1", "other", 3);
    mark("o2", "other", 7);

    move("b", "bookmark", "other", 0);
    EXPECT_EQ(children("other"), "b@0 o1@1 o2@2");
    EXPECT_EQ(children("bar"), "a@0 c@2");

    struct Case {
        char const* name;
        std::int64_t index;
        char const* expected;
    } const cases[] = {
        { "below zero goes first", -5, "o2@0 b@1 o1@2" },
        { "beyond the end goes last", 1000, "b@0 o1@1 o2@2" },
        { "first of three to slot 2 goes last", 2, "o1@0 o2@1 b@2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = rows("SELECT id FROM bookmarks WHERE parent_id = 'other' ORDER BY position").front();
        if (std::string(c.name).starts_with("below"))
            move("o2", "bookmark", "other", c.index);
        else
            move(first, "bookmark", "other", c.index);
        EXPECT_EQ(children("other"), c.expected);
    }
}

TEST_F(Bookmarks, AKindThatDoesNotMatchReparentsNothingAndLeavesTheSlotEmpty)
{
    folder("f", "bar", 0);
    mark("x", "other", 0);
    mark("y", "other", 1);
    move("f", "bookmark", "other", 1);
    EXPECT_EQ(children("other"), "x@0 y@2");
    EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE id = 'f'"), "bar");
}

TEST_F(Bookmarks, AFolderIsNeverMovedIntoItselfOrItsOwnFolders)
{
    folder("top", "bar", 0);
    folder("mid", "top", 0);
    folder("low", "mid", 0);
    auto mark_at = event_mark();
    for (auto const* target : { "top", "mid", "low" }) {
        SCOPED_TRACE(target);
        auto answer = call("move_node", { { "workspaceId", "ws1" }, { "id", "top" }, { "kind", "folder" }, { "parentId", target }, { "index", 0 } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "A folder can't be moved into itself or into one of its own folders.");
    }
    EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE id = 'top'"), "bar");
    EXPECT_TRUE(events_since(mark_at).empty());
    // Moving a lower folder up is fine, and a parent chain that loops does not hang the check.
    move("low", "folder", "other", 0);
    exec("UPDATE bookmark_folders SET parent_id = 'mid' WHERE id = 'top'");
    move("low", "folder", "top", 0);
    EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE id = 'low'"), "top");
}

TEST_F(Bookmarks, DeletingAFolderTakesEverythingBelowIt)
{
    folder("keep0", "other", 0);
    folder("gone", "other", 1);
    folder("keep2", "other", 2);
    folder("sub", "gone", 0);
    folder("subsub", "sub", 0);
    mark("m1", "gone", 1);
    mark("m2", "subsub", 0);
    mark("m3", "keep0", 0);
    mark("same-parent-other-ws", "gone", 0, "https://x.test/", "ws2");
    auto mark_at = event_mark();
    EXPECT_EQ(ok("delete_folder", { { "workspaceId", "ws1" }, { "id", "gone" } }), json(nullptr));
    EXPECT_EQ(rows("SELECT id || '@' || position FROM bookmark_folders ORDER BY id"), (std::vector<std::string> { "keep0@0", "keep2@2" }));
    EXPECT_EQ(rows("SELECT id FROM bookmarks ORDER BY id"), (std::vector<std::string> { "m3", "same-parent-other-ws" }));
    EXPECT_EQ(events_since(mark_at), (std::vector<std::string> { "bookmarks-changed-ws1" }));
}

TEST_F(Bookmarks, DeletingAFolderCycleEnds)
{
    folder("a", "b", 0);
    folder("b", "a", 0);
    mark("in-a", "a", 1);
    EXPECT_EQ(ok("delete_folder", { { "workspaceId", "ws1" }, { "id", "a" } }), json(nullptr));
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmark_folders"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks"), "0");
}

// A folder of 3,000 bookmarks, half of them in a folder below it, taken out beside what stays:
// a folder of 30, a bookmark on the bar whose address one of the doomed shares, and a bookmark of
// another workspace naming the same parent id. The sync's triggers queue every change.
class FolderDelete : public Bookmarks {
protected:
    static constexpr int DOOMED = 3'000;

    void SetUp() override
    {
        Bookmarks::SetUp();
        ASSERT_NO_FATAL_FAILURE(LockPause::arm(state().db));
        ASSERT_NO_FATAL_FAILURE(add_sync_triggers());
        folder("keep", "other", 0);
        folder("gone", "other", 1);
        folder("sub", "gone", 0);
        exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {} - 1) "
                         "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                         "SELECT 'old-' || i, 'local', 'ws1', 'https://old' || i || '.test/', 'Old ' || i, CASE WHEN i % 2 = 0 THEN 'gone' ELSE 'sub' END, i, 0 "
                         "FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29) "
                         "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                         "SELECT 'keep-' || i, 'local', 'ws1', 'https://keep' || i || '.test/', 'Keep ' || i, 'keep', i, 0 FROM n;",
            DOOMED));
        mark("twin-bar", "bar", 0, "https://twin.test/");
        mark("twin-old", "sub", DOOMED, "https://twin.test/");
        mark("other-ws", "gone", 0, "https://x.test/", "ws2");
        exec("DELETE FROM sync_outbox");
    }
    void TearDown() override
    {
        Bookmarks::TearDown();
        LockPause::db = nullptr;
    }

    std::shared_ptr<std::optional<Answer>> start_delete(std::string const& id)
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke("main", "delete_folder", json { { "workspaceId", "ws1" }, { "id", id } }.dump(),
            [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        return answer;
    }
    Answer finish(std::shared_ptr<std::optional<Answer>> const& answer)
    {
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(60)));
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }
    // The ids of a page's lines.
    static std::set<std::string> ids_of(json const& page)
    {
        std::set<std::string> ids;
        for (auto const& row : page["rows"])
            ids.insert(row["id"].get<std::string>());
        return ids;
    }
    std::string doomed_left()
    {
        return text("SELECT (SELECT count(*) FROM bookmarks WHERE workspace_id = 'ws1' AND (id LIKE 'old-%' OR id LIKE 'late-%' OR id = 'twin-old')) || ':' || "
                    "(SELECT count(*) FROM bookmark_folders WHERE id IN ('gone', 'sub', 'late-f'))");
    }
    // What stays: the kept folder and its rows, the bar's twin and the other workspace's row.
    void expect_the_rest_kept()
    {
        EXPECT_EQ(text("SELECT count(*) FROM bookmarks WHERE id LIKE 'keep-%' AND parent_id = 'keep'"), "30");
        EXPECT_EQ(rows("SELECT id FROM bookmarks WHERE id IN ('twin-bar', 'other-ws') ORDER BY id"), (std::vector<std::string> { "other-ws", "twin-bar" }));
        EXPECT_EQ(text("SELECT count(*) FROM bookmark_folders WHERE id = 'keep'"), "1");
    }
    // Everything below the folder gone, with its counts, search texts and list, and a deletion
    // queued for the push of every row that went.
    void expect_all_gone(int late)
    {
        EXPECT_EQ(doomed_left(), "0:0");
        EXPECT_EQ(text(fmt::format("SELECT count(*) FROM {}", library::bookmarks::FOLDER_DELETIONS)), "0");
        EXPECT_EQ(rows("SELECT parent FROM bookmark_children WHERE workspace_id = 'ws1' ORDER BY parent"),
            (std::vector<std::string> { "bar", "keep", "other" }));
        EXPECT_EQ(text("SELECT children FROM bookmark_children WHERE workspace_id = 'ws1' AND parent = 'other'"), "1");
        EXPECT_EQ(text("SELECT count(*) FROM bookmark_search_text WHERE rowid NOT IN (SELECT rowid FROM bookmarks)"), "0");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'bookmarks' AND deleted = 1 AND (id LIKE 'old-%' OR id LIKE 'late-%' OR id = 'twin-old')"),
            std::to_string(DOOMED + 1 + late));
        auto const folders = late ? std::vector<std::string> { "gone", "late-f", "sub" } : std::vector<std::string> { "gone", "sub" };
        EXPECT_EQ(rows("SELECT id FROM sync_outbox WHERE collection = 'bookmark_folders' AND deleted = 1 ORDER BY id"), folders);
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE id IN ('keep', 'twin-bar', 'other-ws') OR id LIKE 'keep-%'"), "0");
        for (auto const* search : { "old", "old1234", "twin" }) {
            SCOPED_TRACE(search);
            auto found = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 50 }, { "search", search } });
            EXPECT_EQ(found["total"], search == std::string("twin") ? 1 : 0);
        }
        EXPECT_EQ(ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 50 }, { "search", "keep1" } })["total"], 11);
    }
};

// The delete takes its rows a slice at a time: a command of the bookmarks page is answered in
// between (the delete held inside a slice until it asks), while the delete still runs; a bookmark
// pulled into the folder below meanwhile and a folder made there with one of its own go too.
TEST_F(FolderDelete, AnotherCommandIsAnsweredBetweenSlicesAndWhatIsWrittenMeanwhileGoesToo)
{
    // Two rows far apart in the folder's order, so their slices are two.
    exec("CREATE TRIGGER pause AFTER DELETE ON bookmarks WHEN OLD.id IN ('old-100', 'old-2900') BEGIN SELECT test_pause(OLD.id); END;");
    auto deleting = start_delete("gone");
    ASSERT_TRUE(shell.run_until([] { return LockPause::reached.load() >= 1; }, std::chrono::seconds(10)));
    auto page = call("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 100 }, { "expanded", { "keep", "gone", "sub" } } });
    ASSERT_TRUE(page.ok) << page.text;
    EXPECT_FALSE(deleting->has_value()) << "the delete had already answered: " << deleting->value_or(Answer {}).text;
    auto ids = ids_of(page.json());
    EXPECT_EQ(page.json()["total"], 32);
    EXPECT_TRUE(ids.contains("keep") && ids.contains("keep-29") && ids.contains("twin-bar"));
    EXPECT_FALSE(ids.contains("gone") || ids.contains("sub") || ids.contains("old-2900"));

    ASSERT_TRUE(shell.run_until([] { return LockPause::reached.load() >= 2; }, std::chrono::seconds(10)));
    EXPECT_FALSE(deleting->has_value());
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
         "('late-1', 'local', 'ws1', 'https://late.test/1', 'Late 1', 'sub', 9000, 0);"
         "INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) VALUES ('late-f', 'local', 'ws1', 'sub', 'Late', 9001, 0);"
         "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
         "('late-2', 'local', 'ws1', 'https://late.test/2', 'Late 2', 'late-f', 0, 0);");

    auto answer = finish(deleting);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), json(nullptr));
    expect_the_rest_kept();
    expect_all_gone(2);
}

// A slice that fails stops the delete part way: the folder stays out of every read from the
// first transaction on (the tree, its pages and searches, the look-up by address, the toggle, the
// suggestions) and of a move, its deletion is queued, nothing outside it is touched, and the next start removes
// the rest.
TEST_F(FolderDelete, AFailurePartWayKeepsTheFolderGoneAndTheNextStartRemovesTheRest)
{
    exec("CREATE TRIGGER refuse BEFORE DELETE ON bookmarks WHEN OLD.id = 'old-2001' BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END;");
    auto mark_at = event_mark();
    auto answer = call("delete_folder", { { "workspaceId", "ws1" }, { "id", "gone" } });
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("kept by a rule"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("the folder is deleted"), std::string::npos) << answer.text;
    EXPECT_EQ(events_since(mark_at), (std::vector<std::string> { "bookmarks-changed-ws1" }));
    EXPECT_EQ(text("SELECT count(*) FROM bookmarks WHERE id = 'old-2001'"), "1");
    EXPECT_EQ(text("SELECT count(*) FROM bookmark_folders WHERE id = 'gone'"), "0");
    // A view that still held them moves the folder below and a bookmark back into the tree: both
    // stay out of it.
    move("sub", "folder", "other", 0);
    move("old-2001", "bookmark", "bar", 0);
    EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE id = 'sub'"), "gone");
    EXPECT_EQ(text("SELECT parent_id FROM bookmarks WHERE id = 'old-2001'"), "sub");

    auto whole = ok("list_bookmark_tree", { { "workspaceId", "ws1" } });
    std::set<std::string> drawn;
    for (auto const& node : whole)
        drawn.insert(node["id"].get<std::string>());
    EXPECT_EQ(drawn.size(), 32u);
    EXPECT_TRUE(drawn.contains("keep") && drawn.contains("twin-bar") && !drawn.contains("gone") && !drawn.contains("old-2001"));
    auto page = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 100 }, { "expanded", { "keep", "gone", "sub" } } });
    EXPECT_EQ(page["total"], 32);
    EXPECT_EQ(page["otherChildren"], 1);
    // A common text (walked), a rare one (through the index), one only the bar's twin holds.
    for (auto const& [search, total] : std::vector<std::pair<std::string, int>> { { "old", 0 }, { "old2001", 0 }, { "twin", 1 }, { "keep1", 11 } }) {
        SCOPED_TRACE(search);
        EXPECT_EQ(ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "limit", 50 }, { "search", search } })["total"], total);
    }
    EXPECT_EQ(ok("is_bookmarked", { { "workspaceId", "ws1" }, { "url", "https://old2001.test/" } }), json(false));
    EXPECT_EQ(ok("is_bookmarked", { { "workspaceId", "ws1" }, { "url", "https://twin.test/" } }), json(true));
    std::vector<std::string> offered;
    for (auto const& row : ok("omnibox_suggest", { { "workspaceId", "ws1" }, { "query", "old" } }))
        offered.push_back(row["kind"].get<std::string>() + " " + row["url"].get<std::string>());
    EXPECT_EQ(offered, (std::vector<std::string> {}));
    // The toggle adds the address the doomed row holds to the bar, and takes only that one away.
    EXPECT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://old2001.test/" }, { "title", "Again" } }), json(true));
    EXPECT_EQ(ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://old2001.test/" }, { "title", "Again" } }), json(false));
    EXPECT_EQ(text("SELECT group_concat(id) FROM bookmarks WHERE url = 'https://old2001.test/'"), "old-2001");
    EXPECT_EQ(rows("SELECT id FROM sync_outbox WHERE collection = 'bookmark_folders' AND deleted = 1"), (std::vector<std::string> { "gone" }));
    expect_the_rest_kept();

    // What the moves' renumbering and the toggles queued is left out of what is counted below.
    exec("DROP TRIGGER refuse; DELETE FROM sync_outbox WHERE deleted = 0");
    auto finished = library::bookmarks::finish_interrupted_folder_deletes(*app, state());
    ASSERT_TRUE(finished) << finished.error();
    expect_the_rest_kept();
    expect_all_gone(0);
}

TEST_F(Bookmarks, UnknownIdsSucceedAndStillAnnounce)
{
    mark("b", "bar", 0);
    auto mark_at = event_mark();
    ok("rename_bookmark", { { "workspaceId", "ws1" }, { "id", "nobody" }, { "title", "T" } });
    ok("rename_folder", { { "workspaceId", "ws1" }, { "id", "nobody" }, { "title", "T" } });
    ok("delete_bookmark", { { "workspaceId", "ws1" }, { "id", "nobody" } });
    ok("delete_folder", { { "workspaceId", "ws1" }, { "id", "nobody" } });
    move("nobody", "bookmark", "bar", 3);
    EXPECT_EQ(events_since(mark_at).size(), 5u);
    EXPECT_EQ(text("SELECT position FROM bookmarks WHERE id = 'b'"), "0");

    ok("rename_bookmark", { { "workspaceId", "ws1" }, { "id", "b" }, { "title", "" } });
    EXPECT_EQ(text("SELECT title FROM bookmarks WHERE id = 'b'"), "");
    ok("delete_bookmark", { { "workspaceId", "ws1" }, { "id", "b" } });
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks"), "0");
}

TEST_F(Bookmarks, DatabaseErrorsAndAPoisonedLockFailWithoutAnEvent)
{
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF position ON bookmarks BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    mark("a", "bar", 0);
    mark("b", "bar", 1);
    auto mark_at = event_mark();
    auto answer = call("move_node", { { "workspaceId", "ws1" }, { "id", "a" }, { "kind", "bookmark" }, { "parentId", "other" }, { "index", 0 } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "refused by test");
    // The whole move rolled back: the node is still on the bar.
    EXPECT_EQ(text("SELECT parent_id FROM bookmarks WHERE id = 'a'"), "bar");
    EXPECT_TRUE(events_since(mark_at).empty());

    poison();
    for (auto const& command : { "list_bookmarks", "list_bookmark_tree", "delete_folder", "toggle_bookmark" }) {
        SCOPED_TRACE(command);
        auto refused = call(command, { { "workspaceId", "ws1" }, { "id", "a" }, { "url", "https://x.test/" }, { "title", "t" } });
        EXPECT_EQ(refused.text, "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(events_since(mark_at).empty());
}

class BookmarksCost : public Bookmarks {
protected:
    // Made before the fixture opens the database, so its connection is counted.
    CountedSteps counted;

    void marks(std::string const& prefix, std::string const& parent, int count)
    {
        std::string sql = "BEGIN;";
        for (int i = 0; i < count; ++i)
            sql += fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                               "('{0}{1}', 'local', 'ws1', 'https://site{1}.test/', 'Page {1}', '{2}', {1}, 0);",
                prefix, i, parent);
        exec(sql + "COMMIT;");
    }
};

// Pages on the bar, in an open folder and across into the other bookmarks read the parents their
// lines lie in, not the closed folder further down: with ten times the bookmarks in it they cost
// about the same.
TEST_F(BookmarksCost, APageReadsTheFoldersItsLinesLieInNotTheWholeTree)
{
    marks("b", "bar", 60);
    folder("Open", "other", 0);
    marks("o", "Open", 100);
    marks("x", "other", 200);
    folder("Archive", "other", 900);
    struct Page {
        std::int64_t offset;
        std::int64_t limit;
    } const pages[] = { { 0, 50 }, { 40, 50 }, { 150, 50 }, { 300, 50 } };
    auto work = [&] {
        std::vector<std::int64_t> out;
        for (auto const& [offset, limit] : pages) {
            CountedSteps::reset();
            auto answer = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "expanded", { "Open" } }, { "offset", offset }, { "limit", limit } });
            out.push_back(CountedSteps::read());
            EXPECT_EQ(answer["rows"].size(), 50u) << offset;
            EXPECT_EQ(answer["total"], 362);
        }
        return out;
    };
    marks("a", "Archive", 600);
    auto few = work();
    marks("z", "Archive", 5'400);
    auto many = work();
    for (std::size_t at = 0; at < std::size(pages); ++at)
        EXPECT_LT(many[at], 2 * few[at] + 2'000) << "offset " << pages[at].offset << ": " << few[at] << " steps with 600 in the closed folder, "
                                                  << many[at] << " with 6,000";
}

// The roots' counts of children (and an open folder's) are kept as nodes are written: a page at
// the top costs the same with 1,000 or 10,000 bookmarks loose on the bar and in the other
// bookmarks, where counting them read every one at each page.
TEST_F(BookmarksCost, TheRootsCountsCostTheSameWhateverTheyHold)
{
    folder("Open", "bar", -1);
    marks("o", "Open", 30);
    auto page = [&](int loose) {
        CountedSteps::reset();
        auto answer = ok("list_bookmark_tree", { { "workspaceId", "ws1" }, { "expanded", { "Open" } }, { "offset", 0 }, { "limit", 50 } });
        auto steps = CountedSteps::read();
        EXPECT_EQ(answer["rows"].size(), 50u);
        // The bar: the folder, a bookmark without a parent (the bar's) and the loose ones; the
        // other bookmarks: the loose ones. The open folder's 30 are lines, not the roots' children.
        EXPECT_EQ(answer["barChildren"], 2 + loose) << loose;
        EXPECT_EQ(answer["otherChildren"], loose) << loose;
        EXPECT_EQ(answer["total"], 2 + 30 + 2 * loose) << loose;
        EXPECT_EQ(answer["rows"][0]["childCount"], 30);
        return steps;
    };
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
         "VALUES ('orphan', 'local', 'ws1', 'https://o.test/', 'O', NULL, 5000, 0)");
    marks("b", "bar", 1'000);
    marks("x", "other", 1'000);
    auto few = page(1'000);
    marks("c", "bar", 9'000);
    marks("y", "other", 9'000);
    auto many = page(10'000);
    EXPECT_LT(many, few + few / 4) << few << " steps with 1,000 loose in each root, " << many << " with 10,000";
}

// A page far down read after the last line of the page before starts at that line's place in
// its parent's index: in an open folder or loose among the other bookmarks, with ten times the
// lines before it, it costs about the same, where by its place it steps over each of them.
TEST_F(BookmarksCost, APageAfterALineCostsThePageNotTheLinesBeforeIt)
{
    folder("Big", "bar", 0);
    // Before the parent's first child the folder's line alone is drawn (its own, or the bar's).
    struct Case {
        char const* prefix;
        char const* parent;
    } const cases[] = { { "i", "Big" }, { "x", "other" } };
    auto page = [&](Case const& where, int count, bool keyed) {
        auto const before = count - 101;
        json args { { "workspaceId", "ws1" }, { "expanded", { "Big" } }, { "offset", 1 + before + 1 }, { "limit", 50 } };
        if (keyed)
            args["after"] = json { { "id", fmt::format("{}{}", where.prefix, before) }, { "kind", "bookmark" }, { "parentId", where.parent },
                { "position", before }, { "index", before } };
        CountedSteps::reset();
        auto answer = ok("list_bookmark_tree", args);
        auto const steps = CountedSteps::read();
        EXPECT_EQ(answer["rows"].size(), 50u) << where.parent << " " << count;
        EXPECT_EQ(answer["rows"][0]["id"], fmt::format("{}{}", where.prefix, before + 1)) << where.parent << " " << count;
        EXPECT_EQ(answer["rows"][0]["index"], before + 1);
        return steps;
    };
    for (auto const& where : cases) {
        SCOPED_TRACE(where.parent);
        marks(where.prefix, where.parent, 1'000);
        auto const few = page(where, 1'000, true);
        exec(fmt::format("DELETE FROM bookmarks WHERE parent_id = '{}'", where.parent));
        marks(where.prefix, where.parent, 10'000);
        auto const many = page(where, 10'000, true);
        auto const placed = page(where, 10'000, false);
        exec(fmt::format("DELETE FROM bookmarks WHERE parent_id = '{}'", where.parent));
        EXPECT_LT(many, few + few / 4) << few << " steps after a line 900 in, " << many << " 9,900 in";
        EXPECT_GT(placed, 5 * many) << placed << " steps by its place, " << many << " after a line";
    }
}


class BookmarksMoveCost : public Bookmarks {
protected:
    // Made before the fixture opens the database, so its connection is counted.
    CountedCompiles counted;
};

// Dragging a bookmark to the top of a folder renumbers every child, each still marked for the
// push; the statements that do it are compiled once, not once a child: with ten times the
// children the move compiles about the same.
TEST_F(BookmarksMoveCost, RenumberingAFolderCompilesItsStatementsOnce)
{
    auto fill = [&](std::string const& parent, int count) {
        std::string sql = "BEGIN;";
        for (int i = 0; i < count; ++i)
            sql += fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                               "('{0}-{1}', 'local', 'ws1', 'https://site{1}.test/', 'Page {1}', '{0}', {1}, 0);",
                parent, i);
        exec(sql + "COMMIT;");
    };
    auto drag = [&](std::string const& parent, int count) {
        folder(parent, "other", 0);
        fill(parent, count);
        exec("DELETE FROM sync_outbox");
        CountedCompiles::reset();
        move(fmt::format("{}-{}", parent, count - 1), "bookmark", parent, 0);
        auto compiled = CountedCompiles::read();
        EXPECT_EQ(text(fmt::format("SELECT position FROM bookmarks WHERE id = '{}-{}'", parent, count - 1)), "0");
        EXPECT_EQ(text(fmt::format("SELECT position FROM bookmarks WHERE id = '{}-0'", parent)), "1");
        EXPECT_EQ(text(fmt::format("SELECT COUNT(DISTINCT position) || ':' || MAX(position) FROM bookmarks WHERE parent_id = '{}'", parent)),
            fmt::format("{}:{}", count, count - 1));
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'bookmarks'"), std::to_string(count));
        return compiled;
    };
    ASSERT_NO_FATAL_FAILURE(add_sync_triggers());
    auto few = drag("Small", 50);
    auto many = drag("Large", 500);
    EXPECT_LT(many, few + few / 2) << few << " asked compiling with 50 children, " << many << " with 500";
}

} // namespace
} // namespace tovelin::testing
