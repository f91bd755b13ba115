#include "e2e/e2e_fixture.h"

#include "sync/child_process.h"

#include <cstdlib>

// Two people, each with the program on a display of their own, against one stand-in: the owner
// shares a workspace, the member joins from the first-run step, finds the owner's brief among the
// shared files and is told when the owner removes them.
namespace tovelin::testing {
namespace {

    // The test's display for the commands the test runs itself (xdotool, import) while it lives,
    // pointed at another display; the earlier one comes back at the end of the scope.
    class OnDisplay {
    public:
        explicit OnDisplay(std::string const& display)
        {
            if (auto const* now = std::getenv("DISPLAY"))
                m_before = now;
            ::setenv("DISPLAY", display.c_str(), 1);
        }
        ~OnDisplay()
        {
            if (m_before)
                ::setenv("DISPLAY", m_before->c_str(), 1);
            else
                ::unsetenv("DISPLAY");
        }
        OnDisplay(OnDisplay const&) = delete;
        OnDisplay& operator=(OnDisplay const&) = delete;

    private:
        std::optional<std::string> m_before;
    };

    // A second virtual display for the second person; the server names its number itself.
    class SecondDisplay {
    public:
        explicit SecondDisplay(std::filesystem::path const& log)
            : m_server({ capture("command -v Xvfb"), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {}, log)
        {
            if (auto number = m_server.read_line(STEP_LIMIT); number && !number->empty())
                m_name = ":" + *number;
        }
        [[nodiscard]] std::string const& name() const { return m_name; }

    private:
        ChildProcess m_server;
        std::string m_name;
    };

    constexpr char const* PASSWORD = "a long enough password";

    // Signs the account up through the program's own lines and shows Home for it.
    void sign_up(Drive& drive, StandIn& service, std::string const& email, std::string const& name)
    {
        auto flow = drive.call("sync_sign_up_start", { { "email", email }, { "password", PASSWORD } });
        ASSERT_TRUE(flow["ok"].is_string()) << flow;
        auto finished = drive.call("sync_sign_up_finish", { { "email", email }, { "password", PASSWORD }, { "name", name }, { "flowId", flow["ok"] },
                                                            { "code", service.code_for(email) }, { "remember", false } });
        ASSERT_TRUE(finished.contains("ok")) << finished;
        // The page signed out at start-up learns of the session as a fresh start does. The reload
        // is awaited: until the new page answers, a read or a pointer listener would land on the
        // page being replaced (a busy machine leaves the old page up for seconds), and a listener
        // armed there is gone with it.
        ASSERT_TRUE(drive.eval("main", "window.__e2eReplaced = true; location.reload()").contains("ok"));
        auto const deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
        bool fresh = false;
        while (!fresh && std::chrono::steady_clock::now() < deadline) {
            (void)drive.eval("main",
                "window.__TOVELIN__.emit('e2e-fresh', { fresh: !window.__e2eReplaced && !!document.querySelector('#root > *') })");
            fresh = drive
                        .wait_event([](json const& event) { return event["event"] == "e2e-fresh" && event["payload"].value("fresh", false); },
                            std::chrono::seconds(2))
                        .has_value();
        }
        ASSERT_TRUE(fresh) << "the page did not come back after the reload";
    }

    TEST_F(EndToEnd, TwoPeopleOnTwoDisplaysShareAWorkspacesFilesAndTheRemovedMemberIsTold)
    {
        SecondDisplay second(logs / "xvfb-ben.txt");
        ASSERT_FALSE(second.name().empty()) << "the second display did not start";
        TempDir ben_data;
        TempDir ben_config;
        Drive ben(ben_data.path(), service.base(), ben_config.path(), logs / "drive-ben.txt", false, second.name());

        ASSERT_NO_FATAL_FAILURE(sign_up(*drive, service, "ana@team.test", "Ana Ortiz"));
        ASSERT_NO_FATAL_FAILURE(sign_up(ben, service, "ben@team.test", "Ben Brown"));

        // Ana's workspace, its folder with her brief, and her invitation to Ben with Files R/W.
        std::string const name = "Ana Ñandú Studio";
        auto created = drive->call("create_workspace", { { "input", { { "name", name } } } });
        ASSERT_TRUE(created["ok"].is_object()) << created;
        std::string const workspace = created["ok"]["id"];
        auto root = drive->call("cfm_ensure_root", { { "workspaceId", workspace }, { "name", name } });
        ASSERT_TRUE(root["ok"].is_object()) << root;
        auto uploaded = drive->call("cfm_upload_bytes",
            { { "workspaceId", workspace }, { "folderId", root["ok"]["folder"]["id"] }, { "name", "brief.txt" }, { "dataBase64", "QnJpZWY6IMORYW5kw7og4oKs" } });
        ASSERT_TRUE(uploaded.contains("ok")) << uploaded;
        auto invited = drive->call("team_invite",
            { { "workspaceId", workspace }, { "email", "ben@team.test" }, { "role", "member" }, { "workspaceName", name }, { "permissions", { { "files", "rw" } } } });
        ASSERT_TRUE(invited.contains("ok")) << invited;

        {
            OnDisplay on(second.name());
            auto window = focus_window("Tovelin");
            ASSERT_FALSE(window.empty()) << "Ben's home window is not on his display";
            auto screen = home_view(ben, window);
            ASSERT_TRUE(screen);
            // The first-run step leads with the invitation; Accept joins the team.
            ASSERT_TRUE(screen->wait_for(heading("You've been invited to a team"))) << "the invitation is not shown";
            ASSERT_TRUE(screen->click_on(button("Accept")));
            ASSERT_TRUE(screen->wait_for(fmt::format("[data-workspace-id='{}']", workspace))) << "no card for the shared workspace";

            // Home's files: the shared workspace under Shared, opening on Ana's brief.
            ASSERT_TRUE(screen->click_on("button[aria-label='Files']"));
            ASSERT_TRUE(screen->click_on(button("Shared")));
            ASSERT_TRUE(screen->click_on(button(std::string("📁 ") + name))) << "the shared workspace is not under Shared";
            ASSERT_TRUE(screen->wait_for("[aria-label='brief.txt']")) << "Ana's brief is not among the shared files";
            EXPECT_TRUE(looks_drawn(screenshot("team-member-shared-files")));
        }

        auto removed = drive->call("team_remove_member", { { "workspaceId", workspace }, { "accountId", ben.call("sync_session")["ok"]["accountId"] } });
        ASSERT_TRUE(removed.contains("ok")) << removed;
        {
            OnDisplay on(second.name());
            auto screen = home_view(ben, focus_window("Tovelin"));
            ASSERT_TRUE(screen);
            auto told = fmt::format("ana@team.test removed you from \"{}\". Its data is no longer on your devices; ask them to invite you again if this was a mistake.", name);
            ASSERT_TRUE(screen->wait_for({ { "css", "[aria-label='Notices'] span" }, { "text", told } })) << "Ben is not told";
            // The notice moved the page down: the view is measured again before the click.
            ASSERT_TRUE(screen->calibrate());
            ASSERT_TRUE(screen->click_on(button("← Workspaces")));
            ASSERT_TRUE(screen->wait_for(button("Add Workspace"))) << "Home's workspaces are not shown";
            bool gone = screen->wait_gone(fmt::format("[data-workspace-id='{}']", workspace));
            EXPECT_TRUE(looks_drawn(screenshot("team-member-told")));
            EXPECT_TRUE(gone) << "the workspace stays on Ben's Home";
        }
        EXPECT_EQ(ben.quit(), 0);
    }

} // namespace
} // namespace tovelin::testing
