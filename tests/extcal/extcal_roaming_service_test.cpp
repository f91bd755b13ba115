#include "sync/sync_fixture.h"

#include <gmock/gmock.h>
#include <httplib.h>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    constexpr char const* PASSWORD = "a long enough password";

    // Two accounts of one team workspace at the stand-in, each with a session of its own.
    class RoamingAtTheService : public ::testing::Test {
    protected:
        void SetUp() override
        {
            for (auto const* email : { "owner@example.test", "member@example.test" })
                service.create_verified_account(email, PASSWORD);
            // Without the memberships the shared calendar entry would not show that workspace
            // records do cross between accounts.
            member_of("owner@example.test", "owner");
            member_of("member@example.test", "member");
            owner = session("owner@example.test");
            member = session("member@example.test");
        }

        void member_of(std::string const& email, std::string const& role)
        {
            json body { { "email", email }, { "memberships", { { { "workspaceId", "ws-team" }, { "role", role }, { "permissions", nullptr } } } } };
            auto answer = service.admin().Post("/__test/memberships", body.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
        }
        std::string session(std::string const& email)
        {
            // Fetches a login flow, then posts the password against its id. A refused login is
            // recorded and the token comes back empty, as ASSERT cannot be used in a method that
            // returns a value.
            auto client = service.admin();
            auto flow = json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
            auto login = client.Post(("/self-service/login?flow=" + flow).c_str(),
                json { { "method", "password" }, { "identifier", email }, { "password", PASSWORD } }.dump(), "application/json");
            EXPECT_TRUE(login && login->status == 200);
            return login ? json::parse(login->body).value("session_token", "") : "";
        }

        // Sends the changes in one request under the given session, so the service knows the
        // account from the token and not from the records.
        json push(std::string const& token, json changes)
        {
            auto client = service.admin();
            auto answer = client.Post("/v1/sync/push", httplib::Headers { { "X-Session-Token", token } }, json { { "changes", std::move(changes) } }.dump(),
                "application/json");
            EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no reply");
            return answer ? json::parse(answer->body) : json();
        }
        // "collection id" of every record the account is served.
        std::vector<std::string> pulled(std::string const& token)
        {
            // Since 0 asks for the whole history, deletions included, which are marked in the
            // text. The order is the server's and the test relies on it.
            auto client = service.admin();
            auto answer = client.Get("/v1/sync/pull?since=0&limit=1000", httplib::Headers { { "X-Session-Token", token } });
            EXPECT_TRUE(answer && answer->status == 200);
            std::vector<std::string> out;
            if (!answer)
                return out;
            auto page = json::parse(answer->body);
            for (auto const& change : page["changes"])
                out.push_back(change["collection"].get<std::string>() + " " + change["id"].get<std::string>() + (change["deleted"].get<bool>() ? " deleted" : ""));
            return out;
        }
        static json change(std::string const& collection, std::string const& id, json workspace, json payload)
        {
            // A null payload makes the change a deletion. Braced lists are evaluated left to
            // right, so is_null() looks at the payload before the next member moves it away.
            return json { { "collection", collection }, { "id", id }, { "workspaceId", std::move(workspace) }, { "deleted", payload.is_null() },
                { "payload", std::move(payload) }, { "updatedAt", 1800000000000 } };
        }

        StandIn service;
        std::string owner;
        std::string member;
    };

    TEST_F(RoamingAtTheService, ASealedLinkIsServedOnlyToItsOwnAccountWhateverWorkspaceAPushNames)
    {
        // The same payload serves both link rows; they differ in the workspace the push names, the
        // team's for one and none for the other.
        json sealed { { "id", "extcal:ws-team" }, { "kind", "extcal" }, { "enc_blob", "c2VhbGVk" }, { "updated_at", 1800000000000 } };
        push(owner,
            json::array({ change("roaming_secrets", "extcal:ws-team", "ws-team", sealed), change("roaming_secrets", "extcal:own", nullptr, sealed),
                change("calendar_entries", "e1", "ws-team", { { "id", "e1" }, { "workspace_id", "ws-team" } }) }));
        // A member's device that sends a deletion of the "same" row touches only its own.
        push(member, json::array({ change("roaming_secrets", "extcal:ws-team", "ws-team", nullptr) }));

        // The owner's row is still live, so the member's deletion did not touch it.
        EXPECT_THAT(pulled(owner), ::testing::ElementsAre("roaming_secrets extcal:ws-team", "roaming_secrets extcal:own", "calendar_entries e1"));
        // The member gets the shared entry and the deletion it sent itself, but neither of the
        // owner's sealed rows.
        EXPECT_THAT(pulled(member), ::testing::ElementsAre("calendar_entries e1", "roaming_secrets extcal:ws-team deleted"));
    }

} // namespace
} // namespace tovelin::testing
