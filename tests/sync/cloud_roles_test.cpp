/*
 * Checks who may change a shared workspace by running the same workspace commands under the roles
 * member, admin and owner. Each round sets the role on workspace w, calls the commands through the
 * app, and compares the answer with what the role permits. The rounds share one database, so
 * commands that succeed in one round leave their changes for the next.
 */
#include "sync/cloud_round_fixture.h"

#include "support/command_call.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CloudRoles : public CloudRoundFixture {
    protected:
        Result<Json> call(std::string const& command, Json const& args)
        {
            return call_command(app(), install->shell, command, args, std::chrono::seconds(30));
        }
    };

    TEST_F(CloudRoles, ASharedWorkspaceIsChangedOnlyByItsOwnerOrAnAdminAndDeletedOnlyByItsOwner)
    {
        // Only w is ever given a role. w-sub is its child and must follow the role of w, while
        // mine is the user's own workspace.
        exec("INSERT INTO workspaces (id, name) VALUES ('w', 'Shared'), ('mine', 'Mine');"
             "INSERT INTO workspaces (id, name, parent_id) VALUES ('w-sub', 'Shared sub', 'w');");
        struct Case {
            char const* command;
            Json args;
            bool owner_only;
        };
        // Nesting mine under w is judged by the new parent, so a member is refused although mine
        // is their own. Deletion stays last: it removes w-sub, which an earlier case still
        // renames.
        Case const cases[] = {
            { "rename_workspace", { { "id", "w" }, { "name", "New" } }, false },
            { "rename_workspace", { { "id", "w-sub" }, { "name", "New sub" } }, false },
            { "update_workspace_props", { { "id", "w" }, { "name", "P" }, { "colour", "#111111" }, { "homepageUrl", "https://p.test/" } }, false },
            { "archive_workspace", { { "id", "w" } }, false },
            { "unarchive_workspace", { { "id", "w" } }, false },
            { "nest_workspace", { { "id", "mine" }, { "parentId", "w" } }, false },
            { "set_workspace_auto_share", { { "id", "w" }, { "enabled", true } }, false },
            { "set_workspace_password_sharing", { { "id", "w" }, { "mode", "shared" } }, false },
            { "delete_workspace_permanently", { { "id", "w-sub" } }, true },
        };
        for (auto const* role : { "member", "admin", "owner" }) {
            sync::set_member_roles(app(), { { "w", role } });
            for (auto const& c : cases) {
                SCOPED_TRACE(std::string(role) + " " + c.command + " " + c.args.dump());
                auto answer = call(c.command, c.args);
                bool allowed = std::string(role) == "owner" || (std::string(role) == "admin" && !c.owner_only);
                if (allowed) {
                    // Being allowed means only that the role did not stop the command; it may
                    // still fail for another reason.
                    EXPECT_TRUE(answer || answer.error().find("Only the owner") == std::string::npos) << answer.error();
                } else {
                    ASSERT_FALSE(answer);
                    EXPECT_EQ(answer.error(),
                        c.owner_only ? "Only the owner of this workspace can delete it." : "Only the owner or an admin of this workspace can change it.");
                }
            }
            // This has to be looked at after the member round, which runs first, because the later
            // rounds may rename and nest these rows.
            if (std::string(role) == "member") {
                EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM workspaces ORDER BY id)"), "Mine,Shared,Shared sub");
                EXPECT_EQ(text("SELECT parent_id FROM workspaces WHERE id = 'mine'"), "<null>");
            }
        }
        // The user's own workspaces have no role and stay free to change.
        EXPECT_TRUE(call("rename_workspace", { { "id", "mine" }, { "name", "Mine, renamed" } }));
    }

} // namespace
} // namespace tovelin::testing
