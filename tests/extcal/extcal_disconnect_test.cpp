#include "extcal/extcal_tokens.h"
#include "extcal_google_fixture.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    using ExtcalDisconnect = GoogleLinkFixture;

    TEST_F(ExtcalDisconnect, RemovesTheLinkItsImportsAndItsQueuesButKeepsRowsMadeHere)
    {
        put_events(json::array({ timed("e1", "Imported", "2027-01-18T09:00:00Z", "2027-01-18T10:00:00Z") }));
        ASSERT_TRUE(pull());
        // external_origin decides a row's fate: this one was made here and only exported, so it
        // must outlive the link, while the pulled e1 goes.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin) "
             "VALUES ('exported', 'local', '"
            + std::string(W) + "', 'event', 'Made here', 'google', 'ex1', 'local')");
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin) VALUES ('google', 'gone', '" + std::string(W) + "', 'local')");
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, fields, queued_at) VALUES ('x', '" + std::string(W)
            + "', 'google', 'e1', 'title', 0)");
        set(X, "status", "connected");
        auto mark = event_mark();
        service.reset();

        ok("extcal_disconnect", json { { "workspaceId", W } });
        auto revoked = service.requests_to("POST", "/revoke");
        ASSERT_EQ(revoked.size(), 1u);
        // The refresh token has to be read before the settings are wiped, or nothing would be left
        // to revoke. It is sent URL-encoded in a form body.
        EXPECT_EQ(revoked[0]["body"], "token=" + extcal::urlenc(refresh_token));
        EXPECT_EQ(std::stoll(text("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'extcal." + std::string(W) + ".%'")), 0);
        EXPECT_EQ(setting(X, "status"), "connected");
        EXPECT_EQ(count("external_id = 'e1'"), 0);
        EXPECT_EQ(count("id = 'exported'"), 1);
        // Two counts joined as text: 00 means that both tables are empty.
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones") + text("SELECT COUNT(*) FROM extcal_writeback"), "00");
        // The applying flag must be back at 0 once the rows are deleted.
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");
        auto events = events_since(mark);
        EXPECT_NE(std::find(events.begin(), events.end(), "calendar-changed"), events.end());
        // The grant is really gone at the provider: a refresh with it is refused.
        set(W, "refresh_token", refresh_token);
        // The stored access token went with the settings, so this call must use the refresh token
        // put back above and meets the provider's own refusal.
        auto token = extcal::access_token(*app, W);
        ASSERT_FALSE(token);
        EXPECT_NE(token.error().find("invalid_grant"), std::string::npos);
    }

    TEST_F(ExtcalDisconnect, AnOutlookLinkIsNotRevokedAndAFailedRevocationStillDisconnects)
    {
        set(W, "provider", "ms");
        ok("extcal_disconnect", json { { "workspaceId", W } });
        EXPECT_TRUE(service.requests_to("POST", "/revoke").empty());
        EXPECT_EQ(setting(W, "refresh_token"), "<absent>");

        set(X, "provider", "google");
        set(X, "refresh_token", "x-grant");
        // Scripts one 503 for the next revoke. If local removal depended on its success, a service
        // that is down would keep the link in place.
        service.script_text("POST", "/revoke", 503, "down", 1);
        ok("extcal_disconnect", json { { "workspaceId", X } });
        EXPECT_EQ(setting(X, "refresh_token"), "<absent>");
    }

    TEST_F(ExtcalDisconnect, TheBellListsLiveLinksByName)
    {
        exec("INSERT INTO workspaces (id, name) VALUES ('w-a', 'alpha'), ('w-b', 'Beta'), ('w-g', 'gamma'), ('w-z', 'Zed')");
        exec("UPDATE workspaces SET archived_at = '2027-01-01' WHERE id = 'w-z'");
        set("w-g", "status", "needs_reauth");
        set("w-b", "status", "choose_calendar");
        set("w-a", "status", "connecting");
        set("w-a", "synced_at", "not a number");
        set("w-z", "status", "connected");
        set(X, "status", "disconnected");
        set("w-b", "status_at", "1800000000");
        auto answer = call("extcal_connections_all", json::object());
        ASSERT_TRUE(answer.ok) << answer.text;
        auto list = answer.json();
        std::vector<std::string> names;
        for (auto const& item : list)
            names.push_back(item["workspaceName"].get<std::string>());
        // Sorting ignores case; byte order would put Beta and Mine before alpha. The archived Zed
        // is left out, while links still connecting or waiting for a calendar choice are listed.
        EXPECT_EQ(names, (std::vector<std::string> { "alpha", "Beta", "gamma", "Mine" }));
        // Fields in the record's own order, as the front end's schema reads them.
        EXPECT_NE(answer.text.find(
            R"({"workspaceId":"w-b","workspaceName":"Beta","provider":null,"status":"choose_calendar","accountEmail":null,"calendarName":null,"syncedAt":null,"statusAt":1800000000})"),
            std::string::npos)
            << answer.text;
        // alpha sorts first, so this is w-a: a synced_at that is not a number becomes null and
        // does not fail the list.
        EXPECT_TRUE(list[0]["syncedAt"].is_null());
    }

} // namespace
} // namespace tovelin::testing
