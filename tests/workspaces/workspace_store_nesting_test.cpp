/*
 * Checks through the app's commands how a workspace is put under a parent and taken out again, and
 * what is refused on the way. Refusals are compared by their exact error text, and the stored
 * parent_id is read back to show that nothing moved. The last test covers the list of pending
 * workspaces and the stored rosters. Counting workspaces-changed events at the end of a stretch
 * tells which commands announce a change and which stay silent.
 */
#include "workspace_fixture.h"

#include "workspaces/workspace_store_nesting.h"

namespace tovelin::testing {
namespace {

    using Nesting = WorkspaceFixture;
    using nlohmann::json;

    TEST_F(Nesting, RefusalsChangeNothing)
    {
        add_workspace("top", "Top", ", search_engine", ", 'ecosia'");
        add_workspace("sub", "Sub", ", parent_id", ", 'top'");
        add_workspace("holder", "Holder");
        add_workspace("live-child", "Live child", ", parent_id", ", 'holder'");
        add_workspace("keeper", "Keeper");
        add_workspace("old-child", "Old child", ", parent_id, archived_at", ", 'keeper', datetime('now')");
        add_workspace("free", "Free");
        // Each id used here starts without a parent, so the "-" read back after the call proves
        // that the refusal wrote nothing. The rules keep live workspaces to two levels: no parent
        // that is itself a sub, and no nesting of a workspace with live subs. An unknown parent
        // fails with the plain query error.
        struct Case {
            char const* id;
            char const* parent;
            std::string_view error;
        } const cases[] = {
            { "free", "free", workspaces::NEST_SELF },
            { "free", "sub", workspaces::NEST_UNDER_SUB },
            { "holder", "top", workspaces::NEST_HAS_SUBS },
            { "free", "ghost", "Query returned no rows" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.id) + " under " + c.parent);
            auto answer = call("nest_workspace", { { "id", c.id }, { "parentId", c.parent } });
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
            EXPECT_EQ(text(std::string("SELECT COALESCE(parent_id, '-') FROM workspaces WHERE id = '") + c.id + "'"), "-");
        }
        EXPECT_EQ(events_named("workspaces-changed"), 0u);

        // An archived child does not count: the holder is nested, the child keeps its parent.
        ASSERT_TRUE(call("nest_workspace", { { "id", "keeper" }, { "parentId", "top" } }));
        EXPECT_EQ(text("SELECT parent_id FROM workspaces WHERE id = 'keeper'"), "top");
        // This leaves three levels, top, keeper and old-child, which code that walks a tree of
        // workspaces has to allow for.
        EXPECT_EQ(text("SELECT parent_id FROM workspaces WHERE id = 'old-child'"), "keeper");
    }

    TEST_F(Nesting, NestCopiesTheSearchEngineOnceAndUnnestKeepsIt)
    {
        // The parent is archived, which does not stop the nesting, and its engine differs from w's
        // so that the copy shows.
        add_workspace("top", "Top", ", search_engine, archived_at", ", 'ecosia', datetime('now')");
        add_workspace("w", "W", ", search_engine", ", 'bing'");

        ASSERT_TRUE(call("nest_workspace", { { "id", "w" }, { "parentId", "top" } }));
        EXPECT_EQ(text("SELECT parent_id || ':' || search_engine FROM workspaces WHERE id = 'w'"), "top:ecosia");

        // Changing the parent afterwards tells a copy from a lookup: w still has ecosia when it
        // leaves, not google and not its earlier bing.
        exec("UPDATE workspaces SET search_engine = 'google' WHERE id = 'top'");
        // A missing, a null and a blank parentId all mean no parent. The first call takes w out;
        // the other two find it at the top level already and succeed as well.
        for (auto const& args :
            { json { { "id", "w" } }, json { { "id", "w" }, { "parentId", nullptr } }, json { { "id", "w" }, { "parentId", "  " } } }) {
            SCOPED_TRACE(args.dump());
            ASSERT_TRUE(call("nest_workspace", args));
            EXPECT_EQ(text("SELECT COALESCE(parent_id, '-') || ':' || search_engine FROM workspaces WHERE id = 'w'"), "-:ecosia");
        }
        // An unknown workspace under a real parent changes nothing and succeeds.
        ASSERT_TRUE(call("nest_workspace", { { "id", "ghost" }, { "parentId", "top" } }));
        // One nesting, three calls without a parent and the unknown workspace make five, so a call
        // that changes no row still announces.
        EXPECT_EQ(events_named("workspaces-changed"), 5u);
    }

    TEST_F(Nesting, PendingPlaceholdersAndArchivedRosters)
    {
        // The pending row with this id must be left out of the list, even though the local
        // workspace is archived. Its name aaa would otherwise show up in the result.
        add_workspace("here", "Local already", ", archived_at", ", datetime('now')");
        exec("INSERT INTO pending_workspaces (id, name, colour, owner_name) VALUES "
             "('1', 'beta', '#111111', 'Ann'), ('2', 'Alpha', NULL, NULL), ('3', 'gamma', NULL, 'Bo'), ('here', 'aaa', NULL, NULL)");
        auto pending = call("list_pending_workspaces", json::object());
        ASSERT_TRUE(pending) << pending.error();
        // The order follows the names, not the ids, and columns that are NULL come out as null
        // instead of being dropped.
        EXPECT_EQ(*pending, json::parse(R"([{"id":"2","name":"Alpha","colour":null,"ownerName":null},
        {"id":"1","name":"beta","colour":"#111111","ownerName":"Ann"},{"id":"3","name":"gamma","colour":null,"ownerName":"Bo"}])"));

        // No stored roster is answered with null, not with an error.
        EXPECT_EQ(*call("get_archived_roster", { { "workspaceId", "here" } }), nullptr);
        ASSERT_TRUE(call("set_archived_roster", { { "workspaceId", "here" }, { "rosterJson", "[1]" } }));
        // The second call replaces the first roster, and the text is kept as given without being
        // parsed.
        ASSERT_TRUE(call("set_archived_roster", { { "workspaceId", "here" }, { "rosterJson", "not json at all" } }));
        EXPECT_EQ(*call("get_archived_roster", { { "workspaceId", "here" } }), "not json at all");
        ASSERT_TRUE(call("clear_archived_roster", { { "workspaceId", "here" } }));
        // Clearing again with nothing stored succeeds too.
        ASSERT_TRUE(call("clear_archived_roster", { { "workspaceId", "here" } }));
        EXPECT_EQ(*call("get_archived_roster", { { "workspaceId", "here" } }), nullptr);
        EXPECT_EQ(events_named("workspaces-changed"), 0u);
    }

} // namespace
} // namespace tovelin::testing
