/*
 * Runs the archive, unarchive and permanent-delete commands through the app's command interface,
 * then checks the SQLite rows, profile folders, events and service calls they leave behind.
 * PermanentDelete seeds the same kinds of row for each workspace, so an untouched workspace gives
 * a rows_left count to compare others with. SlicedDelete adds enough rows for the delete to give
 * up the database lock many times and stops it at a known row, so that another command can act
 * part way. Service doubles have to be installed before the command that uses them, since their
 * lambdas record into locals of the test. Some tests also call the workspaces functions directly,
 * for finishing a delete, index merging and the choice of profile folder.
 */
#include "workspace_fixture.h"

#include "support/lock_pause.h"
#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_slices.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace tovelin::testing {
namespace {

    using Lifecycle = WorkspaceFixture;
    using nlohmann::json;

    TEST_F(Lifecycle, ArchiveStampsTheGroupOnceAndUnarchiveBringsBackOnlyThatGroup)
    {
        // The group is p with s1 and s2. early has the same parent but was archived 60 seconds
        // before, so its stamp differs from the new one even though datetime counts in whole
        // seconds; without that gap the two could not be told apart. other lies outside the tree
        // and must stay active.
        add_workspace("p", "Parent");
        add_workspace("s1", "Sub one", ", parent_id", ", 'p'");
        add_workspace("s2", "Sub two", ", parent_id", ", 'p'");
        add_workspace("early", "Archived alone", ", parent_id, archived_at", ", 'p', datetime('now', '-60 seconds')");
        add_workspace("other", "Other");

        // Filled by the purge double in place of a real purge, so its size tells how many
        // workspaces an archive has newly stamped.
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
        // COUNT(DISTINCT) skips NULL, so 1 would also come out if a single one of the three had
        // been stamped; the next check rules that out.
        EXPECT_EQ(count("SELECT COUNT(DISTINCT archived_at) FROM workspaces WHERE id IN ('p','s1','s2')"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id IN ('p','s1','s2') AND archived_at IS NULL"), 0);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'other'"), "<null>");
        // One purge each for p, s1 and s2. early was archived already and gets none.
        ASSERT_EQ(purged.size(), 3u);
        for (auto const& [id, account] : purged)
            EXPECT_EQ(account, std::optional<std::string>("acct-1")) << id;

        // Archiving again changes nothing and purges nothing, but still answers and announces.
        ASSERT_TRUE(call("archive_workspace", { { "id", "p" } }));
        EXPECT_EQ(purged.size(), 3u);

        // p, s1 and s2 carry the same stamp and come back together, while early keeps its older
        // one and stays archived.
        ASSERT_TRUE(call("unarchive_workspace", { { "id", "p" } }));
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id IN ('p','s1','s2') AND archived_at IS NOT NULL"), 0);
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);

