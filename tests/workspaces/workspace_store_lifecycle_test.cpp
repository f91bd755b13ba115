#include "workspace_fixture.h"

#include "workspaces/workspace_store_lifecycle.h"

#include <fstream>

namespace tovelin::testing {
namespace {

    using Lifecycle = WorkspaceFixture;
    using nlohmann::json;

    TEST_F(Lifecycle, ArchiveStampsTheGroupOnceAndUnarchiveBringsBackOnlyThatGroup)
    {
        add_workspace("p", "Parent");
        add_workspace("s1", "Sub one", ", parent_id", ", 'p'");
        add_workspace("s2", "Sub two", ", parent_id", ", 'p'");
        add_workspace("early", "Archived alone", ", parent_id, archived_at", ", 'p', datetime('now', '-60 seconds')");
        add_workspace("other", "Other");

        std::vector<std::pair<std::string, std::optional<std::string>>> purged;
        WorkspaceServicesDouble services;
        services.on_current_account = []() -> std::optional<std::string> { return "acct-1"; };
        services.on_purge_for_archive
            = [&](sql::Connection&, std::string const& id, std::optional<std::string> const& account) -> std::int64_t {
            purged.emplace_back(id, account);
            return 0;
        };
        workspace_services_double(*app) = std::move(services);
        auto early_stamp = text("SELECT archived_at FROM workspaces WHERE id = 'early'");

        ASSERT_TRUE(call("archive_workspace", { { "id", "p" } }));
        EXPECT_EQ(count("SELECT COUNT(DISTINCT archived_at) FROM workspaces WHERE id IN ('p','s1','s2')"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id IN ('p','s1','s2') AND archived_at IS NULL"), 0);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'other'"), "<null>");
        ASSERT_EQ(purged.size(), 3u);
        for (auto const& [id, account] : purged)
            EXPECT_EQ(account, std::optional<std::string>("acct-1")) << id;

        // Archiving again changes nothing and purges nothing, but still answers and announces.
        ASSERT_TRUE(call("archive_workspace", { { "id", "p" } }));
        EXPECT_EQ(purged.size(), 3u);

        ASSERT_TRUE(call("unarchive_workspace", { { "id", "p" } }));
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id IN ('p','s1','s2') AND archived_at IS NOT NULL"), 0);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);

        // Unarchiving an active workspace brings back none of its archived subs.
        ASSERT_TRUE(call("unarchive_workspace", { { "id", "p" } }));
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);
        EXPECT_EQ(events_named("workspaces-changed"), 4u);
    }

    class PermanentDelete : public WorkspaceFixture {
    protected:
        void SetUp() override
        {
            WorkspaceFixture::SetUp();
            // A stand-in for cloud sync's queue: deleted rows of synced tables land here, and the
            // queue itself has a workspace_id column that the delete must leave alone.
            exec(R"(CREATE TABLE sync_outbox (seq INTEGER PRIMARY KEY, collection TEXT, row_id TEXT, op TEXT, workspace_id TEXT);
                CREATE TRIGGER ws_outbox AFTER DELETE ON workspaces BEGIN
                  INSERT INTO sync_outbox (collection, row_id, op, workspace_id) VALUES ('workspaces', OLD.id, 'delete', OLD.id); END;
                CREATE TABLE "odd ""name""" (workspace_id TEXT, note TEXT);
                CREATE TABLE applying_seen (value INTEGER);
                CREATE TRIGGER cal_seen AFTER DELETE ON calendar_entries BEGIN
                  INSERT INTO applying_seen SELECT applying FROM extcal_ctl WHERE id = 1; END;)");
            add_workspace("p", "Parent");
            add_workspace("s-live", "Live sub", ", parent_id", ", 'p'");
            add_workspace("s-arch", "Archived sub", ", parent_id, archived_at", ", 'p', datetime('now')");
            add_workspace("a_b", "Underscored");
            add_workspace("axb", "Keeper");
            for (std::string id : { "p", "s-live", "s-arch", "axb", "a_b" }) {
                exec("INSERT INTO tabs (id, workspace_id, window_id, url) VALUES ('t-" + id + "', '" + id + "', '" + id
                    + "', 'https://x/');"
                      "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('st-"
                    + id + "', '" + id
                    + "', 'n', 'u');"
                      "INSERT INTO zoom_levels (user_id, workspace_id, origin, factor) VALUES ('local', '"
                    + id
                    + "', 'o', 1.5);"
                      "INSERT INTO calendar_entries (id, workspace_id) VALUES ('ce-"
                    + id + "', '" + id
                    + "');"
                      "INSERT INTO \"odd \"\"name\"\"\" (workspace_id) VALUES ('"
                    + id
                    + "');"
                      "INSERT INTO invoices (id, ws_id) VALUES ('inv-"
                    + id + "', '" + id
                    + "');"
                      "INSERT INTO invoice_lines (id, invoice_id) VALUES ('line-"
                    + id + "', 'inv-" + id
                    + "');"
                      "INSERT INTO app_settings (key, value) VALUES ('extcal."
                    + id
                    + ".sync_cursor', 'c');"
                      "INSERT INTO archived_team_roster (workspace_id, roster_json) VALUES ('"
                    + id + "', '[]');");
            }
        }

