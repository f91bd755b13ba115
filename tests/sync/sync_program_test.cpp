#include "sync/sync_fixture.h"
#include "support/build_paths.h"

#ifdef TOVELIN_PROGRAM

namespace tovelin::testing {
namespace {

// `tovelin --headless` on a data folder, pointed at the stand-in through the environment.
class Program {
public:
    Program(std::filesystem::path const& data_dir, std::string const& service_base, std::filesystem::path const& log)
        : m_child({ tovelin::testing::built_path(TOVELIN_PROGRAM), "--headless", "--data-dir", data_dir.string() },
                  { { sync::API_BASE_ENV, service_base }, { sync::IDENTITY_BASE_ENV, service_base } }, log)
    {
    }

    // Sends one call and waits for its answer line ({"ok":...} or {"err":...}), skipping events.
    nlohmann::json call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        // Ids of calls start at 1, so they never collide with the 0 that quit() sends.
        int id = ++m_next_id;
        m_child.write_line(nlohmann::json { { "id", id }, { "cmd", command }, { "args", args } }.dump());
        // The limit covers the whole call, not each line: if events take up 10 seconds, the next
        // read may wait 50 at most.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = m_child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line)
                break;
            // With exceptions turned off, a line that is not JSON parses to a discarded value,
            // which is no object and gets skipped. An object without an id reads as -1, which
            // matches no call.
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_object() && parsed.value("id", -1) == id)
                return parsed;
        }
        // The failure is recorded here because the empty object returned next reads as null under
        // "ok", which some callers expect as a proper answer.
        ADD_FAILURE() << "no answer to " << command;
        return nlohmann::json::object();
    }

    std::optional<int> quit()
    {
        m_child.write_line(R"({"id":0,"ctl":"quit"})");
        return m_child.wait(std::chrono::seconds(30));
    }

private:
    ChildProcess m_child;
    int m_next_id { 0 };
};

TEST(SyncProgram, SignUpSignInAndAfterARestartStillSignedInWithTheSameWorkspaces)
{
    StandIn service;
    TempDir data;
    TempDir logs;
    constexpr char const* EMAIL = "new.user@x.test";
    constexpr char const* PASSWORD = "a long enough password";
    // Declared outside the blocks because the later runs compare against the account id learned in
    // the first.
    std::string account;
    {
        // The block bounds the life of the Program, so each run is over before the next opens the
        // same data folder.
        Program program(data.path(), service.base(), logs / "first.txt");
        EXPECT_EQ(program.call("sync_session")["ok"], nullptr);
        auto flow = program.call("sync_sign_up_start", { { "email", EMAIL }, { "password", PASSWORD } });
        ASSERT_TRUE(flow["ok"].is_string()) << flow;
        auto code = service.code_for(EMAIL);
        ASSERT_EQ(code.size(), 6u);
        // The sign-up finishes with remember off; the sign-in that follows turns it on, and that
        // is the session the second run expects to find.
        auto finished = program.call("sync_sign_up_finish", { { "email", EMAIL }, { "password", PASSWORD }, { "name", "New User" },
                                                               { "flowId", flow["ok"] }, { "code", code }, { "remember", false } });
        ASSERT_TRUE(finished["ok"].is_object()) << finished;
        auto signed_in = program.call("sync_sign_in", { { "email", EMAIL }, { "password", PASSWORD }, { "remember", true } });
        ASSERT_TRUE(signed_in["ok"].is_object()) << signed_in;
        account = signed_in["ok"]["accountId"].get<std::string>();
        EXPECT_EQ(signed_in["ok"]["email"], EMAIL);
        auto created = program.call("create_workspace", { { "input", { { "name", "Kept across restarts" } } } });
        ASSERT_TRUE(created.contains("ok")) << created;
        EXPECT_EQ(program.quit(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(data / ("tovelin-" + account + ".db")));

    // Clears the recorded requests, so that the check for an empty list below covers the second
    // run alone.
    service.reset();
    {
        Program program(data.path(), service.base(), logs / "second.txt");
        auto session = program.call("sync_session");
        EXPECT_EQ(session["ok"], nlohmann::json({ { "accountId", account }, { "email", EMAIL } })) << session;
        auto listed = program.call("list_workspaces");
        ASSERT_TRUE(listed["ok"].is_array()) << listed;
        // The list may hold other workspaces too, so the name is searched for instead of comparing
        // the whole list.
        bool found = false;
        for (auto const& workspace : listed["ok"])
            found = found || workspace["name"] == "Kept across restarts";
        EXPECT_TRUE(found) << listed;
        // Has to come before the sign-out, so that it judges only the restored session and the
        // listing.
        EXPECT_TRUE(service.requests().empty()) << "the remembered session comes back without asking the services";

        EXPECT_EQ(program.call("sync_sign_out")["ok"], nullptr);
        EXPECT_EQ(program.quit(), 0);
    }
    {
        Program program(data.path(), service.base(), logs / "third.txt");
        EXPECT_EQ(program.call("sync_session")["ok"], nullptr) << "signed out stays signed out";
        EXPECT_EQ(program.quit(), 0);
    }
}

} // namespace
} // namespace tovelin::testing

#endif