        // Unarchiving an active workspace brings back none of its archived subs.
        ASSERT_TRUE(call("unarchive_workspace", { { "id", "p" } }));
        // p has no stamp any more, so there is no group to match; taking that to mean every
        // archived sub would wake early.
        EXPECT_EQ(text("SELECT archived_at FROM workspaces WHERE id = 'early'"), early_stamp);
        // Two archives and two unarchives make four, so the two calls that changed no row
        // announced as well.
        EXPECT_EQ(events_named("workspaces-changed"), 4u);
    }

    // Adds tables and triggers that record what the delete does while it runs: ws_outbox notes
    // each workspace row that goes, and cal_seen copies the applying flag at the moment a calendar
    // entry goes. Neither could be read from the tables afterwards, when the rows are gone and the
    // flag is back at 0.
    class PermanentDelete : public WorkspaceFixture {
    protected:
        void SetUp() override
        {
            // The base has to run first: it provides the database that exec and add_tree write to.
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
            // Comes after the exec because add_tree also fills the oddly named table created
            // there.
            add_tree();
        }

        // The parent "p" with a live and an archived sub, and (`with_others`) two others; rows of
        // each in every kind of table the delete reaches.
        void add_tree(bool with_others = true)
        {
            add_workspace("p", "Parent");
            add_workspace("s-live", "Live sub", ", parent_id", ", 'p'");
            add_workspace("s-arch", "Archived sub", ", parent_id, archived_at", ", 'p', datetime('now')");
            std::vector<std::string> ids { "p", "s-live", "s-arch" };
            // a_b and axb differ in one character on purpose. In a LIKE pattern the underscore
            // matches any character, so a delete that put a_b into a pattern unescaped would reach
            // axb's settings too. A test that seeds the tree a second time passes false, as these
            // two are still there and would be inserted twice.
            if (with_others) {
                add_workspace("a_b", "Underscored");
                add_workspace("axb", "Keeper");
                ids.insert(ids.end(), { "axb", "a_b" });
            }
            // Every id gets one row in each of these tables, which is what makes rows_left equal
            // for two untouched workspaces. Three of them are out of reach of a search for
            // workspace_id columns: invoices names the workspace in ws_id, a line names its
            // invoice, and the setting holds the id inside its key.
            for (auto const& id : ids) {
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
            // Held until the return, so a delete running on another thread cannot take rows away
            // between one count and the next.
            auto guard = state().db.lock_or_error();
            EXPECT_TRUE(guard);
            // The tables come from the schema at run time, so one that gains a workspace_id column
            // is counted with no change here. sync_outbox is left out because ws_outbox writes the
            // deleted id into its workspace_id, and those rows are meant to stay.
            auto listing = (*guard)->prepare("SELECT DISTINCT m.name FROM sqlite_master m, pragma_table_info(m.name) c "
                                             "WHERE m.type = 'table' AND c.name = 'workspace_id' AND m.name != 'sync_outbox'");
            EXPECT_TRUE(listing);
            std::vector<std::string> tables;
            while (listing->step().value_or(false))
                tables.push_back(listing->column_text(0));
            for (auto const& table : tables) {
                // A table name cannot be bound as a parameter, so it is quoted as an identifier
                // with inner quotes doubled: odd "name" becomes "odd ""name""". Unquoted, the
                // space alone would break the statement.
                std::string quoted = "\"";
                for (char c : table)
                    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                quoted += "\"";
                total += (*guard)->query_i64("SELECT COUNT(*) FROM " + quoted + " WHERE workspace_id = ?1", id)->value_or(0);
            }
            // From here on come the rows that the column search does not find. Invoice lines are
            // looked up under the invoice id that add_tree builds, inv- plus the workspace id, so
            // a line of an invoice with any other id is not counted.
            total += (*guard)->query_i64("SELECT COUNT(*) FROM workspaces WHERE id = ?1", id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM invoices WHERE ws_id = ?1", id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = ?1", "inv-" + id)->value_or(0);
            total += (*guard)->query_i64("SELECT COUNT(*) FROM app_settings WHERE key = ?1", "extcal." + id + ".sync_cursor")->value_or(0);
            return total;
        }

        std::filesystem::path make_profile(std::string const& id)
        {
            // Makes a folder that is not empty, with a subfolder and a file, so that it goes only
            // if the delete removes it with its contents.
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
        // Keeps the ids whose windows the delete asks to have closed; the check below expects the
        // parent and both subs, the archived one included.
        services.on_close_workspace_windows = [&](std::vector<std::string> const& ids) { closed = ids; };
        workspace_services_double(*app) = std::move(services);

        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "p" } }));

        EXPECT_EQ(closed.size(), 3u);
        for (auto id : { "p", "s-live", "s-arch" })
            EXPECT_EQ(rows_left(id), 0) << id;
        // axb was seeded with the same kinds of row, so this catches a delete that empties tables
        // without looking at the workspace.
        EXPECT_GT(rows_left("axb"), 0);
        // The outbox rows name deleted workspaces in their workspace_id, so a delete that cleared
        // every table with such a column would wipe them and sync would have nothing to send.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE op = 'delete' AND row_id IN ('p','s-live','s-arch')"), 3);
        // One value for each of the three workspaces' calendar entries. The flag has to be 1
        // before the first entry goes and until the last has gone, and the next check wants it
        // back at 0.
        EXPECT_EQ(text("SELECT group_concat(value) FROM applying_seen"), "1,1,1");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
        EXPECT_FALSE(std::filesystem::exists(parent_profile));
        EXPECT_FALSE(std::filesystem::exists(sub_profile));
        EXPECT_TRUE(std::filesystem::exists(keeper_profile / "session_cookies.bin"));
        // Unlike archiving, a permanent delete does not announce workspaces-changed.
        EXPECT_EQ(events_named("workspaces-changed"), 0u);
    }

    TEST_F(PermanentDelete, AGrandchildUnderAnArchivedSubGoesWithTheTopWorkspace)
    {
        // Nesting lets a workspace whose only sub is archived go under another: three levels.
        add_workspace("top", "Top");
        // mid's one sub is archived, so nesting mid under top is allowed and leaves the chain top,
        // mid, grandchild. Collecting just the direct subs of top would miss the last.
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

        // The order is checked too: a workspace comes before its subs. With one workspace on each
        // level there is a single such order.
        EXPECT_EQ(closed, (std::vector<std::string> { "top", "mid", "grandchild" }));
        for (auto id : { "top", "mid", "grandchild" })
            EXPECT_EQ(rows_left(id), 0) << id;
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE parent_id IS NOT NULL AND parent_id NOT IN (SELECT id FROM workspaces)"), 0)
            << "no workspace is left with a parent that is gone";
        EXPECT_FALSE(std::filesystem::exists(grandchild_profile));
        // The tree from SetUp shares every table with the deleted one and must keep its rows.
        for (auto id : { "p", "s-live", "s-arch", "axb" })
            EXPECT_GT(rows_left(id), 0) << id;
    }

    TEST_F(PermanentDelete, WildcardsInAnIdReachOnlyThatWorkspace)
    {
        // The underscore in a_b must be taken literally. As a LIKE wildcard it would match the x
        // in extcal.axb.sync_cursor, and the setting checked below would be gone.
        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "a_b" } }));
        EXPECT_EQ(rows_left("a_b"), 0);
        EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcal.axb.sync_cursor'"), "c");

        // An unknown id deletes nothing and still answers null.
        auto before = count("SELECT COUNT(*) FROM workspaces");
        // The percent sign makes this id a wildcard as well, which must still match nothing.
        auto answer = call("delete_workspace_permanently", { { "id", "nope%" } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), before);
        // Five cursors were seeded, for p, s-live, s-arch, axb and a_b. The first delete took
        // a_b's and the unknown id took none, which leaves four.
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'extcal.%'"), 4);
    }

    TEST_F(PermanentDelete, AWorkspaceRowThatRefusesToGoKeepsTheWholeSubtreeAndReportsIt)
    {
        auto parent_profile = make_profile("p");
        // RAISE(ABORT) makes the delete of s-live's row fail with this text. s-live is a sub, so
        // the refusal must hold back its parent p and its sibling s-arch as well.
        exec("CREATE TRIGGER refuse BEFORE DELETE ON workspaces WHEN OLD.id = 's-live' BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END");

        auto answer = call("delete_workspace_permanently", { { "id", "p" } });

        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find("kept by a rule"), std::string::npos) << answer.error();
        // Nothing of the subtree went: rows, profile folder, and the calendars' flag.
        EXPECT_EQ(rows_left("p"), rows_left("axb"));
        // axb still has everything it was seeded with, so an equal count means that not one row of
        // this workspace went.
        EXPECT_EQ(rows_left("s-live"), rows_left("axb"));
        EXPECT_EQ(rows_left("s-arch"), rows_left("axb"));
        // The ws_outbox trigger writes in the same transaction as the delete it follows, so
        // undoing the delete takes its entries back too. One left behind would tell sync to delete
        // a workspace that still exists.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_deletions"), 0);
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
        // The folder must not be removed before the workspace rows are known to be gone, since a
        // rollback of the database cannot bring files back.
        EXPECT_TRUE(std::filesystem::exists(parent_profile / "session_cookies.bin"));
        EXPECT_FALSE(workspaces::is_being_deleted(*app, "p"));
    }

    // Once the workspaces' own rows are gone, a row that refuses to go fails the answer, but the
    // workspaces stay deleted (for the lists, the windows and sync) and what is left of them is
    // removed by the next finish.
    TEST_F(PermanentDelete, ARowThatRefusesToGoLaterFailsTheAnswerAndTheRestGoesAtTheNextFinish)
    {
        struct Refusal {
            char const* name;
            char const* trigger;
        };
        // The two cases stop the delete at different kinds of row, one found by its workspace_id
        // and one by ws_id, and in different subs.
        Refusal const refusals[] = {
            { "a row of a table with a workspace_id",
                "CREATE TRIGGER refuse BEFORE DELETE ON stickies WHEN OLD.workspace_id = 's-arch' "
                "BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END" },
            { "an invoice",
                "CREATE TRIGGER refuse BEFORE DELETE ON invoices WHEN OLD.ws_id = 's-live' "
                "BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END" },
        };
        for (auto const& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            if (&refusal != &refusals[0])
                add_tree(false); // the first case's finish removed them
            auto parent_profile = make_profile("p");
            exec(refusal.trigger);
            // The outbox keeps the entries of the first case, so the second starts at 3 and ends
            // at 6. The check below takes the difference, which is 3 in both.
            auto queued = count("SELECT COUNT(*) FROM sync_outbox");

            auto answer = call("delete_workspace_permanently", { { "id", "p" } });

            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find("kept by a rule"), std::string::npos) << answer.error();
            EXPECT_NE(answer.error().find("part way"), std::string::npos) << answer.error();
            auto listed = call("list_workspaces", json::object());
            ASSERT_TRUE(listed) << listed.error();
            EXPECT_EQ(listed->size(), 2u) << listed->dump(); // a_b and axb
            EXPECT_FALSE(call("get_workspace", { { "id", "p" } }));
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE op = 'delete' AND row_id IN ('p','s-live','s-arch')") - queued, 3);
            // workspace_deletions holds the ids whose removal is not complete, the subs as well as
            // the parent. The inner ORDER BY gives group_concat a fixed order to compare with.
            EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspace_deletions ORDER BY id)"), "p,s-arch,s-live");
            EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
            // The workspace rows are gone for good by this point, so the folder goes too even
            // though the answer is a failure.
            EXPECT_FALSE(std::filesystem::exists(parent_profile));
            EXPECT_TRUE(workspaces::is_being_deleted(*app, "p"));
            // The refused row belongs to s-arch in the first case and to s-live in the second; the
            // sum covers both.
            EXPECT_GT(rows_left("s-arch") + rows_left("s-live"), 0);

            // Lets the refused row go at the finish below, and frees the name refuse for the
            // trigger of the next case.
            exec("DROP TRIGGER refuse");
            auto finished = workspaces::finish_interrupted_deletes(*app, state());
            ASSERT_TRUE(finished) << finished.error();
            for (auto id : { "p", "s-live", "s-arch" })
                EXPECT_EQ(rows_left(id), 0) << id;
            EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_deletions"), 0);
            EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
            EXPECT_GT(rows_left("axb"), 0);
        }
    }

    // A sticky the test names "pause here" stops the delete inside its slice, holding the lock,
    // until another thread waits for the lock: the test acts as another command at a known point.
    using Pause = LockPause;

    // Gives the delete so many rows that it has to work in slices, and a point inside one of them
    // at which the test can step in. start_delete returns while the delete is still running;
    // finish waits for its answer, and the final state may be checked only after that.
    class SlicedDelete : public PermanentDelete {
    protected:
        void SetUp() override
        {
            PermanentDelete::SetUp();
            // A fatal failure inside arm would by itself return just from arm. The wrapper makes
            // it end this SetUp too, before the trigger that calls test_pause is created.
            ASSERT_NO_FATAL_FAILURE(Pause::arm(state().db));
            exec("CREATE TRIGGER pause AFTER DELETE ON stickies WHEN OLD.name = 'pause here' BEGIN SELECT test_pause(OLD.id); END;");
            // Many slices of the parent's stickies, the pausing one early among them, and tabs
            // and calendar entries enough for several slices more.
            constexpr int STICKIES = 40 * 64 * 16;
            // This gives p 40 * 64 * 16 = 40960 stickies, of which big-1500 is the one that
            // pauses, so plenty of work is left after the pause. The 3000 tabs go to s-live and
            // the 3000 calendar entries to p, which spreads the slices over several tables and
            // workspaces.
            exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                             "INSERT INTO stickies (id, workspace_id, name, url) SELECT 'big-' || i, 'p', CASE WHEN i = 1500 THEN 'pause here' ELSE 'n' END, 'u' FROM n;"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO tabs (id, workspace_id, window_id, url) SELECT 'bt-' || i, 's-live', 's-live', 'https://x/' FROM n;"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO calendar_entries (id, workspace_id) SELECT 'bce-' || i, 'p' FROM n;",
                STICKIES));
        }
        void TearDown() override
        {
            // Pause::db is static and outlives the fixture, so it is cleared to keep the next test
            // from finding this test's database in it.
            PermanentDelete::TearDown();
            Pause::db = nullptr;
        }

        // Starts the delete and waits (with a deadline) for it to reach the pausing sticky.
        std::shared_ptr<std::optional<Result<json>>> start_delete()
        {
            // Shared between the callback and the test, because the callback runs after this
            // function has returned. It stays empty until the delete answers, which is how a test
            // can tell that the delete is still going.
            auto answer = std::make_shared<std::optional<Result<json>>>();
            shell.invoke("main", "delete_workspace_permanently", json { { "id", "p" } }.dump(), [answer](bool ok, std::string text) {
                *answer = ok ? Result<json>(json::parse(text)) : Result<json>(fail(std::move(text)));
            });
            // A function that returns a value cannot use ASSERT, so after a timeout the test is
            // marked as failed but goes on.
            EXPECT_TRUE(shell.run_until([] { return Pause::reached.load(); }, std::chrono::seconds(10)));
            return answer;
        }

        // A missing answer comes back as the error "no answer" once the deadline has passed, so
        // callers can check the result in the usual way. Running the shell until idle first lets
        // work queued behind the answer complete.
        Result<json> finish(std::shared_ptr<std::optional<Result<json>>> const& answer)
        {
            EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(60)));
            shell.run_until_idle();
            return answer->value_or(fail("no answer"));
        }
    };

    TEST_F(SlicedDelete, AnotherCommandIsAnsweredBetweenSlices)
    {
        auto deleting = start_delete();
        // The home screen's list while the delete is in its stickies: the workspaces are gone
        // from it already, the delete still runs.
        auto listed = call("list_workspaces", json::object());
        ASSERT_TRUE(listed) << listed.error();
        // Has to be checked before finish: it shows that the list was answered in the middle of
        // the delete and not after it.
        EXPECT_FALSE(deleting->has_value()) << "the delete had already answered";
        std::vector<std::string> ids;
        for (auto const& workspace : *listed)
            ids.push_back(workspace.value("id", ""));
        // The order of the list is not the point here, so the ids are sorted before comparing.
        std::ranges::sort(ids);
        EXPECT_EQ(ids, (std::vector<std::string> { "a_b", "axb" }));

        auto answer = finish(deleting);
        ASSERT_TRUE(answer) << answer.error();
        for (auto id : { "p", "s-live", "s-arch" })
            EXPECT_EQ(rows_left(id), 0) << id;
        EXPECT_GT(rows_left("axb"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_deletions"), 0);
        // The flag must be up in every slice that removes calendar entries. Had it been lowered
        // between slices and not raised again, some entries would have recorded 0.
        EXPECT_EQ(count("SELECT COUNT(*) FROM applying_seen WHERE value != 1"), 0) << "a calendar entry went without the flag";
        // The three entries from add_tree and the 3000 added in SetUp. Fewer would mean that the
        // check above had not seen them all.
        EXPECT_EQ(count("SELECT COUNT(*) FROM applying_seen"), 3 + 3000);
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
    }

    // Rows written into the workspace while it is being deleted (a tab saved, a visit recorded,
    // a pulled record), in tables walked already or not yet, go with it.
    TEST_F(SlicedDelete, RowsWrittenWhileItIsDeletedGoToo)
    {
        auto deleting = start_delete();
        // Waiting for the lock to write these rows is also what ends the pause. They cover the
        // table being walked, other tables, and a line that hangs on an invoice which is itself
        // late.
        exec("INSERT INTO tabs (id, workspace_id, window_id, url) VALUES ('late-tab', 'p', 'p', 'https://late/');"
             "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('late-sticky', 's-live', 'n', 'u');"
             "INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES ('late-visit', 'local', 's-arch', 'https://late/', '', 1);"
             "INSERT INTO calendar_entries (id, workspace_id) VALUES ('late-entry', 'p');"
             "INSERT INTO invoices (id, ws_id) VALUES ('late-invoice', 'p');"
             "INSERT INTO invoice_lines (id, invoice_id) VALUES ('late-line', 'late-invoice');");
        EXPECT_FALSE(deleting->has_value()) << "the delete had already answered";

        auto answer = finish(deleting);
        ASSERT_TRUE(answer) << answer.error();
        for (auto id : { "p", "s-live", "s-arch" })
            EXPECT_EQ(rows_left(id), 0) << id;
        // rows_left looks for lines under inv-p and the like, so it would not notice this one,
        // which belongs to late-invoice.
        EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE id = 'late-line'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_deletions"), 0);
    }

    // A delete or a clear that ended with the program left the search indexes' merging held
    // back; the next open gives it back, so their pieces do not pile up from then on.
    TEST_F(Lifecycle, SearchIndexesHeldByAJobCutShortMergeAgainAtTheNextOpen)
    {
        // Both opens need the same account and key, as the second is meant to reopen the database
        // that the first one left.
        constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
        // Reads the config table that FTS5 keeps beside the index. A setting has a row there only
        // once it has been written, so -1 means a failed query or a setting never written.
        auto setting = [](sql::Connection& connection, char const* key) {
            auto value = connection.query_i64(fmt::format("SELECT v FROM history_search_config WHERE k = '{}'", key));
            return value && *value ? **value : -1;
        };
        {
            // The inner scope closes this connection with merging still held back, as when the
            // program ends in the middle of a job.
            auto connection = open_account_db(app->schema(), dir.path(), "acct", std::string(KEY));
            ASSERT_TRUE(connection) << connection.error();
            ASSERT_TRUE(workspaces::hold_index_merges(*connection));
            EXPECT_EQ(setting(*connection, "automerge"), 0);
        }
        auto connection = open_account_db(app->schema(), dir.path(), "acct", std::string(KEY));
        ASSERT_TRUE(connection) << connection.error();
        // 4 and 16 are FTS5's own defaults. As setting would return -1 for an absent row, these
        // values show that the open wrote them back.
        EXPECT_EQ(setting(*connection, "automerge"), 4);
        EXPECT_EQ(setting(*connection, "crisismerge"), 16);
    }

    TEST_F(Lifecycle, ProfileFolderStaysInsideItsRoot)
    {
        // Joined to the root, an empty id or "." would name the root itself and ".." the folder
        // above it, so removing such a profile would take far more than one workspace. Ids with a
        // slash are refused as well, even a/b, which stays below the root.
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
        // The double reads this variable by reference, so assigning to it below switches the
        // account without installing a new double.
        std::string account = "acct-7";
        services.on_current_account = [&]() -> std::optional<std::string> { return account; };
        workspace_services_double(*app) = std::move(services);
        EXPECT_EQ(workspaces::profile_folder(*app, "w"), dir / "workspaces" / "w"); // no per-account folder yet
        // The folder's existence decides: once it is there, the same call answers with the
        // account's own root.
        std::filesystem::create_directories(dir / "accounts" / "acct-7" / "workspaces");
        EXPECT_EQ(workspaces::profile_folder(*app, "w"), dir / "accounts" / "acct-7" / "workspaces" / "w");
        // accounts/../workspaces would lead back to the shared root. The answer is no folder at
        // all, not a fall back to that root.
        account = "..";
        EXPECT_FALSE(workspaces::profile_folder(*app, "w"));
    }

    TEST_F(Lifecycle, DeleteOfAnUnsafeIdLeavesTheDataFolderAlone)
    {
        // Written straight into the table to get an id that is unfit as a folder name. As a path,
        // workspaces/.. is the data folder itself, where keep.txt lies.
        exec("INSERT INTO workspaces (id, name) VALUES ('..', 'Sneaky')");
        std::ofstream(dir / "keep.txt") << "x";
        // Having no usable profile folder is not an error: the row still goes and the command
        // succeeds.
        ASSERT_TRUE(call("delete_workspace_permanently", { { "id", ".." } }));
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id = '..'"), 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
    }

} // namespace
} // namespace tovelin::testing
