/*
 * Exercises home_search, which looks through workspaces, stickies, tabs and bookmarks and answers
 * one list for each. SetUp fills the database with rows that should match next to near misses that
 * should not, and the tests compare the ids that come back. They cover literal matching of
 * wildcard characters, rows that must stay hidden, and the limits on list length. Rows added
 * inside a test come on top of the shared ones.
 */
#include "workspace_fixture.h"

#include "workspaces/workspace_store_search.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    class HomeSearch : public WorkspaceFixture {
    protected:
        void SetUp() override
        {
            WorkspaceFixture::SetUp();
            add_workspace("w1", "ACME Ltd");
            add_workspace("w2", "Beta");
            add_workspace("sub", "acme sub", ", parent_id", ", 'w1'");
            add_workspace("gone", "Acme archived", ", archived_at", ", datetime('now')");
            // The rows come in deliberate pairs: '50% off' and '500 off' differ only where a
            // percent wildcard would blur them, as 'a_b' and 'axb' do for the underscore. The rest
            // are there to be skipped: s7 names a workspace that has no row, b3 belongs to another
            // user, t3 has an internal address, and t5 is incognito.
            exec(R"(INSERT INTO stickies (id, workspace_id, name, url) VALUES
                  ('s1', 'w1', '50% off', 'https://a/'), ('s2', 'w1', '500 off', 'https://a/'),
                  ('s3', 'w2', 'a_b', 'https://a/'), ('s4', 'w2', 'axb', 'https://a/'),
                  ('s5', 'w2', 'back\slash', 'https://a/'), ('s6', 'gone', 'a_b archived', 'https://a/'),
                  ('s7', 'deleted-ws', 'a_b orphan', 'https://a/');
                INSERT INTO bookmarks (id, user_id, workspace_id, url, title, created_at) VALUES
                  ('b1', 'local', 'w2', 'https://docs.example/', 'Zeta docs', 1), ('b2', 'local', 'w1', 'https://x/', 'alpha docs', 2),
                  ('b3', 'someone', 'w1', 'https://x/', 'docs of another user', 3), ('b4', 'local', 'gone', 'https://x/', 'docs archived', 4);
                INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES
                  ('t1', 'w2', 'w2', 'https://docs.example/b', 'Docs two', 2), ('t2', 'w2', 'torn_abc', 'https://docs.example/a', NULL, 1),
                  ('t3', 'w1', 'w1', 'tovelin://calendar', 'docs calendar', 0), ('t4', 'gone', 'gone', 'https://docs/', 'docs', 0);
                INSERT INTO tabs (id, workspace_id, window_id, url, title, position, is_incognito) VALUES
                  ('t5', 'w2', 'w2', 'https://docs.example/private', 'docs private', 3, 1);)");
        }

        // Tab hits carry their id under "tabId", so the key can be chosen.
        std::vector<std::string> ids(json const& list, char const* key = "id")
        {
            std::vector<std::string> found;
            for (auto const& hit : list)
                found.push_back(hit[key].get<std::string>());
            return found;
        }

        // A failed call is reported with EXPECT_TRUE because gtest's ASSERT macros cannot be used
        // in a function that returns a value. The null json returned then yields an empty id list,
        // so the test goes on to its own comparison.
        json search(std::string const& q)
        {
            auto answer = call("home_search", { { "q", q } });
            EXPECT_TRUE(answer) << answer.error();
            return answer ? *answer : json();
        }
    };

    TEST_F(HomeSearch, WildcardsMatchOnlyThemselves)
    {
        using V = std::vector<std::string>;
        // With unescaped LIKE patterns, "50%" would also find s2, "a_b" would also find s4, and
        // "%" would match every name. " off " finds both s1 and s2 only because the query is
        // trimmed first: '50% off' has nothing after the word.
        struct Case {
            char const* q;
            V stickies;
        } const cases[] = {
            { "50%", V { "s1" } },
            { "a_b", V { "s3" } },
            { "\\", V { "s5" } },
            { " off ", V { "s1", "s2" } },
            { "%", V { "s1" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.q);
            EXPECT_EQ(ids(search(c.q)["stickies"]), c.stickies);
        }
    }

    TEST_F(HomeSearch, FindsAcrossKindsAndSkipsArchivedInternalAndForeignRows)
    {
        auto acme = search("acme");
        // The match ignores case, and 'Acme archived' is missing because its workspace is
        // archived.
        EXPECT_EQ(ids(acme["workspaces"]), (std::vector<std::string> { "w1", "sub" }));
        EXPECT_EQ(acme["workspaces"][1]["parentName"], "ACME Ltd");
        EXPECT_EQ(acme["workspaces"][0]["parentName"], nullptr);

        // A bookmark in a folder whose delete is still removing its rows is gone already.
        exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, created_at, parent_id) VALUES ('b5', 'local', 'w1', 'https://x/', "
             "'docs being deleted', 5, 'doomed');"
             "INSERT INTO bookmark_folder_deletions (id, user_id, workspace_id) VALUES ('doomed', 'local', 'w1');");
        auto docs = search("docs");
        EXPECT_EQ(ids(docs["bookmarks"]), (std::vector<std::string> { "b2", "b1" }));
        EXPECT_EQ(docs["bookmarks"][0]["workspaceName"], "ACME Ltd");
        // t2 has no title and is found by its address alone. It comes before t1 because its
        // position is 1 against 2.
        EXPECT_EQ(ids(docs["tabs"], "tabId"), (std::vector<std::string> { "t2", "t1" }));
        // The group is the tab's window_id, and a NULL title is answered as an empty string, not
        // as null.
        EXPECT_EQ(docs["tabs"][0]["group"], "torn_abc");
        EXPECT_EQ(docs["tabs"][0]["title"], "");
        EXPECT_TRUE(docs["workspaces"].empty());
        EXPECT_TRUE(docs["stickies"].empty());

        // A tab character counts as blank too. All four lists are still present, so a caller can
        // read each without checking for it.
        auto blank = search(" \t ");
        EXPECT_EQ(blank, json::parse(R"({"workspaces":[],"stickies":[],"tabs":[],"bookmarks":[]})"));
    }

    TEST_F(HomeSearch, ListsAreCappedAndTopLevelComesFirst)
    {
        for (int i = 0; i < 9; ++i)
            add_workspace("many" + std::to_string(i), "Many " + std::to_string(i));
        add_workspace("many-sub", "Many sub", ", parent_id", ", 'many0'");
        for (int i = 0; i < 12; ++i)
            exec("INSERT INTO tabs (id, workspace_id, url, title, position) VALUES ('mt" + std::to_string(i)
                + "', 'many0', 'https://m/', 'many', " + std::to_string(i) + ")");
        // Ten workspaces match but eight are answered, so 'Many 8' and 'Many sub' drop off the
        // end.
        auto many = search("many");
        ASSERT_EQ(many["workspaces"].size(), 8u);
        EXPECT_EQ(many["workspaces"][0]["name"], "Many 0");
        EXPECT_EQ(many["workspaces"][7]["name"], "Many 7");
        EXPECT_EQ(many["tabs"].size(), 10u);
        // Twelve tabs match and ten are kept, by position. Sorted by id as text, mt10 and mt11
        // would come before mt2, and mt7 would stand here instead.
        EXPECT_EQ(many["tabs"][9]["tabId"], "mt9");
    }

} // namespace
} // namespace tovelin::testing
