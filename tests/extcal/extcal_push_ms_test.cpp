/*
 * Runs the real push against a Graph test service and checks both ends of it: the requests the
 * service recorded and the state left in the calendar rows and settings. Tests put rows straight
 * into the database, push the workspace, then read back the sent bodies and the row's columns. The
 * request record builds up over a test, so the tests that look at a later push clear it first.
 * Refusals come either from the service's own calendar state or from scripted answers that are
 * used once.
 */
#include "extcal/extcal_push.h"
#include "extcal_ms_fixture.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The Outlook link of the pull tests, with the stand-in's Graph calendar written to by the push.
    class ExtcalPushOutlook : public MsLinkFixture {
    public:
        static constexpr char const* EVENTS = "/v1.0/me/calendars/cal1/events";

        Result<std::uint64_t> push() { return extcal::push_workspace(*app, W); }

        // The extra columns and values are pasted in after fixed ones, so each string must begin
        // with a comma and the two must list their items in the same order. Title and id go into
        // the SQL unescaped and must not contain a single quote. Every entry runs for 1800
        // seconds, 08:00 to 08:30 UTC.
        void own(std::string const& id, std::string const& title, std::string const& columns = "", std::string const& values = "")
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, created_by, start_unix, end_unix" + columns + ") VALUES ('" + id
                + "', 'acct-1', '" + std::string(W) + "', 'event', '" + title + "', 'acct-1', 1800000000, 1800001800" + values + ")");
        }

        // A NULL column comes back as the text NULL, so a test can tell an unset value from a
        // stored empty one.
        std::string entry(std::string const& id, std::string const& column)
        {
            return text("SELECT COALESCE(" + column + ", 'NULL') FROM calendar_entries WHERE id = '" + id + "'");
        }

        // Parses every recorded body, so it suits only requests that carry JSON. The default path
        // is the collection, where creates go; a request for one event needs its own path.
        std::vector<json> sent(std::string const& method, std::string const& path = EVENTS)
        {
            std::vector<json> bodies;
            for (auto const& request : service.requests_to(method, path))
                bodies.push_back(json::parse(request["body"].get<std::string>()));
            return bodies;
        }
    };

    TEST_F(ExtcalPushOutlook, EntriesMadeHereAreCreatedInTheGraphShape)
    {
        // 1800000000 is 2027-01-15T08:00:00Z.
        own("plain", "Dentist");
        own("away", "Holiday", ", away", ", 1");
        // Needs both the rule and the project to be held back: a rule without a project is sent as
        // a series, as the Standup test shows.
        own("board", "Weekly board review", ", recurrence_rule, project_id", ", 'FREQ=WEEKLY', 'p1'");
        own("odd", "Odd rule", ", recurrence_rule", ", 'FREQ=SECONDLY'");
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        // Two of the four rows go out; board and odd are kept here without failing the round.
        EXPECT_EQ(*pushed, 2u);
        EXPECT_EQ(setting(W, "msseriesfix"), "1");
        auto posts = sent("POST");
        ASSERT_EQ(posts.size(), 2u);
        // The order in which the push sends its rows is not assumed, so the bodies are told apart
        // by subject.
        auto plain = posts[0]["subject"] == "Dentist" ? posts[0] : posts[1];
        auto away = posts[0]["subject"] == "Dentist" ? posts[1] : posts[0];
        // Compares the whole body, so an extra field on a plain entry, such as showAs or
        // recurrence, fails the test too.
        EXPECT_EQ(plain, (json { { "subject", "Dentist" }, { "start", { { "dateTime", "2027-01-15T08:00:00" }, { "timeZone", "UTC" } } },
                             { "end", { { "dateTime", "2027-01-15T08:30:00" }, { "timeZone", "UTC" } } }, { "isAllDay", false } }));
        EXPECT_EQ(away["showAs"], "oof");
        EXPECT_EQ(entry("plain", "sync_state") + "|" + entry("plain", "external_provider") + "|" + entry("plain", "external_calendar_id"), "synced|ms|cal1");
        EXPECT_NE(entry("plain", "etag"), "NULL");
        EXPECT_EQ(entry("board", "sync_state"), "local_only");
        EXPECT_EQ(log_lines("extcal: \"Weekly board review\" stays in Tovelin - a repeating board task is not sent to Outlook").size(), 1u);
        EXPECT_EQ(entry("odd", "sync_state"), "local_only");
        EXPECT_EQ(log_lines("extcal: \"Odd rule\" stays in Tovelin - its repeat rule has no Outlook equivalent").size(), 1u);
    }

    TEST_F(ExtcalPushOutlook, ARepeatingEntryBecomesASeriesUnlessItsCopyIsAnOccurrence)
    {
        own("weekly", "Standup", ", recurrence_rule, tz", ", 'FREQ=WEEKLY;BYDAY=FR', 'UTC'");
        ASSERT_EQ(*push(), 1u);
        auto posts = sent("POST");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0]["recurrence"]["pattern"]["type"], "weekly");
        // The id Outlook gave the series; the occurrence below reuses it, so that the row's copy
        // changes kind under the same id.
        auto series = entry("weekly", "external_id");
        EXPECT_EQ(log_lines("extcal: \"Standup\" made a repeating series in Outlook").size(), 1u);
        EXPECT_NE(setting(W, "msseries").find(series), std::string::npos);

        // Outlook turned the copy into one occurrence: an edit here is not sent and stays here.
        put_events(json::array({ occurrence(series, "someMaster", 15) }));
        exec("UPDATE calendar_entries SET title = 'Standup (new room)' WHERE id = 'weekly'");
        service.reset();
        // The round must succeed even though its one edited row cannot be sent.
        ASSERT_TRUE(push());
        EXPECT_TRUE(service.requests_to("PATCH", std::string(EVENTS) + "/" + series).empty());
        EXPECT_EQ(entry("weekly", "sync_state"), "local_only");
        EXPECT_EQ(log_lines("extcal: \"Standup (new room)\" stays in Tovelin - its Outlook copy is one occurrence of a series and cannot repeat by itself").size(), 1u);
    }

    TEST_F(ExtcalPushOutlook, AConsentedChangeGoesWithoutAQueryAndWithTheVersion)
    {
        put_events(json::array({ titled("o1", "Planning", 20) }));
        ASSERT_TRUE(pull());
        auto entry_id = text("SELECT id FROM calendar_entries WHERE external_id = 'o1'");
        // Midnight to midnight UTC, 20 to 21 January: exactly 86400 seconds, as an all-day entry
        // of one day.
        exec("UPDATE calendar_entries SET all_day = 1, start_unix = 1800403200, end_unix = 1800489600 WHERE id = '" + entry_id + "'");
        // The entry came from a pull, so its change is queued explicitly. Only all_day is named
        // although both times changed as well, which is what the body checks below rely on.
        ASSERT_EQ(call("extcal_writeback_queue", { { "entryId", entry_id }, { "action", "update" }, { "fields", { "all_day" } }, { "base", nullptr } }).text,
            "true");
        // Read before the push, because a push can store a new version and If-Match must carry the
        // one held until then.
        auto etag = entry(entry_id, "etag");
        service.reset();
        ASSERT_EQ(*push(), 1u);
        auto patches = service.requests_to("PATCH", std::string(EVENTS) + "/o1");
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0]["target"].get<std::string>().find('?'), std::string::npos);
        EXPECT_EQ(patches[0]["headers"]["if-match"], etag);
        // The all-day flag alone carries the whole time group.
        auto body = json::parse(patches[0]["body"].get<std::string>());
        EXPECT_EQ(body["isAllDay"], true);
        EXPECT_TRUE(body.contains("start") && body.contains("end"));
        EXPECT_FALSE(body.contains("subject"));
    }

    TEST_F(ExtcalPushOutlook, AnExportIsDeletedHereOnlyWhenOutlookConfirmsItGone)
    {
        struct Case {
            char const* name;
            json batch; // the $batch answer for the one id, forms "c" and "m"
            char const* after; // the row's sync_state, or "<gone>"
        };
        Case const cases[] = {
            { "moved to another calendar of the mailbox", { { "responses", { { { "id", "0c" }, { "status", 404 } }, { { "id", "0m" }, { "status", 200 } } } } },
                "synced" },
            { "no answer for the mailbox form", { { "responses", { { { "id", "0c" }, { "status", 404 } }, { { "id", "0m" }, { "status", 500 } } } } },
                "dirty" },
            { "gone everywhere", { { "responses", { { { "id", "0c" }, { "status", 404 } }, { { "id", "0m" }, { "status", 410 } } } } }, "<gone>" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // Each case reuses the id e1, so the tables are emptied first. The applying flag is
            // set only around these deletes and is back at 0 before the new entry is made.
            exec("UPDATE extcal_ctl SET applying = 1; DELETE FROM calendar_entries; DELETE FROM entry_tags; DELETE FROM calendar_overrides; "
                 "UPDATE extcal_ctl SET applying = 0");
            own("e1", "Dentist");
            ASSERT_EQ(*push(), 1u);
            auto external = entry("e1", "external_id");
            exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('e1', 't1')");
            exec("UPDATE calendar_entries SET title = 'Dentist (moved)' WHERE id = 'e1'");
            // The edit meets a 404 once, which alone does not prove the event is gone; the batch
            // answer scripted next decides. With 404 and 200 the row stays, with 404 and 500 it
            // stays dirty, and with 404 and 410 it is deleted.
            service.script("PATCH", std::string(EVENTS) + "/" + external, 404, { { "error", { { "code", "ErrorItemNotFound" } } } }, 1);
            service.script("POST", "/v1.0/$batch", 200, each.batch, 1);
            ASSERT_TRUE(push());
            // The subquery yields NULL when the row no longer exists, which becomes the marker the
            // cases expect.
            EXPECT_EQ(text("SELECT COALESCE((SELECT sync_state FROM calendar_entries WHERE id = 'e1'), '<gone>')"), each.after);
            bool gone = std::string(each.after) == "<gone>";
            // Tags must go with a deleted row and survive in the other two cases.
            EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags"), gone ? "0" : "1");
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
        }
    }

    TEST_F(ExtcalPushOutlook, AReadOnlyCalendarIsRecordedFromTheCreateRefusal)
    {
        // The link is pointed at a calendar that refuses edits, so the refusal comes from the
        // create itself.
        graph_post("calendar", { { "calendarId", "shared" }, { "name", "Shared" }, { "canEdit", false } });
        set(W, "calendar_id", "shared");
        set(W, "calendar_name", "Shared");
        own("e1", "One");
        // A refused create counts as nothing pushed, not as a failed round.
        ASSERT_EQ(*push(), 0u);
        // The setting holds the calendar's name rather than a flag.
        EXPECT_EQ(setting(W, "readonly"), "Shared");
        EXPECT_EQ(entry("e1", "sync_state"), "dirty");
        EXPECT_EQ(log_lines(std::string("extcal: ") + W + " - Outlook says \"Shared\" is read-only").size(), 1u);
    }

} // namespace
} // namespace tovelin::testing