        // Rows naming the id in any table with a workspace_id column, the sync queue left out.
        std::int64_t rows_left(std::string const& id)
        {
            std::int64_t total = 0;
            auto guard = state().db.lock_or_error();
            EXPECT_TRUE(guard);
            auto listing = (*guard)->prepare("SELECT DISTINCT m.name FROM sqlite_master m, pragma_table_info(m.name) c "
                                             "WHERE m.type = 'table' AND c.name = 'workspace_id' AND m.name != 'sync_outbox'");
            EXPECT_TRUE(listing);
            std::vector<std::string> tables;
            while (listing->step().value_or(false))
                tables.push_back(listing->column_text(0));
            for (auto const& table : tables) {
                std::string quoted = "\"";
                for (char c : table)
                    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                quoted += "\"";
                total += (*guard)->query_i64("SELECT COUNT(*) FROM " + quoted + " WHERE workspace_id = ?1", id)->value_or(0);
            }
            total += (*guard)->query_i64("SELECT COUNT(*) FROM workspaces WHERE id = ?1", id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM invoices WHERE ws_id = ?1", id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = ?1", "inv-" + id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM app_settings WHERE key = ?1", "extcal." + id + ".sync_cursor")->value_or(0);
            return total;
        }

        std::filesystem::path make_profile(std::string const& id)
        {
            auto folder = dir / "workspaces" / id;
            std::filesystem::create_directories(folder / "WebsiteData");
            std::ofstream(folder / "session_cookies.bin") << "sealed";
            return folder;
        }
    };

