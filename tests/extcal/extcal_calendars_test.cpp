/*
 * Drives the calendar commands of a linked workspace: listing what the account offers, binding one
 * calendar, and asking who held it before. Provider answers are scripted on the fake service, and
 * the results are read back from the command's answer, the settings, the entry rows and the log.
 * Binding is the step with side effects: it checks for another holder first, releases one that is
 * archived, clears out imports of the calendar being left and resets the pull state. The tests
 * rely on the fixture having W already bound to CALENDAR, so selecting the team calendar is a
 * change of binding.
 */
#include "extcal/extcal_cleanups.h"
#include "extcal_google_fixture.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    class ExtcalCalendars : public GoogleLinkFixture {
    public:
        // Folds each calendar into one string so that order and flags compare together: a star
        // marks the primary, (ro) a read-only one. Reading a flag with get<bool> throws if it is
        // not a boolean, so a wrongly typed field fails the test too.
        std::vector<std::string> names(json const& list)
        {
            std::vector<std::string> out;
            for (auto const& item : list)
                out.push_back(item["name"].get<std::string>() + (item["primary"].get<bool>() ? "*" : "") + (item["readOnly"].get<bool>() ? "(ro)" : ""));
            return out;
        }
        // The row id is the external id with row- in front, which is how extra_sql can address the
        // new row: it runs after the insert. external_calendar_id is left unset, which matters to
        // the re-binding test.
        void import(std::string const& id, std::string const& extra_sql = "")
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, created_by) "
                 "VALUES ('row-"
                + id + "', 'local', '" + W + "', 'event', 'Imported', 'google', '" + id + "', 'provider', 'acct-1')");
            if (!extra_sql.empty())
                exec(extra_sql);
        }
    };

    TEST_F(ExtcalCalendars, GoogleCalendarsComePrimaryFirstThenByName)
    {
        calendar_post("calendar", json { { "id", "alpha@group.example.com" }, { "summary", "alpha" }, { "accessRole", "writer" } });
        // A calendar whose access role is freeBusyReader is expected to come out read-only, while
        // the writer above is not.
        calendar_post("calendar", json { { "id", "beta@group.example.com" }, { "summary", "Beta" }, { "accessRole", "freeBusyReader" } });
        set(W, "account_email", "not-an-address");
        auto list = ok("extcal_list_calendars", json { { "workspaceId", W } });
        // After the primary, names sort by character code, not by alphabet: capitals come before
        // small letters, so Beta and Team holidays precede alpha.
        EXPECT_EQ(names(list), (std::vector<std::string> { "Work*", "Beta(ro)", "Team holidays(ro)", "alpha" }));
        EXPECT_EQ(list[0].dump(), R"({"id":"person@example.com","name":"Work","primary":true,"readOnly":false})");
        // The stored value was no address; it is replaced by the id of the primary calendar, which
        // for Google is the account's address.
        EXPECT_EQ(setting(W, "account_email"), "person@example.com");
        auto listed = service.requests_to("GET", "/calendar/v3/users/me/calendarList");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["headers"]["authorization"], "Bearer " + setting(W, "access_token"));
    }

    TEST_F(ExtcalCalendars, GraphCalendarsAndTheAccountAddress)
    {
        set(W, "provider", "ms");
        set(W, "access_token", "graph-token");
        set(W, "expires_at", "1900000000");
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".account_email'");
        // Three cases in one answer: c2 cannot be edited and becomes read-only, the item with an
        // empty id is dropped, and c1 has no name and is shown as (unnamed) but leads the list as
        // the default calendar.
        service.script("GET", "/v1.0/me/calendars", 200,
            json { { "value",
                json::array({ { { "id", "c2" }, { "name", "Shared" }, { "canEdit", false } }, { { "id", "" }, { "name", "No id" } },
                    { { "id", "c1" }, { "isDefaultCalendar", true }, { "canEdit", true } } }) } });
        // With mail null the address has to come from userPrincipalName.
        service.script("GET", "/v1.0/me", 200, json { { "mail", nullptr }, { "userPrincipalName", "upn@tenant.example" } });
        auto list = ok("extcal_list_calendars", json { { "workspaceId", W } });
        EXPECT_EQ(names(list), (std::vector<std::string> { "(unnamed)*", "Shared(ro)" }));
        EXPECT_EQ(setting(W, "account_email"), "upn@tenant.example");
        EXPECT_EQ(service.requests_to("GET", "/v1.0/me/calendars").at(0)["query"]["$top"], "100");
    }

    TEST_F(ExtcalCalendars, AListingThatFailsSaysWhyAndWritesNothing)
    {
        // Removing the address first makes a write by the failing call visible.
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".account_email'");
        service.script_text("GET", "/calendar/v3/users/me/calendarList", 403, R"({"error":"forbidden"})", 1);
        auto answer = call("extcal_list_calendars", json { { "workspaceId", W } });
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("403"), std::string::npos) << answer.text;
        EXPECT_EQ(setting(W, "account_email"), "<absent>");
        // Without a grant (and no token still fresh) there is nothing to list with.
        exec("DELETE FROM app_settings WHERE key IN ('extcal." + std::string(W) + ".refresh_token', 'extcal." + std::string(W) + ".access_token')");
        EXPECT_EQ(call("extcal_list_calendars", json { { "workspaceId", W } }).text, "Not connected — no refresh token for this workspace.");
    }

    TEST_F(ExtcalCalendars, BindingRefusesALiveHolderAndReleasesAStaleOne)
    {
        // X holds the team calendar and is connected: W may not take it.
        set(X, "status", "connected");
        set(X, "calendar_id", "team@group.example.com");
        auto refused = call("extcal_select_calendar", json { { "workspaceId", W }, { "calendarId", "team@group.example.com" }, { "calendarName", "Team holidays" } });
        EXPECT_FALSE(refused.ok);
        // The message names the holder by its workspace name, Other, not by its id.
        EXPECT_EQ(refused.text, "Team holidays is already connected to Other. A calendar can only be connected to one Workspace - its events already "
                                "show on your Global calendar. Disconnect it there first if you want it here instead.");
        // A refusal leaves the present binding as it was.
        EXPECT_EQ(setting(W, "calendar_id"), CALENDAR);

        // Once X is archived it lets the calendar go, its link settings and imports with it.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, created_by) "
             "VALUES ('x-import', 'local', '"
            + std::string(X) + "', 'event', 'Held', 'google', 'xe', 'provider', 'acct-1')");
        // Only archived_at changes; the status of X still says connected. Being archived therefore
        // outweighs the status, and the same request that was refused above now succeeds.
        exec("UPDATE workspaces SET archived_at = '2027-01-01' WHERE id = '" + std::string(X) + "'");
        ok("extcal_select_calendar", json { { "workspaceId", W }, { "calendarId", "team@group.example.com" }, { "calendarName", "Team holidays" } });
        // Counts whatever is stored under the prefix of X, so a single setting left behind, not
        // just the calendar id, fails the test.
        EXPECT_EQ(std::stoll(text("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'extcal." + std::string(X) + ".%'")), 0);
        EXPECT_EQ(count("id = 'x-import'"), 0);
        EXPECT_EQ(log_lines("extcal: Team holidays was held by the archived Workspace Other (" + std::string(X) + ") - link released, 1 imported").size(), 1u);
        EXPECT_EQ(setting(W, "calendar_id"), "team@group.example.com");
        EXPECT_EQ(setting(W, "status"), "connected");
        // The history is keyed by calendar and holds the workspace's name. Its prefix is
        // extcalhist rather than extcal, so releasing a link by its prefix does not touch it.
        EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcalhist.team@group.example.com'"), "Mine");
    }

    // An import is kept when it carries something the provider could not give back: a tag, a
    // planned date or another attendee. The entry called blocking lists only its own author as
    // attendee, which does not count, so it goes along with the plain one: 2 removed, 3 kept.
    TEST_F(ExtcalCalendars, ReBindingKeepsImportsCarryingDataAndStartsAFullPull)
    {
        import("plain");
        import("tagged", "INSERT INTO entry_tags (entry_id, tag_id) VALUES ('row-tagged', 't1')");
        import("planned", "UPDATE calendar_entries SET planned_date = '2027-01-20' WHERE id = 'row-planned'");
        import("blocking", "UPDATE calendar_entries SET attendees = json_array(created_by) WHERE id = 'row-blocking'");
        import("shared", R"(UPDATE calendar_entries SET attendees = '["someone-else"]' WHERE id = 'row-shared')");
        set(W, "sync_cursor", "st-9");
        set(W, "readonly", "Work");
        ok("extcal_select_calendar", json { { "workspaceId", W }, { "calendarId", "team@group.example.com" }, { "calendarName", "Team holidays" } });
        EXPECT_EQ(text("SELECT group_concat(external_id, ',') FROM (SELECT external_id FROM calendar_entries ORDER BY external_id)"), "planned,shared,tagged");
        // The rows were inserted without a calendar id. The one now found on them is that of the
        // calendar being left, which tells them apart from imports of the new one.
        EXPECT_EQ(text("SELECT group_concat(DISTINCT external_calendar_id) FROM calendar_entries"), CALENDAR);
        EXPECT_EQ(log_lines("extcal: " + std::string(W) + " re-bound to another calendar - 2 import(s) of the old one removed, 3 kept").size(), 1u);
        // A sync cursor is valid only for the calendar it was issued for, so keeping st-9 would
        // make the next pull of the new calendar ask with the wrong one.
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        EXPECT_EQ(setting(W, "readonly"), "<absent>");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");

        // The previous owner is named only to another workspace.
        EXPECT_EQ(ok("extcal_previous_owner", json { { "workspaceId", X }, { "calendarId", "team@group.example.com" } }), json("Mine"));
        // Having no previous owner is a successful answer of JSON null, not an error.
        EXPECT_EQ(ok("extcal_previous_owner", json { { "workspaceId", W }, { "calendarId", "team@group.example.com" } }), json(nullptr));
    }

    // The archived holder's id is itself a wildcard. Used unescaped in a pattern like the one
    // counted for X earlier, it would match the settings of any workspace, and releasing the
    // holder would delete the grants of X and W as well.
    TEST_F(ExtcalCalendars, AReleasedHolderIdIsMatchedLiterally)
    {
        // A synced workspace id with LIKE wildcards must not reach other workspaces' links.
        exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('%', 'Wild', '2027-01-01')");
        set("%", "calendar_id", "team@group.example.com");
        set(X, "provider", "google");
        set(X, "refresh_token", "x-grant");
        ok("extcal_select_calendar", json { { "workspaceId", W }, { "calendarId", "team@group.example.com" }, { "calendarName", "Team holidays" } });
        EXPECT_EQ(setting("%", "calendar_id"), "<absent>");
        EXPECT_EQ(setting(X, "refresh_token"), "x-grant");
        // W is the workspace being bound, so losing its own grant here would leave the new link
        // unable to renew its access.
        EXPECT_EQ(setting(W, "refresh_token"), refresh_token);
    }

} // namespace
} // namespace tovelin::testing
