/*
 * Checks how workspace preferences are stored and which stored value wins. A default category can
 * sit in two places: a roaming row in account_prefs, keyed "default_task." plus the workspace id,
 * and the row of user 'local' in workspace_user_prefs. Reading prefers the roaming row, setting
 * writes both, and a one-time copy fills in roaming rows that are absent. The sharing preferences
 * are columns of the workspaces table instead, and their cases run in order on the same rows.
 */
#include "workspace_fixture.h"

#include "workspaces/workspace_store_prefs.h"

namespace tovelin::testing {
namespace {

    using Prefs = WorkspaceFixture;
    using nlohmann::json;

    TEST_F(Prefs, DefaultCategoryRoamingValueWinsEvenWhenEmpty)
    {
        struct Case {
            char const* label;
            std::optional<std::string> roaming;
            std::optional<std::string> local; // none: no local row
            json expected;
        } const cases[] = {
            { "nothing stored", std::nullopt, std::nullopt, nullptr },
            { "roaming over local", "C2", "C1", "C2" },
            { "empty roaming hides local", "", "C1", nullptr },
            { "local only", std::nullopt, "C1", "C1" },
        };
        // Each case gets its own workspace id, w0 to w3, because they all share one database and a
        // row left by an earlier case would otherwise decide a later one.
        int n = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            auto ws = "w" + std::to_string(n++);
            // This asks whether a value is present, not whether it has text: the third case holds
            // "" and so does insert a roaming row. That empty row has to give null although C1 is
            // stored locally.
            if (c.roaming)
                exec("INSERT INTO account_prefs (key, value) VALUES ('default_task." + ws + "', '" + *c.roaming + "')");
            if (c.local)
                exec("INSERT INTO workspace_user_prefs (user_id, workspace_id, default_category_id) VALUES ('local', '" + ws + "', '"
                    + *c.local + "')");
            auto answer = call("get_default_category", { { "workspaceId", ws } });
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.expected);
        }
    }

    TEST_F(Prefs, SetDefaultCategoryWritesBothStores)
    {
        ASSERT_TRUE(call("set_default_category", { { "workspaceId", "w" }, { "categoryId", "C7" } }));
        EXPECT_EQ(*call("get_default_category", { { "workspaceId", "w" } }), "C7");
        // The bound rules out a stamp that was left at zero or never set.
        EXPECT_GT(count("SELECT updated_at FROM account_prefs WHERE key = 'default_task.w'"), 1600000000);

        // Clearing does not delete the roaming row. It stores an empty value there and NULL
        // locally, and since an empty roaming value hides the local one, the command answers null.
        ASSERT_TRUE(call("set_default_category", { { "workspaceId", "w" }, { "categoryId", nullptr } }));
        EXPECT_EQ(text("SELECT default_category_id FROM workspace_user_prefs WHERE user_id = 'local' AND workspace_id = 'w'"), "<null>");
        EXPECT_EQ(text("SELECT value FROM account_prefs WHERE key = 'default_task.w'"), "");
        EXPECT_EQ(*call("get_default_category", { { "workspaceId", "w" } }), nullptr);
    }

    TEST_F(Prefs, RoamingCopyRunsOnlyForLocalDefaultsThatDoNotRoamYet)
    {
        // Only W4 qualifies for the copy. W1 already roams with C9, W2 holds NULL, W3 holds an
        // empty string, and W5 belongs to another user.
        exec("INSERT INTO workspace_user_prefs (user_id, workspace_id, default_category_id) VALUES "
             "('local','W1','C1'), ('local','W2',NULL), ('local','W3',''), ('local','W4','C4'), ('other','W5','C5');"
             "INSERT INTO account_prefs (key, value) VALUES ('default_task.W1', 'C9')");
        // The calls below take the connection directly and run under this one guard. The commands
        // go through the same lock, so call() is not used while it is held.
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        EXPECT_EQ(workspaces::roam_default_tasks_once(guard->connection()), 1);
        // W1 keeps its roaming C9: the copy must not overwrite it with the local C1.
        EXPECT_EQ(workspaces::default_category_id(guard->connection(), "W1"), std::optional<std::string>("C9"));
        EXPECT_EQ(workspaces::default_category_id(guard->connection(), "W4"), std::optional<std::string>("C4"));
        // W4 has a roaming row after the first run, so a second run finds nothing to copy.
        EXPECT_EQ(workspaces::roam_default_tasks_once(guard->connection()), 0);
    }

    TEST_F(Prefs, SharingPreferences)
    {
        add_workspace("w", "W");
        // Both values are ones the setters would not store: 2 is neither off nor on, and 'Approve'
        // differs from the accepted 'approve' in its first letter.
        add_workspace("odd", "Odd", ", auto_share_subs, password_sharing", ", 2, 'Approve'");
        // The order of the cases matters: "mode default" must run before "set approve", and each
        // "reads" case depends on the setter before it. Unknown ids are treated differently by
        // command: reading the mode answers "all", reading auto share fails, and switching auto
        // share on succeeds with null.
        struct Case {
            char const* label;
            char const* command;
            json args;
            Result<json> expected;
        } const cases[] = {
            { "mode default", "workspace_password_sharing", { { "id", "w" } }, json("all") },
            { "mode of unknown id", "workspace_password_sharing", { { "id", "ghost" } }, json("all") },
            { "stored mis-cased mode", "workspace_password_sharing", { { "id", "odd" } }, json("all") },
            { "refuse mis-cased", "set_workspace_password_sharing", { { "id", "w" }, { "mode", "Approve" } },
                fail("Unknown password sharing mode.") },
            { "refuse padded", "set_workspace_password_sharing", { { "id", "w" }, { "mode", "all " } },
                fail("Unknown password sharing mode.") },
            { "set approve", "set_workspace_password_sharing", { { "id", "w" }, { "mode", "approve" } }, json(nullptr) },
            { "reads approve", "workspace_password_sharing", { { "id", "w" } }, json("approve") },
            { "auto share off", "workspace_auto_share", { { "id", "w" } }, json(false) },
            { "two is not on", "workspace_auto_share", { { "id", "odd" } }, json(false) },
            { "unknown id fails", "workspace_auto_share", { { "id", "ghost" } }, fail("Query returned no rows") },
            { "switch on", "set_workspace_auto_share", { { "id", "w" }, { "enabled", true } }, json(nullptr) },
            { "reads on", "workspace_auto_share", { { "id", "w" } }, json(true) },
            { "switch unknown", "set_workspace_auto_share", { { "id", "ghost" }, { "enabled", true } }, json(nullptr) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            auto answer = call(c.command, c.args);
            // Compared as the std::expected they are: json compares with almost anything, which
            // sends gtest's comparison of two Results round in circles.
            using Plain = std::expected<json, std::string>;
            EXPECT_EQ(static_cast<Plain const&>(answer), static_cast<Plain const&>(c.expected))
                << (answer ? answer->dump() : answer.error());
        }
        // Reading the mode answered "all" for this row, but the stored text must stay as it was:
        // the fallback is applied to the answer and not written back.
        EXPECT_EQ(text("SELECT password_sharing FROM workspaces WHERE id = 'odd'"), "Approve");
    }

} // namespace
} // namespace tovelin::testing
