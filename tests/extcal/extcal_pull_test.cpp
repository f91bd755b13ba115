#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "extcal/extcal_pull.h"
#include "extcal_google_fixture.h"
#include "support/lock_pause.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The fixture's clock reads 2027-01-15 08:00:00 UTC (a Friday); the events sit in the weeks
    // around it.
    class ExtcalPull : public GoogleLinkFixture {
    public:
        // One of each kind of item a round meets: a single event, a weekly series with a moved and
        // a cancelled occurrence, and a series Google cannot give as one rule (read through its
        // instances).
        void seed_calendar()
        {
            put_events(json::array({
                timed("single", "Dentist", "2027-01-19T14:00:00Z", "2027-01-19T15:00:00Z"),
                json { { "id", "weekly" }, { "summary", "Team sync" }, { "start", { { "dateTime", "2027-01-04T09:00:00Z" } } },
                    { "end", { { "dateTime", "2027-01-04T09:30:00Z" } } }, { "recurrence", json::array({ "RRULE:FREQ=WEEKLY;BYDAY=MO" }) } },
                json { { "id", "weekly_20270118T090000Z" }, { "recurringEventId", "weekly" }, { "summary", "Team sync (moved)" },
                    { "originalStartTime", { { "dateTime", "2027-01-18T09:00:00Z" } } }, { "start", { { "dateTime", "2027-01-18T10:00:00Z" } } },
                    { "end", { { "dateTime", "2027-01-18T10:30:00Z" } } } },
                json { { "id", "weekly_20270125T090000Z" }, { "recurringEventId", "weekly" }, { "status", "cancelled" },
                    { "originalStartTime", { { "dateTime", "2027-01-25T09:00:00Z" } } } },
                json { { "id", "odd" }, { "summary", "Odd series" }, { "start", { { "dateTime", "2027-01-20T12:00:00Z" } } },
                    { "end", { { "dateTime", "2027-01-20T13:00:00Z" } } },
                    { "recurrence", json::array({ "RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20270121T120000Z" }) },
                    { "instances",
                        json::array({ timed("odd_20270120T120000Z", "Odd series", "2027-01-20T12:00:00Z", "2027-01-20T13:00:00Z"),
                            timed("odd_20270122T120000Z", "Odd series", "2027-01-22T12:00:00Z", "2027-01-22T13:00:00Z") }) } },
            }));
        }

        std::int64_t imports() { return count("workspace_id = '" + std::string(W) + "' AND external_provider = 'google'"); }
        std::string title_of(std::string const& id) { return text("SELECT title FROM calendar_entries WHERE external_id = '" + id + "'"); }

        // The titles the calendar lists in [from, to), in its order.
        std::vector<std::string> listed(std::int64_t from, std::int64_t to, std::string const& from_day, std::string const& to_day)
        {
            auto answer = ok("list_entries",
                json { { "workspaceId", W }, { "startUnix", from }, { "endUnix", to }, { "startDate", from_day }, { "endDate", to_day } });
            std::vector<std::string> titles;
            for (auto const& row : answer)
                titles.push_back(row.value("title", "") + "@" + std::to_string(row.value("startUnix", std::int64_t { 0 })));
            return titles;
        }
    };

    TEST_F(ExtcalPull, AFullRoundImportsEveryKindOnceAndTheCalendarShowsTheWeek)
    {
        seed_calendar();
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_GT(*pulled, 0u);

        EXPECT_EQ(imports(), 4) << "single, weekly master and the two instances of the odd series";
        EXPECT_EQ(text("SELECT recurrence_rule FROM calendar_entries WHERE external_id = 'weekly'"), "FREQ=WEEKLY;BYDAY=MO");
        EXPECT_EQ(count("external_id = 'odd'"), 0) << "a series that is not one rule is stored as its instances";
        auto master = text("SELECT id FROM calendar_entries WHERE external_id = 'weekly'");
        EXPECT_EQ(text("SELECT group_concat(action || '@' || occurrence_unix, ',') FROM (SELECT * FROM calendar_overrides WHERE master_id = '" + master
                      + "' ORDER BY occurrence_unix)"),
            "modified@" + std::to_string(utc(2027, 1, 18, 9)) + ",cancelled@" + std::to_string(utc(2027, 1, 25, 9)));
        EXPECT_EQ(setting(W, "dupfix"), "1");
        EXPECT_TRUE(setting(W, "sync_cursor").starts_with("st-"));
        EXPECT_EQ(setting(W, "synced_at"), std::to_string(clock.wall_seconds()));

        // The request asked for the window from 90 days back, in Google's order.
        auto requests = event_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0]["target"].get<std::string>().ends_with("/events?maxResults=250&singleEvents=false&timeMin=2026-10-17T08%3A00%3A00%2B00%3A00"))
            << requests[0]["target"];
        auto instances = service.requests_to("GET", std::string("/calendar/v3/calendars/") + CALENDAR + "/events/odd/instances");
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0]["query"]["showDeleted"], "true");
        EXPECT_EQ(instances[0]["query"]["timeMax"], "2028-01-15T08:00:00+00:00");

        // The week of Monday 18 January: the moved occurrence at 10:00, the dentist, the odd
        // series on Wednesday and Friday; the weekly series expanded by the calendar itself.
        auto week = listed(utc(2027, 1, 18), utc(2027, 1, 25), "2027-01-18", "2027-01-24");
        EXPECT_EQ(week,
            (std::vector<std::string> { "Team sync (moved)@" + std::to_string(utc(2027, 1, 18, 10)), "Dentist@" + std::to_string(utc(2027, 1, 19, 14)),
                "Odd series@" + std::to_string(utc(2027, 1, 20, 12)), "Odd series@" + std::to_string(utc(2027, 1, 22, 12)) }));
        // The week after: the cancelled Monday is gone; the one after that is back.
        EXPECT_TRUE(listed(utc(2027, 1, 25), utc(2027, 2, 1), "2027-01-25", "2027-01-31").empty());
        EXPECT_EQ(listed(utc(2027, 2, 1), utc(2027, 2, 8), "2027-02-01", "2027-02-07"),
            (std::vector<std::string> { "Team sync@" + std::to_string(utc(2027, 2, 1, 9)) }));
    }

    TEST_F(ExtcalPull, TheNextRoundIsIncrementalAndAChangeAtTheProviderArrivesOnce)
    {
        seed_calendar();
        ASSERT_TRUE(pull());
        auto cursor = setting(W, "sync_cursor");
        auto before = imports();
        service.reset();

        put_events(json::array({ timed("single", "Dentist (moved)", "2027-01-19T16:00:00Z", "2027-01-19T17:00:00Z") }));
        calendar_post("cancel", json { { "id", "odd" } });
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        auto requests = event_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["query"]["syncToken"], cursor);
        EXPECT_FALSE(requests[0]["query"].contains("timeMin"));
        EXPECT_EQ(title_of("single"), "Dentist (moved)");
        EXPECT_EQ(text("SELECT start_unix FROM calendar_entries WHERE external_id = 'single'"), std::to_string(utc(2027, 1, 19, 16)));
        EXPECT_EQ(imports(), before) << "nothing duplicated; the cancelled master had no row of its own";
        EXPECT_NE(setting(W, "sync_cursor"), cursor);

        // A round with nothing new changes nothing and writes no summary line.
        debug::testing::reset();
        auto quiet = pull();
        ASSERT_TRUE(quiet);
        EXPECT_EQ(*quiet, 0u);
        EXPECT_TRUE(log_lines("extcal: pull " + std::string(W) + " —").empty());
    }

    TEST_F(ExtcalPull, ARefusedSyncTokenBecomesAFullPullAndARepeatedRefusalIsHeldBack)
    {
        seed_calendar();
        ASSERT_TRUE(pull());
        auto before = imports();

        // Round 1: the stored token is refused; the same round reads the whole window.
        calendar_post("refuse-sync-tokens", json::object());
        service.reset();
        auto first = pull();
        ASSERT_TRUE(first) << first.error();
        auto requests = event_requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(requests[0]["query"].contains("syncToken"));
        EXPECT_TRUE(requests[1]["query"].contains("timeMin"));
        EXPECT_EQ(imports(), before) << "the full pull finds the rows it already has";
        ASSERT_EQ(log_lines("extcal: pull " + std::string(W) + " sync token refused (410)").size(), 1u);
        EXPECT_NE(log_lines("extcal: pull " + std::string(W) + " sync token refused (410)")[0].find("Sync token is no longer valid"), std::string::npos);

        // Round 2: refused again: full pull, and the floor is armed for the loop.
        calendar_post("refuse-sync-tokens", json::object());
        ASSERT_TRUE(pull());
        clock.advance(std::chrono::seconds(60));

        // Round 3 within 300 s: refused once more, and held back without reading the window.
        calendar_post("refuse-sync-tokens", json::object());
        service.reset();
        auto third = pull();
        ASSERT_TRUE(third);
        EXPECT_EQ(*third, 0u);
        EXPECT_EQ(event_requests().size(), 1u) << "only the refused incremental request";
        EXPECT_FALSE(log_lines("extcal: pull " + std::string(W) + " held back").empty());
        EXPECT_NE(log_lines("extcal: pull " + std::string(W) + " held back")[0].find("CAL-410-LOOP"), std::string::npos);
        EXPECT_EQ(imports(), before);

        // After the floor's 300 s the full pull runs again.
        clock.advance(std::chrono::seconds(300));
        service.reset();
        ASSERT_TRUE(pull());
        EXPECT_EQ(event_requests().size(), 2u);
    }

    TEST_F(ExtcalPull, AFailedRoundWritesNothingAndLosesNothing)
    {
        seed_calendar();
        ASSERT_TRUE(pull());
        auto before = imports();
        auto cursor = setting(W, "sync_cursor");
        put_events(json::array({ timed("late", "Arrives later", "2027-01-21T09:00:00Z", "2027-01-21T10:00:00Z") }));
        auto path = std::string("/calendar/v3/calendars/") + CALENDAR + "/events";

        struct Case {
            char const* label;
            int status;
            std::string body;
            std::string status_after;
        };
        for (auto const& c : std::vector<Case> {
                 { "unauthorised", 401, R"({"error":{"code":401,"message":"Invalid Credentials"}})", "connected" },
                 { "rate limited", 429, R"({"error":{"code":429,"errors":[{"reason":"rateLimitExceeded"}]}})", "connected" },
                 { "quota, worded as a permission refusal", 403, R"({"error":{"status":"PERMISSION_DENIED","message":"Quota exceeded"}})", "connected" },
                 { "usage limit", 403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded","domain":"usageLimits"}]}})", "connected" },
                 { "server error", 500, "<html>oops</html>", "connected" },
                 { "not JSON", 200, "<html>not json</html>", "connected" },
                 { "permission withdrawn", 403, R"({"error":{"status":"PERMISSION_DENIED","message":"The caller does not have permission"}})",
                     "needs_reauth" },
             }) {
            set(W, "status", "connected");
            service.reset();
            service.script_text("GET", path, c.status, c.body, 1);
            auto pulled = pull();
            ASSERT_FALSE(pulled) << c.label;
            if (c.status != 200) {
                EXPECT_EQ(pulled.error(), "events HTTP " + std::to_string(c.status) + ": " + c.body) << c.label;
            }
            EXPECT_EQ(setting(W, "status"), c.status_after) << c.label;
            EXPECT_EQ(imports(), before) << c.label;
            EXPECT_EQ(count("external_id = 'late'"), 0) << c.label;
            EXPECT_EQ(setting(W, "sync_cursor"), cursor) << c.label;
        }
        // Once the provider answers again, the round brings what it missed, once.
        set(W, "status", "connected");
        service.reset();
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("external_id = 'late'"), 1);
        EXPECT_EQ(imports(), before + 1);
    }

    TEST_F(ExtcalPull, ASeriesWhoseInstancesCannotBeReadKeepsItsRowsAndTheCursor)
    {
        seed_calendar();
        auto instances = std::string("/calendar/v3/calendars/") + CALENDAR + "/events/odd/instances";
        service.script_text("GET", instances, 503, "busy", 1);
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("external_id LIKE 'odd%'"), 0);
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>") << "held for a retry";
        EXPECT_EQ(setting(W, "dupfix"), "<absent>");
        EXPECT_EQ(log_lines("extcal: google instances not read for odd - master kept").size(), 1u);
        EXPECT_EQ(count("external_id = 'single'"), 1) << "the rest of the round is written";

        // The floor holds the next full pull back for 300 s, then the series arrives.
        service.reset();
        ASSERT_TRUE(pull());
        EXPECT_TRUE(event_requests().empty());
        clock.advance(std::chrono::seconds(301));
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("external_id LIKE 'odd\\_%' ESCAPE '\\'"), 2);
        EXPECT_TRUE(setting(W, "sync_cursor").starts_with("st-"));
    }

    TEST_F(ExtcalPull, TokensAreRenewedWhenExpiredAndARevokedGrantStopsTheRound)
    {
        seed_calendar();
        set(W, "access_token", "stale");
        set(W, "expires_at", std::to_string(clock.wall_seconds() - 10));
        ASSERT_TRUE(pull());
        EXPECT_EQ(service.requests_to("POST", "/token").size(), 1u);
        EXPECT_NE(setting(W, "access_token"), "stale");
        auto before = imports();

        // An access token the provider no longer takes is answered 401 and ends the round.
        set(W, "access_token", "forged");
        set(W, "expires_at", std::to_string(clock.wall_seconds() + 3000));
        auto refused = pull();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("events HTTP 401: ")) << refused.error();
        EXPECT_EQ(imports(), before);

        // Revoked: the refresh is refused, the link needs reconnecting, the rows stay.
        set(W, "expires_at", "0");
        ASSERT_TRUE(service.admin().Post("/revoke", "token=" + extcal::urlenc(refresh_token), "application/x-www-form-urlencoded"));
        auto revoked = pull();
        ASSERT_FALSE(revoked);
        EXPECT_NE(revoked.error().find("invalid_grant"), std::string::npos);
        EXPECT_EQ(setting(W, "status"), "needs_reauth");
        EXPECT_EQ(imports(), before);
        // A link that needs reconnecting is not pulled.
        service.reset();
        auto idle = pull();
        ASSERT_TRUE(idle);
        EXPECT_EQ(*idle, 0u);
        EXPECT_TRUE(service.requests().empty());
    }

    TEST_F(ExtcalPull, OnlyAConnectedAndBoundLinkIsPulled)
    {
        for (auto const* status : { "choose_calendar", "connecting", "needs_reauth" }) {
            set(W, "status", status);
            auto pulled = pull();
            ASSERT_TRUE(pulled) << status;
            EXPECT_EQ(*pulled, 0u) << status;
        }
        set(W, "status", "connected");
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".calendar_id'");
        auto unbound = pull();
        ASSERT_FALSE(unbound);
        EXPECT_EQ(unbound.error(), "no calendar bound");
        EXPECT_TRUE(service.requests().empty());
    }

    TEST_F(ExtcalPull, TenThousandEventsArriveOverManyPagesWithoutDuplicates)
    {
        json events = json::array();
        for (int i = 0; i < 10'000; ++i) {
            auto day = 1 + i % 28;
            auto stamp = fmt::format("2027-02-{:02}T{:02}:{:02}:00Z", day, 8 + (i / 28) % 10, (i / 280) % 60);
            events.push_back(timed("bulk" + std::to_string(i), "Bulk " + std::to_string(i), stamp, stamp));
        }
        put_events(events);
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(*pulled, 10'000u);
        EXPECT_EQ(event_requests().size(), 40u) << "250 a page";
        EXPECT_EQ(imports(), 10'000);
        EXPECT_EQ(std::stoll(text("SELECT COUNT(DISTINCT external_id) FROM calendar_entries")), 10'000);
        // Read again in full after a refused token: still one row each.
        calendar_post("refuse-sync-tokens", json::object());
        auto again = pull();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, 0u) << "every copy was already current";
        EXPECT_EQ(imports(), 10'000);
    }

    // The item the test names stops a pull's apply inside its slice, holding the lock, until
    // another thread waits for the lock: the test then acts as a screen at a known point.
    using ApplyPause = LockPause;

    // A full pull of 349 events and a weekly series, the series' moved occurrence first in the
    // round's items; written a slice of APPLY_SLICE_ITEMS at a time (the fixture's clock stands
    // still, so no slice ends early).
    class SlicedPull : public ExtcalPull {
    protected:
        static constexpr int EVENTS = 349;

        void SetUp() override
        {
            ExtcalPull::SetUp();
            ASSERT_NO_FATAL_FAILURE(ApplyPause::arm(state().db));
            exec("CREATE TRIGGER pause AFTER INSERT ON calendar_entries WHEN NEW.external_id = 'e010' BEGIN SELECT test_pause(NEW.id); END;");
            auto items = json::array({ json { { "id", "weekly_20270118T090000Z" }, { "recurringEventId", "weekly" }, { "summary", "Team sync (moved)" },
                { "originalStartTime", { { "dateTime", "2027-01-18T09:00:00Z" } } }, { "start", { { "dateTime", "2027-01-18T10:00:00Z" } } },
                { "end", { { "dateTime", "2027-01-18T10:30:00Z" } } } } });
            for (int i = 0; i < EVENTS; ++i)
                items.push_back(timed(fmt::format("e{:03}", i), fmt::format("Event {}", i), fmt::format("2027-01-19T{:02}:{:02}:00Z", 8 + i / 60, i % 60),
                    fmt::format("2027-01-19T{:02}:{:02}:30Z", 8 + i / 60, i % 60)));
            items.push_back(json { { "id", "weekly" }, { "summary", "Team sync" }, { "start", { { "dateTime", "2027-01-04T09:00:00Z" } } },
                { "end", { { "dateTime", "2027-01-04T09:30:00Z" } } }, { "recurrence", json::array({ "RRULE:FREQ=WEEKLY;BYDAY=MO" }) } });
            put_events(items);
        }
        void TearDown() override
        {
            ExtcalPull::TearDown();
            ApplyPause::db = nullptr;
        }

        // Runs the pull on a worker, as the sync loop does, and waits (with a deadline) for it to
        // reach the pausing item.
        std::thread start_pull(std::atomic<bool>& finished, Result<std::uint64_t>& pulled)
        {
            std::thread worker([&] {
                pulled = pull();
                finished = true;
            });
            EXPECT_TRUE(shell.run_until([] { return ApplyPause::reached.load(); }, std::chrono::seconds(10)));
            return worker;
        }
    };

    TEST_F(SlicedPull, TheCalendarIsReadBetweenSlicesAndTheWholePullLands)
    {
        std::atomic<bool> finished { false };
        Result<std::uint64_t> pulled = fail("not run");
        auto worker = start_pull(finished, pulled);
        // The week's read while the first slice holds the lock: it waits for that slice alone.
        auto during = listed(utc(2027, 1, 18), utc(2027, 1, 25), "2027-01-18", "2027-01-24");
        EXPECT_TRUE(shell.run_until([&] { return finished.load(); }, std::chrono::seconds(20)));
        worker.join();
        EXPECT_EQ(during.size(), extcal::APPLY_SLICE_ITEMS);
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(imports(), EVENTS + 1);
        // The occurrence came first in the round but was written after its series.
        auto week = listed(utc(2027, 1, 18), utc(2027, 1, 25), "2027-01-18", "2027-01-24");
        EXPECT_EQ(week.size(), static_cast<std::size_t>(EVENTS + 1));
        EXPECT_NE(std::ranges::find(week, "Team sync (moved)@" + std::to_string(utc(2027, 1, 18, 10))), week.end());
    }

    TEST_F(SlicedPull, ADisconnectBetweenSlicesStopsTheRestOfThePull)
    {
        std::atomic<bool> finished { false };
        Result<std::uint64_t> pulled = fail("not run");
        auto worker = start_pull(finished, pulled);
        // Waits for the first slice, then unlinks before the next one.
        set(W, "status", "disconnected");
        EXPECT_TRUE(shell.run_until([&] { return finished.load(); }, std::chrono::seconds(20)));
        worker.join();
        EXPECT_FALSE(pulled);
        EXPECT_EQ(imports(), static_cast<std::int64_t>(extcal::APPLY_SLICE_ITEMS));
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
    }

} // namespace
} // namespace tovelin::testing
