/*
 * Starts the service program as a child process, registers, verifies and signs in one account over
 * HTTP, then checks what the crm_notify_action command delivers to it. SetUp depends on its order:
 * the program prints a line, its address is read from a file, the API variable points the app at
 * that address, and the login's token and identity id become the app's session. The test compares
 * the command's result with the notices the service itself recorded.
 */
#include "contacts_fixture.h"

#include "sync/child_process.h"
#include "sync/sync_api.h"
#include "support/build_paths.h"

#include <httplib.h>

#include <fstream>
#include <map>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* EMAIL = "deals@x.test";
    constexpr char const* PASSWORD = "a long enough password";

    // The stand-in service on a loopback port with one verified, signed-in account.
    class NoticeService : public ContactsFixture {
    protected:
        void SetUp() override
        {
            ContactsFixture::SetUp();
            process = std::make_unique<ChildProcess>(std::vector<std::string> { tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", folder.path().string(), "--test-mode" },
                std::map<std::string, std::string> {}, folder / "stderr.txt");
            // Waits up to 20 seconds for the program's first output line before opening the
            // address file; without an address none of the later requests could be made.
            auto line = process->read_line(std::chrono::seconds(20));
            std::ifstream in(folder / "address");
            std::getline(in, base);
            ASSERT_TRUE(line && !base.empty()) << "the stand-in did not start";
            ::setenv(sync::API_BASE_ENV, base.c_str(), 1);
            httplib::Client client(base);
            client.set_read_timeout(60);
            auto flow = Json::parse(client.Get("/self-service/registration/api")->body);
            Json registration { { "method", "password" }, { "password", PASSWORD }, { "traits", { { "email", EMAIL } } } };
            auto registered = client.Post(("/self-service/registration?flow=" + flow["id"].get<std::string>()).c_str(), registration.dump(),
                "application/json");
            ASSERT_TRUE(registered && registered->status == 200);
            auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
            std::ifstream codes(folder / "verification-codes.txt");
            std::string address, code, found;
            // The file holds pairs of address and code. The last pair for EMAIL wins, so an older
            // code for the same address is passed over.
            while (codes >> address >> code)
                found = address == EMAIL ? code : found;
            Json check { { "method", "code" }, { "code", found } };
            ASSERT_TRUE(client.Post(("/self-service/verification?flow=" + verification).c_str(), check.dump(), "application/json"));
            auto login = Json::parse(client.Get("/self-service/login/api")->body);
            Json credentials { { "method", "password" }, { "identifier", EMAIL }, { "password", PASSWORD } };
            auto answer = client.Post(("/self-service/login?flow=" + login["id"].get<std::string>()).c_str(), credentials.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
            auto reply = Json::parse(answer->body);
            ASSERT_TRUE(app->state<sync::SyncSession>().replace(
                sync::SessionData { reply.value("session_token", ""), reply["session"]["identity"].value("id", ""), EMAIL }));
        }
        void TearDown() override
        {
            ::unsetenv(sync::API_BASE_ENV);
            ContactsFixture::TearDown();
            // The process ends after the base fixture's TearDown, so the service is still there
            // while the app is taken down.
            process.reset();
        }

        // A request without an answer gives null JSON, whose size is 0, so the caller's size check
        // fails instead of a parse throwing.
        Json notices()
        {
            httplib::Client client(base);
            auto answer = client.Get("/__test/crm-notices");
            return answer ? Json::parse(answer->body)["notices"] : Json();
        }

        TempDir folder;
        std::unique_ptr<ChildProcess> process;
        std::string base;
    };

    TEST_F(NoticeService, SendsTheSixKeysAsGivenAndPassesOnARefusal)
    {
        auto sent = call("crm_notify_action", { { "email", " Pat@Partner.example " }, { "dealTitle", "Сайт для «Ромашки» 🌼" }, { "nextStep", " Call " } });
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_TRUE(sent->is_null());
        auto list = notices();
        ASSERT_EQ(list.size(), 1u) << list.dump();
        // Spaces, letter case, Cyrillic and the emoji arrive untouched, and the three keys left
        // out of the call arrive as null.
        EXPECT_EQ(list[0]["body"], (Json { { "email", " Pat@Partner.example " }, { "dealTitle", "Сайт для «Ромашки» 🌼" }, { "nextStep", " Call " },
                                       { "due", nullptr }, { "company", nullptr }, { "notes", nullptr } }));

        auto refused = call("crm_notify_action", { { "email", "nobody" }, { "dealTitle", "T" }, { "nextStep", "S" }, { "due", "2099-01-01" } });
        EXPECT_FALSE(refused);
        // Still the one notice of the first call: the refused one added nothing to the service's
        // list.
        EXPECT_EQ(notices().size(), 1u);
    }

} // namespace
} // namespace tovelin::testing
