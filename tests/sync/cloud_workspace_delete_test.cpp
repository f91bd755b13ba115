/*
 * Checks that deletions made on one device reach the cloud and every other device that held the
 * rows. Each test fills a device's database with plain SQL, steps the sync loops by hand with
 * next_wakeup, confirms that both devices and the StandIn service hold the rows, and only then
 * deletes. Further rounds carry the deletions out and in, and the local tables, the outbox, the
 * request counts, the log and the service's change log are compared. The baseline checks are
 * needed, since an empty result afterwards would otherwise also fit rows that never arrived.
 */
#include "sync/cloud_round_fixture.h"

#include "library/bookmarks.h"
#include "support/command_call.h"

#include <map>
#include <set>
#include <sstream>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* DELETE_PASSWORD = "a long enough password";

    // The synced tables the tests fill, with the rows of `workspaces` (quoted, comma separated) as
    // "table:id", in order, the many bookmarks named "bulk-..." left out. Read on a device.
    std::string rows_of_workspaces(Install& device, std::string const& workspaces)
    {
        // Every table listed here needs an id and a workspace_id column, as the query below uses
        // both. The workspaces table is handled apart because it is matched by its own id.
        static constexpr char const* TABLES[]
            = { "bookmarks", "bookmark_folders", "stickies", "calendar_projects", "calendar_entries", "contacts", "deals", "tabs" };
        // COALESCE turns the NULL that group_concat gives for no rows into an empty string, so ""
        // means that nothing is left. The table names equal the service's collection names, which
        // lets the tests hand this result straight to held().
        std::string sql = "SELECT COALESCE(group_concat(row, ' '), '') FROM (SELECT 'workspaces:' || id AS row FROM workspaces WHERE id IN ("
            + workspaces + ")";
        for (auto const* table : TABLES)
            sql += fmt::format(" UNION ALL SELECT '{0}:' || id FROM {0} WHERE workspace_id IN ({1}) AND id NOT LIKE 'bulk-%'", table, workspaces);
        // Sorting the "table:id" text makes the result comparable between devices. Binary order
        // puts "bookmark_folders:f1" before "bookmarks:b1", since "_" sorts before "s".
        sql += " ORDER BY row)";
        return device.text(sql);
    }

    // Fixture holding the service that the devices of a test talk to. Tests keep their devices as
    // local variables, so these are destroyed before TearDown unsets the addresses and before the
    // service itself goes.
    class CloudWorkspaceDelete : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // The log is shared by the whole process, so lines left by an earlier test would
            // otherwise be found by logged().
            debug::testing::reset();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        }
        void TearDown() override
        {
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // A device of the account with its sync loop running on its own manual clock.
        std::unique_ptr<Install> device(std::string const& email)
        {
            // Each call asks for a session of its own, so two devices of one account can run side
            // by side. The timeout is set before the loop starts, so it applies from the first
            // round.
            auto install = std::make_unique<Install>(stand_in_session(service, email, DELETE_PASSWORD));
            sync::testing::set_default_timeout(*install->app, std::chrono::seconds(5));
            sync::spawn_sync_loop(*install->app);
            return install;
        }

        void set_memberships(std::string const& email, Json memberships)
        {
            // A failed ASSERT here leaves only this helper. Callers therefore wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            auto answer = service.admin().Post(
                "/__test/memberships", Json { { "email", email }, { "memberships", std::move(memberships) } }.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
        }

        // Two accounts sharing the workspace "wt", its owner and a member, each with a device.
        void owner_and_member(std::string const& owner_email, std::string const& member_email, std::unique_ptr<Install>& owner,
            std::unique_ptr<Install>& member)
        {
            // Both accounts exist and have their membership of "wt" before either device starts
            // its loop. The devices come back through references because the ASSERT macros need a
            // function that returns void.
            for (auto const& [email, role] : { std::pair { owner_email, "owner" }, std::pair { member_email, "member" } }) {
                service.create_verified_account(email, DELETE_PASSWORD);
                ASSERT_NO_FATAL_FAILURE(
                    set_memberships(email, Json::array({ { { "workspaceId", "wt" }, { "role", role }, { "permissions", nullptr } } })));
            }
            owner = device(owner_email);
            member = device(member_email);
        }

        // "collection:id" of every record the stand-in holds for the account and not as deleted,
        // read from its change log from the start.
        std::set<std::string> held_records(std::string const& email)
        {
            // The first use for an account inserts an empty entry, which is then filled; later
            // calls reuse that session. It is separate from the sessions of the devices, so
            // reading does not go through their tokens.
            auto& session = sessions[email];
            if (session.token.empty())
                session = stand_in_session(service, email, DELETE_PASSWORD);
            // The log is replayed in order, so the last change of a record decides. A record
            // written and later marked deleted is erased again, and one written once more after
            // that would be back in the set.
            std::set<std::string> live;
            std::int64_t since = 0;
            for (bool more = true; more;) {
                auto answer = service.admin().Get("/v1/sync/pull?since=" + std::to_string(since) + "&limit=1000",
                    httplib::Headers { { "X-Session-Token", session.token } });
                EXPECT_TRUE(answer && answer->status == 200);
                // EXPECT records the failure but goes on, so this return keeps a bad body from
                // being parsed. The returned text has no "collection:id" form and matches no
                // record that a caller asks for.
                if (!answer || answer->status != 200)
                    return { "<the pull failed>" };
                auto page = Json::parse(answer->body);
                for (auto const& change : page["changes"]) {
                    auto key = change["collection"].get<std::string>() + ":" + change["id"].get<std::string>();
                    if (change["deleted"].get<bool>())
                        live.erase(key);
                    else
                        live.insert(key);
                }
                since = page["cursor"].get<std::int64_t>();
                more = page["hasMore"].get<bool>();
            }
            return live;
        }
        // Which of `records` ("collection:id", space separated) the stand-in holds, in the same form.
        std::string held(std::string const& email, std::string const& records)
        {
            // Keeps the order of the request, so comparing the result with the request itself
            // checks that all records are held, and comparing it with "" that none is. Asked for
            // "bookmarks:b1 workspaces:wk" with only the workspace held, it gives "workspaces:wk".
            auto live = held_records(email);
            std::string out;
            std::istringstream asked(records);
            for (std::string record; asked >> record;) {
                if (live.contains(record))
                    out += (out.empty() ? "" : " ") + record;
            }
            return out;
        }

        // How many of the bookmarks named "bulk-..." the stand-in holds.
        std::size_t held_bulk(std::string const& email)
        {
            // The bulk rows are counted rather than listed, to match rows_of_workspaces, which
            // leaves them out.
            auto live = held_records(email);
            return static_cast<std::size_t>(std::ranges::count_if(live, [](std::string const& record) { return record.starts_with("bookmarks:bulk-"); }));
        }

        Result<Json> call(Install& device, std::string const& command, Json const& args)
        {
            return call_command(*device.app, device.shell, command, args, std::chrono::seconds(30));
        }

        // Searches the log of the whole process, so a line written by either device counts.
        bool logged(std::string const& line) { return debug::debug_dump().find(line) != std::string::npos; }

        StandIn service;
        std::map<std::string, sync::SessionData> sessions; // the stand-in's own, for reading what it holds
    };

    // Rows enough that their deletions take more than one push request.
    constexpr int BULK = 600;

    // The recursive part counts from 1 and stops adding once i reaches BULK, giving bulk-1 to
    // bulk-600. The text ends with a semicolon and is appended as the last statement of a longer
    // script.
    std::string bulk_bookmarks(std::string const& workspace)
    {
        return fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                           "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at) "
                           "SELECT 'bulk-' || i, 'local', '{1}', 'https://bulk.test/' || i, 'Bulk ' || i, i, 1 FROM n;",
            BULK, workspace);
    }

    // A workspace with a sub-workspace and rows of most synced kinds, deleted for good on one device
    // once they are in the cloud: the next round sends every deletion, the cloud takes all of them
    // (nothing stays queued to be tried again), and the account's other device drops the lot. A
    // workspace beside it keeps its rows everywhere.
    TEST_F(CloudWorkspaceDelete, AWorkspaceDeletedForGoodLeavesTheCloudAndTheOtherDeviceWithItsRows)
    {
        constexpr char const* EMAIL = "delete.own@x.test";
        service.create_verified_account(EMAIL, DELETE_PASSWORD);
        auto laptop = device(EMAIL);
        auto desktop = device(EMAIL);
        // The rows are spread over the parent "wd" and its child "wd-sub" (s2 and e2), so the
        // delete has to reach both levels. Workspace "wk" with s9 is the neighbour that must
        // survive.
        laptop->exec("INSERT INTO workspaces (id, name) VALUES ('wd', 'Client D'), ('wk', 'Kept');"
                     "INSERT INTO workspaces (id, name, parent_id) VALUES ('wd-sub', 'Client D, project', 'wd');"
                     "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, created_at) VALUES ('b1', 'local', 'wd', 'https://d.test/', 'D', 1);"
                     "INSERT INTO bookmark_folders (id, user_id, workspace_id, title, created_at) VALUES ('f1', 'local', 'wd', 'Folder', 1);"
                     "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', 'wd', 'Mail', 'https://mail.d.test/'),"
                     "('s2', 'wd-sub', 'Board', 'https://board.d.test/'), ('s9', 'wk', 'Kept', 'https://k.test/');"
                     "INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', 'wd', 'Launch');"
                     "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('e1', 'local', 'wd', 'task', 'Call D'),"
                     "('e2', 'local', 'wd-sub', 'task', 'Plan');"
                     "INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'wd', 'Dee');"
                     "INSERT INTO deals (id, workspace_id, title) VALUES ('d1', 'wd', 'Retainer');"
                     "INSERT INTO tabs (id, workspace_id, window_id, url, position) VALUES ('t1', 'wd', 'wd', 'https://d.test/', 0);"
            + bulk_bookmarks("wd"));
        // Already quoted, because it is pasted into the IN lists of the query. The next constant
        // holds the bare ids of the same twelve rows in sorted order, as the outbox query will
        // return them.
        auto const doomed = std::string("'wd', 'wd-sub'");
        auto const everything = std::string("b1 c1 d1 e1 e2 f1 p1 s1 s2 t1 wd wd-sub");
        auto const rows_before = rows_of_workspaces(*laptop, doomed);
        ASSERT_EQ(rows_before,
            "bookmark_folders:f1 bookmarks:b1 calendar_entries:e1 calendar_entries:e2 calendar_projects:p1 contacts:c1 deals:d1 stickies:s1 "
            "stickies:s2 tabs:t1 workspaces:wd workspaces:wd-sub");

        ASSERT_TRUE(laptop->next_wakeup());
        ASSERT_TRUE(laptop->next_wakeup()); // the first round queues the young workspace's contact once more
        // With the queue empty before the delete, whatever is found in it afterwards comes from
        // the delete alone.
        ASSERT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        ASSERT_TRUE(desktop->next_wakeup());
        ASSERT_TRUE(desktop->next_wakeup()); // a record that came before its workspace is taken on the next try
        // From here on the desktop is known to hold the same rows as the laptop, the neighbour and
        // all 600 bulk bookmarks included.
        ASSERT_EQ(rows_of_workspaces(*desktop, doomed), rows_before);
        ASSERT_EQ(desktop->text("SELECT count(*) FROM stickies WHERE id = 's9'"), "1");
        ASSERT_EQ(desktop->text("SELECT count(*) FROM bookmarks WHERE id LIKE 'bulk-%'"), std::to_string(BULK));
        ASSERT_EQ(held(EMAIL, rows_before + " workspaces:wk stickies:s9"), rows_before + " workspaces:wk stickies:s9");
        ASSERT_EQ(held_bulk(EMAIL), static_cast<std::size_t>(BULK));

        // Only the parent is named; the child workspace and its rows have to go with it.
        auto deleted = call(*laptop, "delete_workspace_permanently", { { "id", "wd" } });
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(rows_of_workspaces(*laptop, doomed), "");
        EXPECT_EQ(laptop->text("SELECT count(*) FROM bookmarks WHERE workspace_id = 'wd'"), "0");
        // One deletion per row must be queued, those of the child workspace too. A row removed
        // locally without an entry here would stay in the cloud and on the desktop.
        EXPECT_EQ(laptop->text("SELECT group_concat(id, ' ') FROM (SELECT id FROM sync_outbox WHERE deleted = 1 AND id NOT LIKE 'bulk-%' ORDER BY id)"),
            everything);
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox WHERE deleted = 1 AND id LIKE 'bulk-%'"), std::to_string(BULK));
        // No ordinary change may be queued beside the deletions, as it could bring a deleted
        // record back.
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox WHERE deleted = 0"), "0");

        // The queue holds 612 deletions, 600 bulk rows and 12 others. One round has to send them
        // all, in at least two requests, so the test also covers the step from one request to the
        // next.
        auto pushes_before = service.requests_to("POST", "/v1/sync/push").size();
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_GE(service.requests_to("POST", "/v1/sync/push").size(), pushes_before + 2);
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0"); // all taken, none kept for another try
        // An empty queue does not tell how it became empty, so the log is searched for refusals
        // and failed pushes as well.
        EXPECT_FALSE(logged("sync: REJECTED"));
        EXPECT_FALSE(logged("sync: push failed"));
        EXPECT_FALSE(logged("refused by the cloud"));

        // The cloud holds none of it, and the workspace beside it as before.
        EXPECT_EQ(held(EMAIL, rows_before + " workspaces:wk stickies:s9"), "workspaces:wk stickies:s9");
        EXPECT_EQ(held_bulk(EMAIL), 0u);

        // A single round is enough for the desktop to take in all 612 deletions.
        ASSERT_TRUE(desktop->next_wakeup());
        EXPECT_EQ(rows_of_workspaces(*desktop, doomed), "");
        // The whole table can be counted, since the kept workspace has no bookmarks.
        EXPECT_EQ(desktop->text("SELECT count(*) FROM bookmarks"), "0");
        EXPECT_EQ(desktop->text("SELECT group_concat(id, ' ') FROM (SELECT id FROM workspaces UNION ALL SELECT id FROM stickies ORDER BY 1)"), "s9 wk");
        // Rows removed because of a pull must not be queued as the desktop's own deletions.
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_skipped"), "0");

        // A round after that has nothing left to send.
        auto pushes = service.requests_to("POST", "/v1/sync/push").size();
        // Equality here means that an idle round makes no push request at all, not even an empty
        // one.
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_EQ(service.requests_to("POST", "/v1/sync/push").size(), pushes);
        EXPECT_EQ(laptop->events("force-signed-out") + desktop->events("force-signed-out"), 0u);
    }

    // A shared workspace deleted by its owner: the cloud takes the deletions from the owner's
    // device, and a member's device that held the workspace and its rows learns they are gone.
    TEST_F(CloudWorkspaceDelete, ASharedWorkspaceDeletedByItsOwnerLeavesTheMembersDevice)
    {
        constexpr char const* OWNER = "delete.owner@x.test";
        constexpr char const* MEMBER = "delete.member@x.test";
        std::unique_ptr<Install> owner;
        std::unique_ptr<Install> member;
        // If the helper stopped early, the two pointers could still be null, so the test must end
        // here.
        ASSERT_NO_FATAL_FAILURE(owner_and_member(OWNER, MEMBER, owner, member));
        owner->exec("INSERT INTO workspaces (id, name) VALUES ('wt', 'Team');"
                    "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, created_at) VALUES ('b1', 'local', 'wt', 'https://t.test/', 'T', 1);"
                    "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', 'wt', 'Board', 'https://board.t.test/');"
                    "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('e1', 'local', 'wt', 'task', 'Stand-up');"
            + bulk_bookmarks("wt"));
        auto const shared = std::string("'wt'");
        auto const rows_before = rows_of_workspaces(*owner, shared);
        ASSERT_EQ(rows_before, "bookmarks:b1 calendar_entries:e1 stickies:s1 workspaces:wt");

        ASSERT_TRUE(owner->next_wakeup());
        ASSERT_EQ(owner->text("SELECT count(*) FROM sync_outbox"), "0");
        ASSERT_TRUE(member->next_wakeup());
        ASSERT_TRUE(member->next_wakeup());
        ASSERT_EQ(rows_of_workspaces(*member, shared), rows_before);
        // Confirms that the member's device knows its role, so what follows really runs on a
        // shared workspace and not on one of its own.
        ASSERT_EQ(sync::member_role_of(*member->app, "wt"), "member");
        // Read with a session of the member's account, so this is what the cloud gives the member,
        // not the owner.
        ASSERT_EQ(held(MEMBER, rows_before), rows_before);
        ASSERT_EQ(member->text("SELECT count(*) FROM bookmarks WHERE id LIKE 'bulk-%'"), std::to_string(BULK));

        ASSERT_TRUE(owner->next_wakeup()); // the owner's role map is loaded
        auto deleted = call(*owner, "delete_workspace_permanently", { { "id", "wt" } });
        ASSERT_TRUE(deleted) << deleted.error();
        ASSERT_EQ(owner->text("SELECT group_concat(id, ' ') FROM (SELECT id FROM sync_outbox WHERE deleted = 1 AND id NOT LIKE 'bulk-%' ORDER BY id)"),
            "b1 e1 s1 wt");
        // The 600 bulk rows plus b1, e1, s1 and wt make 604 deletions, again more than one request
        // carries.
        ASSERT_EQ(owner->text("SELECT count(*) FROM sync_outbox WHERE deleted = 1"), std::to_string(BULK + 4));
        auto pushes_before = service.requests_to("POST", "/v1/sync/push").size();
        ASSERT_TRUE(owner->next_wakeup());
        EXPECT_GE(service.requests_to("POST", "/v1/sync/push").size(), pushes_before + 2);
        EXPECT_EQ(owner->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_FALSE(logged("sync: REJECTED"));
        EXPECT_FALSE(logged("sync: push failed"));
        // The cloud is already clear of the rows before the member's device runs its next round,
        // so what is checked after that round is only how the member learns of it.
        EXPECT_EQ(held(OWNER, rows_before), "");
        EXPECT_EQ(held_bulk(OWNER), 0u);

        ASSERT_TRUE(member->next_wakeup());
        EXPECT_EQ(rows_of_workspaces(*member, shared), "");
        EXPECT_EQ(member->text("SELECT count(*) FROM bookmarks"), "0");
        // The member's device drops the rows without queueing deletions of its own for them.
        EXPECT_EQ(member->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(member->text("SELECT count(*) FROM sync_skipped"), "0");
        EXPECT_FALSE(logged("sync: REJECTED"));
        EXPECT_EQ(held(MEMBER, rows_before), "");
        EXPECT_EQ(held_bulk(MEMBER), 0u);
    }

    // A tab of a shared workspace is the team's: the member's device holds the owner's tabs, and
    // one the owner closes goes from there too, the other staying.
    TEST_F(CloudWorkspaceDelete, ATabTheOwnerClosesInASharedWorkspaceLeavesTheMembersDevice)
    {
        constexpr char const* OWNER = "tab.owner@x.test";
        constexpr char const* MEMBER = "tab.member@x.test";
        std::unique_ptr<Install> owner;
        std::unique_ptr<Install> member;
        ASSERT_NO_FATAL_FAILURE(owner_and_member(OWNER, MEMBER, owner, member));
        // Both tabs use the workspace's id as their window_id, which is why close_tab below is
        // given "wt" for the workspace and for the window.
        owner->exec("INSERT INTO workspaces (id, name) VALUES ('wt', 'Team');"
                    "INSERT INTO tabs (id, workspace_id, window_id, url, position) VALUES ('t1', 'wt', 'wt', 'https://one.t.test/', 0),"
                    "('t2', 'wt', 'wt', 'https://two.t.test/', 1);");
        // There is no COALESCE here, because at least one tab is expected to remain wherever this
        // is used.
        auto const tabs_of = [](Install& device) {
            return device.text("SELECT group_concat(id, ' ') FROM (SELECT id FROM tabs WHERE workspace_id = 'wt' ORDER BY id)");
        };

        ASSERT_TRUE(owner->next_wakeup());
        ASSERT_EQ(owner->text("SELECT count(*) FROM sync_outbox"), "0");
        ASSERT_TRUE(member->next_wakeup());
        ASSERT_TRUE(member->next_wakeup()); // a record that came before its workspace is taken on the next try
        ASSERT_EQ(tabs_of(*member), "t1 t2");

        auto closed = call(*owner, "close_tab", { { "workspaceId", "wt" }, { "windowId", "wt" }, { "tabId", "t1" } });
        ASSERT_TRUE(closed) << closed.error();
        ASSERT_EQ(tabs_of(*owner), "t2");
        ASSERT_TRUE(owner->next_wakeup());
        EXPECT_EQ(owner->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_FALSE(logged("sync: REJECTED"));

        ASSERT_TRUE(member->next_wakeup());
        EXPECT_EQ(tabs_of(*member), "t2");
        EXPECT_EQ(member->text("SELECT count(*) FROM sync_outbox"), "0");
        // Asking for both tabs covers two things at once: t1 is gone from the cloud and t2 is
        // still there.
        EXPECT_EQ(held(MEMBER, "tabs:t1 tabs:t2"), "tabs:t2");
    }

    // A bookmark folder's delete sends its folder's deletion first and its rows' after: one stopped
    // part way (a row refused) sends the folder's and those of the slices before in the next round,
    // and the rest once the next start has removed them. The other device takes the folder out at
    // the first round and ends with none of its rows, the folder beside it kept.
    TEST_F(CloudWorkspaceDelete, AFolderWhoseDeleteStoppedPartWayLeavesTheOtherDeviceWithoutItsRows)
    {
        constexpr char const* EMAIL = "delete.folder@x.test";
        service.create_verified_account(EMAIL, DELETE_PASSWORD);
        auto laptop = device(EMAIL);
        auto desktop = device(EMAIL);
        // Folder fd contains fd-sub, and fk with k1 stands beside it. The bulk bookmarks
        // alternate: odd numbers go into fd and even ones into fd-sub, 300 each, so the delete has
        // rows to remove on both levels.
        laptop->exec(fmt::format("INSERT INTO workspaces (id, name) VALUES ('wf', 'Client F');"
                                 "INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) VALUES "
                                 "('fd', 'local', 'wf', 'other', 'Old', 0, 1), ('fd-sub', 'local', 'wf', 'fd', 'Older', 0, 1), "
                                 "('fk', 'local', 'wf', 'other', 'Kept', 1, 1);"
                                 "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                                 "('k1', 'local', 'wf', 'https://k.test/', 'Kept', 'fk', 0, 1);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                                 "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                 "SELECT 'bulk-' || i, 'local', 'wf', 'https://bulk.test/' || i, 'Bulk ' || i, CASE WHEN i % 2 THEN 'fd' ELSE 'fd-sub' END, i, 1 "
                                 "FROM n;",
            BULK));
        // Lists folders and ordinary bookmarks together in id order, so one text shows which parts
        // of the tree are left. The bulk rows are counted separately below.
        auto const tree = [](Install& on) {
            return on.text("SELECT group_concat(id, ' ') FROM (SELECT id FROM bookmark_folders WHERE workspace_id = 'wf' UNION ALL "
                           "SELECT id FROM bookmarks WHERE workspace_id = 'wf' AND id NOT LIKE 'bulk-%' ORDER BY 1)");
        };
        auto const bulk = [](Install& on) { return on.text("SELECT count(*) FROM bookmarks WHERE id LIKE 'bulk-%'"); };
        ASSERT_TRUE(laptop->next_wakeup());
        ASSERT_TRUE(laptop->next_wakeup());
        ASSERT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        ASSERT_TRUE(desktop->next_wakeup());
        ASSERT_TRUE(desktop->next_wakeup());
        ASSERT_EQ(tree(*desktop), "fd fd-sub fk k1");
        ASSERT_EQ(bulk(*desktop), std::to_string(BULK));
        ASSERT_EQ(held_bulk(EMAIL), static_cast<std::size_t>(BULK));

        // The trigger makes SQLite refuse the delete of bulk-501. ABORT undoes the statement that
        // met it, while work committed earlier stays, which leaves the folder half deleted.
        laptop->exec("CREATE TRIGGER refuse BEFORE DELETE ON bookmarks WHEN OLD.id = 'bulk-501' BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END;");
        auto stopped = call(*laptop, "delete_folder", { { "workspaceId", "wf" }, { "id", "fd" } });
        ASSERT_FALSE(stopped);
        ASSERT_NE(stopped.error().find("kept by a rule"), std::string::npos) << stopped.error();
        // Although the command failed, the deletion of fd is already queued, while fd-sub is still
        // in the table. This is the half-done state that the next round has to carry.
        ASSERT_EQ(laptop->text("SELECT count(*) FROM sync_outbox WHERE collection = 'bookmark_folders' AND id = 'fd' AND deleted = 1"), "1");
        ASSERT_EQ(laptop->text("SELECT count(*) FROM bookmark_folders WHERE id = 'fd-sub'"), "1");
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(held(EMAIL, "bookmark_folders:fd bookmark_folders:fd-sub bookmark_folders:fk bookmarks:k1"),
            "bookmark_folders:fd-sub bookmark_folders:fk bookmarks:k1");
        // How many rows went before the stop is left open. The cloud only has to agree with what
        // the laptop still holds, so the check does not depend on the size of a slice.
        EXPECT_EQ(std::to_string(held_bulk(EMAIL)), bulk(*laptop));
        ASSERT_TRUE(desktop->next_wakeup());
        // The desktop follows the partial state: fd is gone, and fd-sub stays although its parent
        // no longer exists.
        EXPECT_EQ(tree(*desktop), "fd-sub fk k1");
        EXPECT_EQ(bulk(*desktop), bulk(*laptop));

        // The trigger has to go first, or finishing the delete would be refused at bulk-501 again.
        laptop->exec("DROP TRIGGER refuse");
        // Called directly instead of restarting the app. It is given no folder id, so it has to
        // find the unfinished delete by itself.
        auto finished = library::bookmarks::finish_interrupted_folder_deletes(*laptop->app, laptop->db());
        ASSERT_TRUE(finished) << finished.error();
        // Both the orphaned fd-sub and the remaining bulk rows are removed, while fk and k1 are
        // left alone.
        EXPECT_EQ(tree(*laptop), "fk k1");
        EXPECT_EQ(bulk(*laptop), "0");
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        // The log has been kept since SetUp, so this covers the partial round as well as the last
        // one.
        EXPECT_FALSE(logged("sync: REJECTED"));
        EXPECT_FALSE(logged("sync: push failed"));
        EXPECT_EQ(held(EMAIL, "bookmark_folders:fd bookmark_folders:fd-sub bookmark_folders:fk bookmarks:k1"), "bookmark_folders:fk bookmarks:k1");
        EXPECT_EQ(held_bulk(EMAIL), 0u);

        ASSERT_TRUE(desktop->next_wakeup());
        // The desktop needs only this one further round to reach the laptop's final state.
        EXPECT_EQ(tree(*desktop), "fk k1");
        EXPECT_EQ(bulk(*desktop), "0");
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_skipped"), "0");
    }

} // namespace
} // namespace tovelin::testing
