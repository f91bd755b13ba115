/*
 * Runs the sync loop of whole installations against a real service process and checks that their
 * databases end up equal. RestartableService launches the process, reads its address from a file
 * in its folder, and registers, verifies and logs in an account over HTTP. The fixture points both
 * sync base URLs at that address and creates the account before a test asks for a signed-in
 * install. The tests edit the databases with SQL, drive the loop one wake-up at a time and compare
 * one line of text that sums up workspaces and tags.
 */
#include "sync/cloud_round_fixture.h"
#include "support/build_paths.h"

#include <fstream>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* EMAIL = "converge@x.test";
    constexpr char const* PASSWORD = "a long enough password";

    // The stand-in on a port that stays the same when it is ended and started again on its folder.
    class RestartableService {
    public:
        RestartableService() { start(); }

        // Serves both the first launch and a restart after stop(); the folder is the same each
        // time, so the accounts and records kept there carry over.
        void start()
        {
            std::vector<std::string> argv { tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", m_folder.path().string(), "--test-mode" };
            // The port is 0 until one start has succeeded, and the service then chooses its own. A
            // restart asks for the remembered port, so the URLs already in the environment stay
            // right.
            if (m_port != 0) {
                argv.push_back("--port");
                argv.push_back(std::to_string(m_port));
            }
            // An address file left by the process before must go, or the read below could take its
            // contents for the new process's.
            std::filesystem::remove(m_folder / "address");
            m_process = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string> {}, m_folder / "stderr.txt");
            // The first output line is the signal that the address can be read, so the file is
            // opened after it; the wait ends after 20 seconds.
            auto line = m_process->read_line(std::chrono::seconds(20));
            std::ifstream in(m_folder / "address");
            std::getline(in, m_base);
            ASSERT_TRUE(line && !m_base.empty()) << "the stand-in did not start";
            m_port = std::stoi(m_base.substr(m_base.rfind(':') + 1));
        }
        // Ends the process (SIGTERM, then waits): requests meet a closed port until start().
        void stop() { m_process.reset(); }

        [[nodiscard]] std::string const& base() const { return m_base; }

        // Goes through two flows: the reply to the registration names the verification flow, which
        // is then closed with the code that the service wrote to a file in its folder. The service
        // must be running.
        void create_verified_account(std::string const& email, std::string const& password)
        {
            httplib::Client client(m_base);
            client.set_read_timeout(60);
            auto flow = Json::parse(client.Get("/self-service/registration/api")->body);
            Json registration { { "method", "password" }, { "password", password }, { "traits", { { "email", email } } } };
            auto registered = client.Post(("/self-service/registration?flow=" + flow["id"].get<std::string>()).c_str(), registration.dump(),
                "application/json");
            ASSERT_TRUE(registered && registered->status == 200);
            auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
            std::ifstream codes(m_folder / "verification-codes.txt");
            std::string address;
            std::string code;
            std::string found;
            // Reads address and code pairs to the end of the file without stopping at a match, so
            // the last code written for this address is the one used.
            while (codes >> address >> code)
                found = address == email ? code : found;
            Json check { { "method", "code" }, { "code", found } };
            auto verified = client.Post(("/self-service/verification?flow=" + verification).c_str(), check.dump(), "application/json");
            ASSERT_TRUE(verified && Json::parse(verified->body)["state"] == "passed_challenge");
        }
        // Logs in through a new flow at each call, so two installs of one account each get the
        // token of their own login. The check is an EXPECT because ASSERT needs a function that
        // returns void.
        sync::SessionData session(std::string const& email, std::string const& password)
        {
            httplib::Client client(m_base);
            client.set_read_timeout(60);
            auto flow = Json::parse(client.Get("/self-service/login/api")->body);
            Json body { { "method", "password" }, { "identifier", email }, { "password", password } };
            auto answer = client.Post(("/self-service/login?flow=" + flow["id"].get<std::string>()).c_str(), body.dump(), "application/json");
            EXPECT_TRUE(answer && answer->status == 200);
            auto reply = Json::parse(answer ? answer->body : "{}");
            return { reply.value("session_token", ""), reply["session"]["identity"].value("id", ""), email };
        }

    private:
        // Declared before the process: members are destroyed in reverse order, so the process ends
        // before its folder is removed.
        TempDir m_folder;
        std::unique_ptr<ChildProcess> m_process;
        std::string m_base;
        int m_port { 0 };
    };

    class CloudConverge : public ::testing::Test {
    protected:
        void SetUp() override
        {
            debug::testing::reset();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
            service.create_verified_account(EMAIL, PASSWORD);
        }
        void TearDown() override
        {
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // Logs in, sets the request timeout and then spawns the loop, so the first round already
        // runs with five seconds. The tests hold the result in a local, which is gone before the
        // fixture's service is.
        std::unique_ptr<Install> signed_in()
        {
            auto install = std::make_unique<Install>(service.session(EMAIL, PASSWORD));
            sync::testing::set_default_timeout(*install->app, std::chrono::seconds(5));
            sync::spawn_sync_loop(*install->app);
            return install;
        }

        // Gives "id=name" pairs in id order, workspaces before the bar and tags after it. The
        // inner SELECTs sort so that two databases with equal rows give equal text. group_concat
        // over no rows is NULL, which would turn the whole line NULL, hence COALESCE: one
        // workspace and no tags reads "w1=First | ".
        static constexpr char const* STATE_SQL
            = "SELECT COALESCE((SELECT group_concat(id || '=' || name, ',') FROM (SELECT * FROM workspaces ORDER BY id)), '') || ' | ' || "
              "COALESCE((SELECT group_concat(id || '=' || name, ',') FROM (SELECT * FROM tags ORDER BY id)), '')";

        RestartableService service;
    };

    TEST_F(CloudConverge, TwoInstallationsOfOneAccountAgreeWithinTwoRoundsAfterEditsOnBothSides)
    {
        auto laptop = signed_in();
        auto desktop = signed_in();
        laptop->exec("INSERT INTO workspaces (id, name) VALUES ('wa', 'Client A')");
        desktop->exec("INSERT INTO tags (id, user_id, name) VALUES ('tb', 'local', 'Urgent')");
        // The laptop goes first, so in the first pass it cannot yet see the tag that the desktop
        // has still to send. The desktop can take the workspace in that same pass; the laptop
        // needs the second.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(laptop->next_wakeup());
            ASSERT_TRUE(desktop->next_wakeup());
        }
        EXPECT_EQ(laptop->text(STATE_SQL), "wa=Client A | tb=Urgent");
        EXPECT_EQ(desktop->text(STATE_SQL), laptop->text(STATE_SQL));

        // Edits on both sides again, one of them to a record the other side made.
        laptop->exec("UPDATE tags SET name = 'Urgent!' WHERE id = 'tb'; INSERT INTO tags (id, user_id, name) VALUES ('ta', 'local', 'Later')");
        desktop->exec("UPDATE workspaces SET name = 'Client A Ltd' WHERE id = 'wa'");
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(laptop->next_wakeup());
            ASSERT_TRUE(desktop->next_wakeup());
        }
        EXPECT_EQ(laptop->text(STATE_SQL), "wa=Client A Ltd | ta=Later,tb=Urgent!");
        EXPECT_EQ(desktop->text(STATE_SQL), laptop->text(STATE_SQL));
        // Empty outboxes on both sides show that the edits went up and that records taken from the
        // other side were not left queued to be sent back.
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(laptop->events("force-signed-out") + desktop->events("force-signed-out"), 0u);
    }

    TEST_F(CloudConverge, EditsMadeWhileTheServiceIsDownGoUpOnceItIsBack)
    {
        auto laptop = signed_in();
        laptop->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'First')");
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");

        service.stop();
        laptop->exec("UPDATE workspaces SET name = 'First, renamed' WHERE id = 'w1'; INSERT INTO workspaces (id, name) VALUES ('w2', 'Second')");
        ASSERT_TRUE(laptop->next_wakeup());
        ASSERT_TRUE(laptop->next_wakeup());
        // One entry for the renamed w1 and one for the new w2: two failed rounds neither drop an
        // edit nor queue it twice.
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "2");
        EXPECT_TRUE(debug::debug_dump().find("sync: push failed — error sending request") != std::string::npos);

        // The service returns on its old port, so the running loop reaches it without any change
        // to its settings.
        service.start();
        ASSERT_TRUE(laptop->next_wakeup());
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(laptop->text(STATE_SQL), "w1=First, renamed,w2=Second | ");

        // A second install has made no edits of its own, so equal text here means that the service
        // holds both records.
        auto desktop = signed_in();
        ASSERT_TRUE(desktop->next_wakeup());
        EXPECT_EQ(desktop->text(STATE_SQL), laptop->text(STATE_SQL));
    }

} // namespace
} // namespace tovelin::testing
