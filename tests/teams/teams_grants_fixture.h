#pragma once

#include "teams/teams_fixture.h"

#include "sync/cloud_members.h"
#include "sync/sync_session.h"

#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovelin::testing {

// Ana owns a workspace with a contact whose notes say "secret", a 999,900.00 deal and a client
// profile, all pushed; Ben is a second account, not invited yet.
class Grants : public ::testing::Test {
protected:
    using Json = nlohmann::json;
    static constexpr char const* PASSWORD = "a long enough password";

    // Both accounts must exist before the sign-ins, and the workspace before the rows that name
    // its id. ASSERT is used where a later line reads the result, since going on without it would
    // fail in a confusing place.
    void SetUp() override
    {
        debug::testing::reset();
        service.create_verified_account("ana@grants.test", PASSWORD);
        service.create_verified_account("ben@grants.test", PASSWORD);
        ana = std::make_unique<Person>(service);
        ben = std::make_unique<Person>(service);
        ana->sign_in("ana@grants.test", PASSWORD);
        ben->sign_in("ben@grants.test", PASSWORD);
        auto created = ana->call("create_workspace", { { "input", { { "name", "Client Ñandú" } } } });
        ASSERT_TRUE(created) << created.error();
        workspace = (*created)["id"].get<std::string>();
        auto contact = ana->call("contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Kay" }, { "notes", "secret" } } } });
        ASSERT_TRUE(contact) << contact.error();
        contact_id = (*contact)["id"].get<std::string>();
        // valueMinor counts hundredths, so 99990000 is 999,900.00 EUR. Tests search raw replies
        // for these digits.
        auto deal = ana->call("deal_save",
            { { "input", { { "workspaceId", workspace }, { "title", "Rebrand" }, { "stage", "proposal" }, { "valueMinor", 99990000 }, { "currency", "EUR" } } } });
        ASSERT_TRUE(deal) << deal.error();
        ASSERT_TRUE(ana->call("contacts_profile_set",
            { { "profile", { { "workspaceId", workspace }, { "address", "1 Calle Mayor" }, { "phone", "+34 600" }, { "notes", "Ana's notes" } } } }));
        ASSERT_TRUE(ana->call("sync_push"));
        // An empty outbox shows that the whole push was taken; a row left behind would later look
        // like something withheld from Ben.
        ASSERT_EQ(ana->cell("SELECT count(*) FROM sync_outbox"), "0");
        ana_id = *sync::current_account(ana->app->state<sync::SyncSession>());
        ben_id = *sync::current_account(ben->app->state<sync::SyncSession>());
    }
    void TearDown() override
    {
        ana.reset();
        ben.reset();
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }

    void invite_and_accept(std::string const& role, Json const& permissions = nullptr)
    {
        // The default permissions argument is sent as JSON null, which means no grants are spelled
        // out and the role's own defaults apply.
        auto invited = ana->call("team_invite", { { "workspaceId", workspace }, { "email", "ben@grants.test" }, { "role", role }, { "permissions", permissions } });
        ASSERT_TRUE(invited) << invited.error();
        auto mine = ben->call("team_my_invites");
        // Exactly one invitation may be waiting, because the next line accepts the first. An
        // ASSERT here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test as well.
        ASSERT_TRUE(mine && mine->size() == 1);
        auto accepted = ben->call("team_accept_invite", { { "id", (*mine)[0]["id"] } });
        ASSERT_TRUE(accepted) << accepted.error();
    }
    void set_access(std::string const& role, Json const& permissions)
    {
        // This changes the access held by the service. Tests that go on to use Ben's commands run
        // ben_member_round afterwards so that his device knows the new role and grants.
        auto changed = ana->call("team_update_access", { { "workspaceId", workspace }, { "accountId", ben_id }, { "role", role }, { "permissions", permissions } });
        ASSERT_TRUE(changed) << changed.error();
    }
    // One cycle's member steps on Ben's device: the role map and grants, the scrub, the grants' backfills.
    void ben_member_round()
    {
        auto token = sync::current_token(*ben->app);
        ASSERT_TRUE(token);
        ASSERT_TRUE(sync::run_member_block(*ben->app, *token, ben_id));
    }

    // Straight to the stand-in with Ben's own session token, as any program holding it could.
    httplib::Result ben_http(std::string const& method, std::string const& path, Json const& body = nullptr)
    {
        httplib::Client client(service.base());
        client.set_read_timeout(30);
        httplib::Headers headers { { "X-Session-Token", *sync::current_token(*ben->app) } };
        if (method == "GET")
            return client.Get(path, headers);
        return client.Post(path, headers, body.dump(), "application/json");
    }
    // Everything a full pull gives Ben of the workspace: collection -> payloads.
    std::map<std::string, std::vector<Json>> ben_pull()
    {
        // Reads one page of up to 1000 changes from the very start, which is ample for these
        // tests; no further page is requested.
        auto reply = ben_http("GET", "/v1/sync/pull?since=0&limit=1000&workspaceId=" + workspace);
        EXPECT_TRUE(reply && reply->status == 200);
        // Absent collections have no key, so tests check them with count. Indexing with [] would
        // insert an empty list and make a later count return 1.
        std::map<std::string, std::vector<Json>> out;
        if (!reply)
            return out;
        auto page = Json::parse(reply->body);
        for (auto const& change : page["changes"])
            out[change["collection"].get<std::string>()].push_back(change["payload"]);
        return out;
    }
    // What Ana holds of her workspace after a pull: the facts a member must not change.
    std::string ana_after_pull()
    {
        EXPECT_TRUE(ana->call("sync_pull"));
        // In SQL, joining NULL to a text gives NULL, so a deleted contact or a blanked phone loses
        // the whole text and fails the comparison just as a changed value does. The two counts at
        // the end catch role titles and categories that a member managed to add.
        return ana->cell("SELECT (SELECT name FROM workspaces WHERE id = '" + workspace + "') || ' | ' || "
                         "(SELECT group_concat(name || ':' || notes) FROM contacts WHERE workspace_id = '" + workspace + "') || ' | ' || "
                         "(SELECT group_concat(title || ':' || value_minor) FROM deals WHERE workspace_id = '" + workspace + "') || ' | ' || "
                         "(SELECT address || ':' || phone || ':' || notes FROM workspace_profile WHERE workspace_id = '" + workspace + "') || ' | ' || "
                         "(SELECT count(*) FROM member_roles) || ' | ' || "
                         "(SELECT count(*) FROM categories WHERE workspace_id = '" + workspace + "')");
    }
    std::string ana_as_pushed() { return "Client Ñandú | Kay:secret | Rebrand:99990000 | 1 Calle Mayor:+34 600:Ana's notes | 0 | 0"; }

    // Declared first and so destroyed last, after both people who talk to it.
    StandIn service;
    std::unique_ptr<Person> ana;
    std::unique_ptr<Person> ben;
    std::string workspace;
    std::string contact_id;
    std::string ana_id;
    std::string ben_id;
};

} // namespace tovelin::testing