    TEST_F(PermanentDelete, RemovesTheWorkspaceAndSubsEverywhereButTheOutbox)
    {
        auto parent_profile = make_profile("p");
        auto sub_profile = make_profile("s-arch");
        auto keeper_profile = make_profile("axb");
        std::vector<std::string> closed;
        WorkspaceServicesDouble services;
        services.on_close_workspace_windows = [&](std::vector<std::string> const& ids) { closed = ids; };
        workspace_services_double(*app) = std::move(services);

        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "p" } }));

        EXPECT_EQ(closed.size(), 3u);
        for (auto id : { "p", "s-live", "s-arch" })
            EXPECT_EQ(rows_left(id), 0) << id;
        EXPECT_GT(rows_left("axb"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE op = 'delete' AND row_id IN ('p','s-live','s-arch')"), 3);
        EXPECT_EQ(text("SELECT group_concat(value) FROM applying_seen"), "1,1,1");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
        EXPECT_FALSE(std::filesystem::exists(parent_profile));
        EXPECT_FALSE(std::filesystem::exists(sub_profile));
        EXPECT_TRUE(std::filesystem::exists(keeper_profile / "session_cookies.bin"));
        EXPECT_EQ(events_named("workspaces-changed"), 0u);
    }

    TEST_F(PermanentDelete, AGrandchildUnderAnArchivedSubGoesWithTheTopWorkspace)
    {
        // Nesting lets a workspace whose only sub is archived go under another: three levels.
        add_workspace("top", "Top");
        add_workspace("mid", "Mid");
        add_workspace("grandchild", "Grandchild", ", parent_id, archived_at", ", 'mid', datetime('now')");
        exec("INSERT INTO tabs (id, workspace_id, window_id, url) VALUES ('t-grandchild', 'grandchild', 'grandchild', 'https://x/')");
        ASSERT_TRUE(call("nest_workspace", { { "id", "mid" }, { "parentId", "top" } }));
        auto grandchild_profile = make_profile("grandchild");
        std::vector<std::string> closed;
        WorkspaceServicesDouble services;
        services.on_close_workspace_windows = [&](std::vector<std::string> const& ids) { closed = ids; };
        workspace_services_double(*app) = std::move(services);

        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "top" } }));

        EXPECT_EQ(closed, (std::vector<std::string> { "top", "mid", "grandchild" }));
        for (auto id : { "top", "mid", "grandchild" })
            EXPECT_EQ(rows_left(id), 0) << id;
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE parent_id IS NOT NULL AND parent_id NOT IN (SELECT id FROM workspaces)"), 0)
            << "no workspace is left with a parent that is gone";
        EXPECT_FALSE(std::filesystem::exists(grandchild_profile));
        for (auto id : { "p", "s-live", "s-arch", "axb" })
            EXPECT_GT(rows_left(id), 0) << id;
    }

    TEST_F(PermanentDelete, WildcardsInAnIdReachOnlyThatWorkspace)
    {
        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "a_b" } }));
        EXPECT_EQ(rows_left("a_b"), 0);
        EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcal.axb.sync_cursor'"), "c");

        // An unknown id deletes nothing and still answers null.
        auto before = count("SELECT COUNT(*) FROM workspaces");
        auto answer = call("delete_workspace_permanently", { { "id", "nope%" } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'extcal.%'"), 4);
    }

    TEST_F(PermanentDelete, AFailingRowDeleteKeepsTheWholeSubtreeAndReportsIt)
    {
        auto parent_profile = make_profile("p");
        // One row of the subtree refuses to go; the tables that do not exist in this database
        // (none here) would not count as a failure.
        struct Refusal {
            char const* name;
            char const* trigger;
        };
        Refusal const refusals[] = {
            { "the workspace row",
                "CREATE TRIGGER refuse BEFORE DELETE ON workspaces WHEN OLD.id = 's-live' "
                "BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END" },
            { "a row of a table with a workspace_id",
                "CREATE TRIGGER refuse BEFORE DELETE ON stickies WHEN OLD.workspace_id = 's-arch' "
                "BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END" },
            { "an invoice",
                "CREATE TRIGGER refuse BEFORE DELETE ON invoices WHEN OLD.ws_id = 's-live' "
                "BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END" },
        };
        for (auto const& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            exec(refusal.trigger);

            auto answer = call("delete_workspace_permanently", { { "id", "p" } });

            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find("kept by a rule"), std::string::npos) << answer.error();
            // Nothing of the subtree went: rows, profile folder, and the calendars' flag.
            EXPECT_EQ(rows_left("p"), rows_left("axb"));
            EXPECT_EQ(rows_left("s-live"), rows_left("axb"));
            EXPECT_EQ(rows_left("s-arch"), rows_left("axb"));
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
            EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
            EXPECT_TRUE(std::filesystem::exists(parent_profile / "session_cookies.bin"));
            EXPECT_FALSE(workspaces::is_being_deleted(*app, "p"));
            exec("DROP TRIGGER refuse");
        }
    }

    TEST_F(Lifecycle, ProfileFolderStaysInsideItsRoot)
    {
        struct Case {
            char const* id;
            bool allowed;
        } const cases[] = {
            { "0b6c1f9e-1111-4a4a-8888-123456789abc", true },
            { "..", false },
            { ".", false },
            { "", false },
            { "../x", false },
            { "a/b", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.id);
            auto folder = workspaces::profile_folder(*app, c.id);
            EXPECT_EQ(folder.has_value(), c.allowed);
            if (folder) {
                EXPECT_EQ(*folder, dir / "workspaces" / c.id);
            }
        }

        // Signed in with a per-account root: that root; with an account id that could escape: none.
        WorkspaceServicesDouble services;
        std::string account = "acct-7";
        services.on_current_account = [&]() -> std::optional<std::string> { return account; };
        workspace_services_double(*app) = std::move(services);
        EXPECT_EQ(workspaces::profile_folder(*app, "w"), dir / "workspaces" / "w"); // no per-account folder yet
        std::filesystem::create_directories(dir / "accounts" / "acct-7" / "workspaces");
        EXPECT_EQ(workspaces::profile_folder(*app, "w"), dir / "accounts" / "acct-7" / "workspaces" / "w");
        account = "..";
        EXPECT_FALSE(workspaces::profile_folder(*app, "w"));
    }

    TEST_F(Lifecycle, DeleteOfAnUnsafeIdLeavesTheDataFolderAlone)
    {
        exec("INSERT INTO workspaces (id, name) VALUES ('..', 'Sneaky')");
        std::ofstream(dir / "keep.txt") << "x";
        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", ".." } }));
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id = '..'"), 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
    }

} // namespace
} // namespace tovelin::testing
