/*
 * Tests changing or deleting a whole Outlook series from one of its dates. Two plain tests cover
 * the arithmetic that moves the master's start and end, and the check for guests. The others pull
 * a series with two dates from a fake service, run the extcal_series_change or
 * extcal_series_delete command on the local id of one date, and then compare the requests sent,
 * the local rows and the log. A refusal, whether by a local check or by the service, must leave
 * the local rows as they were.
 */
#include "extcal/extcal_series.h"

#include "extcal_ms_fixture.h"

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;

    // The master is shifted by new_start minus the date's old start, applied to the master's wall
    // time, and its new length is new_end minus new_start. The result is a pair of start and end
    // objects, or a message when the move is refused.
    TEST(ExtcalSeriesShift, TheMasterMovesByTheDatesMoveInItsOwnZone)
    {
        // 2027-01-20T10:00Z = 1,800,000,000 (2027-01-15T08:00Z) + 5 days + 2 hours = 1,800,439,200.
        std::int64_t ten = 1'800'439'200;
        struct Case {
            char const* what;
            json master;
            std::int64_t new_start, new_end;
            std::string start, end, zone; // expected wall times, or the message in `start`
        };
        json berlin { { "start", { { "dateTime", "2027-01-18T10:00:00.0000000" }, { "timeZone", "Europe/Berlin" } } }, { "isAllDay", false } };
        // An end before the start gives length zero, so both read 11:00. A master without a zone
        // counts as UTC: 1 March 08:00 less 86,400 s is 28 February 08:00, and 600 s later is
        // 08:10. In Berlin 02:30 does not exist on 2025-03-30, when clocks jump from 02:00 to
        // 03:00, and occurs twice on 2025-10-26, so neither names one instant and both are
        // refused.
        for (auto const& [what, master, new_start, new_end, start, end, zone] : std::vector<Case> {
                 // 10:00 -> 11:30 ending 12:00: +90 minutes, 30 minutes long.
                 { "ninety minutes later", berlin, ten + 5400, ten + 7200, "2027-01-18T11:30:00", "2027-01-18T12:00:00", "Europe/Berlin" },
                 { "end before start", berlin, ten + 3600, ten, "2027-01-18T11:00:00", "2027-01-18T11:00:00", "Europe/Berlin" },
                 { "a day back, no zone named", json { { "start", { { "dateTime", "2027-03-01T08:00:00" } } } }, ten - 86'400, ten - 86'400 + 600,
                     "2027-02-28T08:00:00", "2027-02-28T08:10:00", "UTC" },
                 { "all day", json { { "start", berlin["start"] }, { "isAllDay", true } }, ten, ten + 60,
                     "An all-day series cannot be given a time from here. Change it in Outlook.", "", "" },
                 { "unknown zone", json { { "start", { { "dateTime", "2027-01-18T10:00:00" }, { "timeZone", "Pacific Standard Time" } } } }, ten, ten + 60,
                     "This series keeps its time in a zone Tovelin cannot convert (Pacific Standard Time). Change its time in Outlook.", "", "" },
                 { "no start", json { { "start", { { "timeZone", "UTC" } } } }, ten, ten + 60, "The series has no start in Outlook.", "", "" },
                 { "skipped hour", json { { "start", { { "dateTime", "2025-03-30T02:30:00.0000000" }, { "timeZone", "Europe/Berlin" } } } }, ten, ten + 60,
                     "The series start is not a valid time in its zone.", "", "" },
                 { "repeated hour", json { { "start", { { "dateTime", "2025-10-26T02:30:00" }, { "timeZone", "Europe/Berlin" } } } }, ten, ten + 60,
                     "The series start is not a valid time in its zone.", "", "" },
             }) {
            auto shifted = extcal::series_shifted(master, ten, new_start, new_end);
            // An empty zone marks a case that expects a refusal, with the message held in start.
            if (zone.empty()) {
                ASSERT_TRUE(std::holds_alternative<std::string>(shifted)) << what;
                EXPECT_EQ(std::get<std::string>(shifted), start) << what;
                continue;
            }
            // The extra parentheses keep the comma in the template arguments from splitting the
            // macro's argument. The text after << is evaluated on failure alone, so std::get does
            // not throw when the pair is there.
            ASSERT_TRUE((std::holds_alternative<std::pair<json, json>>(shifted))) << what << ": " << std::get<std::string>(shifted);
            auto const& [got_start, got_end] = std::get<std::pair<json, json>>(shifted);
            EXPECT_EQ(got_start, (json { { "dateTime", start }, { "timeZone", zone } })) << what;
            EXPECT_EQ(got_end, (json { { "dateTime", end }, { "timeZone", zone } })) << what;
        }
    }

    TEST(ExtcalSeriesGuests, OnlyOtherPeopleCount)
    {
        struct Case {
            std::optional<std::string> emails;
            bool guests;
        };
        // Lists with "(series)" need the j delimiter, because the characters )" inside them would
        // end a plain raw string.
        for (auto const& [emails, guests] : std::vector<Case> {
                 { std::nullopt, false },
                 { R"([" Me@X.test "])", false },
                 { R"j(["(series)"])j", false },
                 { R"j(["me@x.test","(series)",""])j", false },
                 { R"(["me@x.test","other@x.test"])", true },
                 { "not json", false },
             }) {
            EXPECT_EQ(extcal::series_has_guests(emails, "me@x.test"), guests) << emails.value_or("<none>");
        }
    }

    class ExtcalSeries : public MsLinkFixture {
    public:
        void SetUp() override
        {
            MsLinkFixture::SetUp();
            auto standup = master("S", "Standup", 20);
            // With the master in UTC, the wall times in a PATCH can be read straight from the Unix
            // times passed in.
            standup["start"]["timeZone"] = "UTC";
            put_events(json::array({ standup, occurrence("o1", "S", 20), occurrence("o2", "S", 21) }));
            ASSERT_TRUE(pull());
            // The commands take the local row id, not Outlook's o1, so it is looked up after the
            // pull has created the row.
            entry = text("SELECT id FROM calendar_entries WHERE external_id = 'o1'");
            // Forgets the requests of the pull above, so a test counts just the ones its own
            // command causes. The events put into the service stay.
            service.reset();
            debug::testing::reset();
        }
        // The inner query sorts by external_id so that the joined titles come in a fixed order:
        // o1, o2, then x3 where a test adds it.
        std::string titles() { return text("SELECT group_concat(title, '|') FROM (SELECT title FROM calendar_entries WHERE prov_series = 'S' ORDER BY external_id)"); }
        // The path names the master S and not a single date, which is what makes the change apply
        // to the series.
        std::vector<json> patches() { return service.requests_to("PATCH", "/v1.0/me/calendars/cal1/events/S"); }
        std::string entry;
    };

    TEST_F(ExtcalSeries, ATrimmedTitleGoesToOutlookThenToEveryDateHere)
    {
        // Taken before the command, so that events_since returns what came after this point.
        auto mark = event_mark();
        // The no-break space at the end is trimmed like the plain ones. The body checked below
        // holds the subject alone, since fields that were not passed are not sent.
        EXPECT_EQ(ok("extcal_series_change", json { { "entryId", entry }, { "title", "  Daily sync \u00a0" } }), nullptr);
        auto sent = patches();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["body"], R"({"subject":"Daily sync"})");
        EXPECT_EQ(titles(), "Daily sync|Daily sync");
        EXPECT_FALSE(log_lines(std::string("CAL-SERIES: PATCH series S of ") + W + " (subject) -> HTTP 200").empty());
        EXPECT_FALSE(delta_requests().empty()) << "a pull followed";
        auto events = events_since(mark);
        EXPECT_NE(std::ranges::find(events, "calendar-changed"), events.end());
        EXPECT_NE(std::ranges::find(events, "calendar-changed-" + std::string(W)), events.end());
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE sync_state = 'dirty'"), "0") << "nothing is queued to be sent back";
    }

    TEST_F(ExtcalSeries, ADateOutlookKeepsAsAnExceptionKeepsItsOwnTitleAfterARename)
    {
        auto moved = occurrence("x3", "S", 22);
        // The type and the subject of its own set x3 apart from o1 and o2, which follow the
        // master's title.
        moved["type"] = "exception";
        moved["subject"] = "Standup (board room)";
        put_events(json::array({ moved }));
        ASSERT_TRUE(pull());
        ASSERT_EQ(titles(), "Standup|Standup|Standup (board room)");
        struct Case {
            char const* name;
            bool round_running; // the pull the command runs is skipped; a later one mends
        };
        for (auto const& [name, round_running] : { Case { "pulled at once", false }, Case { "pulled later", true } }) {
            SCOPED_TRACE(name);
            // Each pass uses a new title, so the second cannot succeed on what the first left
            // behind.
            auto title = std::string(round_running ? "Team sync" : "Daily sync");
            // While this holds the workspace's gate, the command cannot start its own pull, yet it
            // must still report success.
            std::optional<std::unique_ptr<extcal::RoundGate>> held;
            if (round_running)
                held = extcal::of(*app).round_begin(W);
            EXPECT_EQ(ok("extcal_series_change", json { { "entryId", entry }, { "title", title } }), nullptr);
            // The gate has to go before the test pulls, or that pull would be turned away as well.
            // In the first pass there is nothing to release.
            held.reset();
            if (round_running) {
                ASSERT_TRUE(pull());
            }
            // Outlook renamed the master, and with it the dates that follow it; the exception kept its own.
            EXPECT_EQ(titles(), title + "|" + title + "|Standup (board room)");
            // A pull with nothing new leaves it so.
            ASSERT_TRUE(pull());
            EXPECT_EQ(titles(), title + "|" + title + "|Standup (board room)");
            // No msretitle setting may be left behind once the dates carry their right titles.
            EXPECT_EQ(setting(W, "msretitle"), "<absent>");
        }
    }

    // A blank or null title is no change, and a move needs both startUnix and endUnix, so one of
    // them alone is ignored. The command still succeeds.
    TEST_F(ExtcalSeries, NothingToChangeSendsNothing)
    {
        for (auto const& args : std::vector<json> {
                 { { "entryId", "" }, { "title", "   " } },
                 { { "entryId", "" }, { "startUnix", 1'800'439'200 } },
                 { { "entryId", "" }, { "endUnix", 1'800'439'200 }, { "title", nullptr } },
             }) {
            auto call_args = args;
            // Fills in the real id over the empty placeholder of the case.
            call_args["entryId"] = entry;
            EXPECT_EQ(ok("extcal_series_change", call_args), nullptr) << args.dump();
        }
        EXPECT_TRUE(patches().empty());
        // Without a complete move the master is not even read.
        EXPECT_TRUE(service.requests_to("GET", "/v1.0/me/calendars/cal1/events/S").empty());
        EXPECT_EQ(titles(), "Standup|Standup");
    }

    TEST_F(ExtcalSeries, EmptyNotesClearAndAMoveShiftsTheMaster)
    {
        // o1 starts 2027-01-20T09:00Z = 1,800,435,600; one hour later, half an hour long.
        std::int64_t start = 1'800'435'600 + 3600;
        // Unlike a blank title, empty notes are a real change: they are sent as an empty text body
        // and clear the notes here.
        EXPECT_EQ(ok("extcal_series_change", json { { "entryId", entry }, { "notes", "" }, { "startUnix", start }, { "endUnix", start + 1800 } }), nullptr);
        auto sent = patches();
        ASSERT_EQ(sent.size(), 1u);
        // Compared as parsed JSON, so the order of the keys does not matter. The master's 09:00
        // plus 3600 s gives 10:00, and the length of 1800 s puts the end at 10:30.
        EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
            (json { { "body", { { "contentType", "text" }, { "content", "" } } }, { "start", { { "dateTime", "2027-01-20T10:00:00" }, { "timeZone", "UTC" } } },
                { "end", { { "dateTime", "2027-01-20T10:30:00" }, { "timeZone", "UTC" } } } }));
        // A move reads the master first, because the new times are worked out from its own start
        // and zone.
        EXPECT_EQ(service.requests_to("GET", "/v1.0/me/calendars/cal1/events/S").at(0)["query"]["$select"], "start,end,isAllDay");
        EXPECT_FALSE(log_lines(std::string("CAL-SERIES: PATCH series S of ") + W + " (body,end,start) -> HTTP 200").empty());
        // Two empty notes joined by the default comma give ","; a null would show up as <null>.
        EXPECT_EQ(text("SELECT group_concat(COALESCE(notes, '<null>')) FROM calendar_entries WHERE prov_series = 'S'"), ",");
    }

    TEST_F(ExtcalSeries, RefusalsChangeNothingHere)
    {
        // Longer than the 200 characters of the service's answer that the message repeats.
        std::string long_body(500, 'x');
        service.script_text("PATCH", "/v1.0/me/calendars/cal1/events/S", 403, long_body, 1);
        auto refused = call("extcal_series_change", json { { "entryId", entry }, { "title", "New" } });
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "Outlook refused the change (HTTP 403). " + std::string(200, 'x'));
        // The local titles change after Outlook has accepted the PATCH, so a refusal leaves them
        // alone.
        EXPECT_EQ(titles(), "Standup|Standup");

        // A 410 counts as a refusal and keeps both dates, whereas a 404 is taken as done in the
        // delete test below.
        service.script_text("DELETE", "/v1.0/me/calendars/cal1/events/S", 410, "", 1);
        auto gone = call("extcal_series_delete", json { { "entryId", entry } });
        EXPECT_EQ(gone.text, "Outlook refused the delete (HTTP 410).");
        EXPECT_EQ(count("prov_series = 'S'"), 2);

        // An all-day series refuses a move before anything is sent, even with a title.
        put_events(json::array({ json { { "id", "S" }, { "isAllDay", true } } }));
        // Drops the refused PATCH recorded earlier in this test, so that the empty list at the end
        // speaks for this call. The all-day master just put in survives the reset.
        service.reset();
        // The title alone would be acceptable, but title and move go out together or not at all.
        auto all_day = call("extcal_series_change", json { { "entryId", entry }, { "title", "New" }, { "startUnix", 1'800'439'200 }, { "endUnix", 1'800'440'200 } });
        EXPECT_EQ(all_day.text, "An all-day series cannot be given a time from here. Change it in Outlook.");
        EXPECT_TRUE(patches().empty());
    }

    TEST_F(ExtcalSeries, ADeleteOutlookAgreesToRemovesTheDatesHere)
    {
        // The passes build on each other: the first deletes the series with 204, so the second
        // pull brings no dates and the next DELETE meets a series that is gone.
        for (int status : { 204, 404 }) {
            ASSERT_TRUE(pull());
            ASSERT_EQ(count("prov_series = 'S'"), status == 204 ? 2 : 0);
            if (status == 404) {
                // Outlook lost the series already; our dates come back from a stored copy.
                exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, prov_series, "
                     "is_organizer) VALUES ('left', 'local', '" + std::string(W) + "', 'event', 'Standup', 'ms', 'o9', 'provider', 'S', 1)");
                entry = "left";
            }
            // A 404 is success here, since the series no longer exists in Outlook and just the
            // local dates remain to be removed.
            EXPECT_EQ(ok("extcal_series_delete", json { { "entryId", entry } }), nullptr) << status;
            EXPECT_EQ(count("prov_series = 'S'"), 0) << status;
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0") << "no delete is queued for Outlook";
            EXPECT_FALSE(log_lines(fmt::format("CAL-SERIES: DELETE series S of {} -> HTTP {}", W, status)).empty()) << status;
        }
    }

    TEST_F(ExtcalSeries, OnlyAnOutlookSeriesOfTheUsersOwnIsChangedFromHere)
    {
        struct Case {
            std::string setup; // SQL run first
            std::string message;
        };
        // The values are spliced in as raw SQL, starting with workspace_id, so each caller
        // supplies its own quotes or NULL.
        auto row = [&](std::string const& values) {
            return "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, prov_series, external_origin, is_organizer, "
                   "attendee_emails, created_by) VALUES ('t', 'local', "
                + values + ")";
        };
        std::string w = "'" + std::string(W) + "'";
        for (auto const& [setup, message] : std::vector<Case> {
                 { "", "That entry no longer exists." },
                 { row("NULL, 'event', 't', 'ms', 'S', 'provider', 1, NULL, NULL"), "That entry is not in a Workspace." },
                 { row(w + ", 'event', 't', 'google', 'S', 'provider', 1, NULL, NULL"),
                     "Only a series in a connected Outlook calendar can be changed as a whole from here." },
                 { row(w + ", 'event', 't', NULL, 'S', 'local', 1, NULL, NULL"), "Only a series in a connected Outlook calendar can be changed as a whole from here." },
                 { row(w + ", 'event', 't', 'ms', NULL, 'provider', 1, NULL, NULL"),
                     "Tovelin does not yet know which Outlook series this date belongs to. Let the calendar sync once and try again." },
                 { row(w + ", 'event', 't', 'ms', 'S', 'provider', 1, '[\"Person@Outlook.example\",\"guest@x.test\"]', NULL"),
                     "This series has guests. Change the whole series in Outlook, so everyone is told." },
                 { row(w + ", 'event', 't', 'ms', 'S', 'provider', 0, '[\" PERSON@outlook.example \"]', NULL"), "This series is someone else's. Change it in Outlook." },
                 { row(w + ", 'event', 't', 'ms', 'S', 'provider', 1, NULL, 'acct-2'"),
                     "This date came in through a teammate's calendar. Change the series in Outlook." },
             }) {
            // The cases share the id t, so the row of the case before must go first. The case
            // without setup then finds no entry.
            exec("DELETE FROM calendar_entries WHERE id = 't'");
            if (!setup.empty())
                exec(setup);
            auto answer = call("extcal_series_delete", json { { "entryId", "t" } });
            EXPECT_FALSE(answer.ok) << setup;
            EXPECT_EQ(answer.text, message) << setup;
        }
        // An entry made here may be changed even when Outlook does not say whose it is; the link
        // must be connected to Outlook and bound.
        exec("DELETE FROM calendar_entries WHERE id = 't'");
        // A NULL is_organizer is accepted because the origin is local. The answer about the
        // connection shows that the checks on the row itself have passed.
        exec(row(w + ", 'event', 't', 'ms', 'S', 'local', NULL, NULL, 'acct-1'"));
        set(W, "status", "needs_reauth");
        EXPECT_EQ(call("extcal_series_delete", json { { "entryId", "t" } }).text, "The Outlook calendar is not connected on this computer.");
        set(W, "status", "connected");
        // The status is connected again, so the missing calendar_id is the one thing left to
        // refuse.
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".calendar_id'");
        EXPECT_EQ(call("extcal_series_delete", json { { "entryId", "t" } }).text, "No calendar is bound on this computer.");
        // None of the refusals above may have reached the service.
        EXPECT_TRUE(service.requests_to("DELETE", "/v1.0/me/calendars/cal1/events/S").empty());
    }

} // namespace
} // namespace tovelin::testing
