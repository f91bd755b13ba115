#include "calendar/calendar_people.h"
#include "calendar_fixture.h"
#include "sync/sync_api.h"
#include "sync/sync_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarInvites : public CalendarFixture { };

    TEST_F(CalendarInvites, ANewInvitationIsAlertedOnceListedAndDeclined)
    {
        sign_in("A");
        // The rows differ in one matching rule apiece. A is no attendee of 'longer' or 'wild', so
        // a substring or LIKE match on "AA" or "%" would be caught here; 'mine' was created by A
        // and raises no invitation; 'nostart' names "a" in lower case and still counts.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, created_by, attendees) VALUES "
             "('inv', 'local', 'w1', 'event', 'Review', 1800003600, 'B', '[\"A\",\"C\"]'), "
             "('mine', 'local', 'w1', 'event', 'Own', 1800003600, 'A', '[\"A\"]'), "
             "('longer', 'local', 'w1', 'event', 'Longer', 1800003600, 'B', '[\"AA\"]'), "
             "('wild', 'local', 'w1', 'event', 'Wild', 1800003600, 'B', '[\"%\"]'), "
             "('nostart', 'local', NULL, 'event', 'Later', NULL, 'B', '[\"a\"]')");
        exec("INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', 'w1', 'Launch')");
        // An assigned task needs no answer: its acknowledgement goes straight to accepted, while
        // the events wait at seen.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, project_id, type, title, created_by, attendees) VALUES "
             "('task', 'local', 'w1', 'p1', 'task', 'Ship', 'B', '[\"A\"]')");
        auto mark = event_mark();
        calendar::scan_new_invites(*app);
        // One scan announces once, however many invitations it found.
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-invites-changed" }));
        EXPECT_EQ(rows("SELECT entry_id, status FROM calendar_invite_acks ORDER BY entry_id"),
            (std::vector<std::string> { "inv|seen", "nostart|seen", "task|accepted" }));
        std::vector<std::string> seen;
        for (auto const& n : shell.notifications())
            seen.push_back(n.title + ": " + n.body);
        // Sorted because the order in which notifications are raised is not part of the check.
        std::ranges::sort(seen);
        // 1800003600 is 09:00 UTC on 15 January 2027, shown as 10:00 local time. The entry without
        // a start drops the date part altogether.
        EXPECT_EQ(seen, (std::vector<std::string> { "Added to your calendar: Later - open the calendar to accept or decline",
                            "Added to your calendar: Review - Fri 15 Jan 10:00 - open the calendar to accept or decline",
                            "Task assigned: You've been assigned the task \"Ship\" in Acme > Launch." }));
        // The acknowledgements written by the first scan keep the second one silent.
        mark = event_mark();
        calendar::scan_new_invites(*app);
        EXPECT_TRUE(events_since(mark).empty());

        auto listed = ok("list_invites", Json::object());
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0]["id"], "inv");
        EXPECT_EQ(listed[1]["id"], "nostart");
        // Declining takes A out of the attendees and leaves C, stores the answer and queues it for
        // sync. The invitation then drops out of the listing.
        ok("respond_invite", { { "id", "inv" }, { "accept", false } });
        EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'inv'"), "[\"C\"]");
        EXPECT_EQ(rows("SELECT status FROM calendar_invite_answers"), (std::vector<std::string> { "declined" }));
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'calendar_invite_answers'"), "1");
        EXPECT_EQ(ok("list_invites", Json::object()).size(), 1u);
        // A decline needs an entry to work on and fails without one; an accept of the same unknown
        // id succeeds.
        EXPECT_FALSE(call("respond_invite", { { "id", "ghost" }, { "accept", false } }).ok);
        EXPECT_TRUE(call("respond_invite", { { "id", "ghost" }, { "accept", true } }).ok);
    }

    TEST_F(CalendarInvites, SignedOutThereAreNoInvitations)
    {
        // The row does name A, so it is the absent session alone that keeps it from being listed,
        // answered or acknowledged.
        exec("INSERT INTO calendar_entries (id, user_id, type, title, created_by, attendees) VALUES ('inv', 'local', 'event', 'x', 'B', '[\"A\"]')");
        EXPECT_EQ(ok("list_invites", Json::object()), Json::array());
        EXPECT_EQ(call("respond_invite", { { "id", "inv" }, { "accept", true } }).text, "Not signed in");
        calendar::scan_new_invites(*app);
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_invite_acks"), "0");
    }

    class CalendarBooking : public CalendarFixture {
    protected:
        void SetUp() override
        {
            CalendarFixture::SetUp();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        }
        void TearDown() override
        {
            ::unsetenv(sync::API_BASE_ENV);
            CalendarFixture::TearDown();
        }
        StandIn service;
    };

    TEST_F(CalendarBooking, RelaysWithTheSessionAndKeepsTheIdInsideItsPath)
    {
        // The refusal comes before any request goes out. Reading the base address needs no
        // session.
        EXPECT_EQ(call("booking_widget_update", { { "id", "w" }, { "input", Json::object() } }).text, "Not signed in.");
        EXPECT_TRUE(service.requests().empty());
        EXPECT_TRUE(call("booking_base", Json::object()).ok);

        sign_in("A");
        Json widget = { { "name", "Intro" }, { "durationMinutes", 30 }, { "fields", { { "lastName", true } } } };
        service.script("PUT", "/v1/booking-widgets/wid-1", 200, { { "id", "wid-1" } });
        EXPECT_EQ(ok("booking_widget_update", { { "id", "wid-1" }, { "input", widget } }), Json({ { "id", "wid-1" } }));
        auto sent = service.requests_to("PUT", "/v1/booking-widgets/wid-1");
        ASSERT_EQ(sent.size(), 1u);
        // The relay sends the content of `input` as the body, without the surrounding id and input
        // keys.
        EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), widget);

        // An id cannot climb out of the widget's path nor start a query.
        service.script("DELETE", "/v1/booking-widgets/x/../../teams/t?y", 200, Json::object());
        EXPECT_TRUE(call("booking_widget_delete", { { "id", "x/../../teams/t?y" } }).ok);
        EXPECT_EQ(service.requests_to("DELETE", "/v1/booking-widgets/x/../../teams/t?y").size(), 1u);
        EXPECT_EQ(calendar::booking_widget_path("a/b?c"), "/v1/booking-widgets/a%2Fb%3Fc");

        // A failed reply answers with its `error` text if it has one, else with the HTTP status.
        // An empty body fails the identity refresh even under status 200.
        service.script("POST", "/v1/booking-widgets", 400, { { "error", "nope" } });
        EXPECT_EQ(call("booking_widget_create", { { "input", widget } }).text, "nope");
        service.script_text("GET", "/v1/booking-widgets", 500, "");
        EXPECT_EQ(call("booking_widgets_list", Json::object()).text, "HTTP 500");
        service.script_text("POST", "/v1/booking-widgets/identity", 200, "");
        EXPECT_FALSE(call("booking_widgets_identity_refresh", { { "identity", { { "bizName", "Acme" } } } }).ok);
    }

    TEST_F(CalendarBooking, TheBaseAddressIsASettingOfTheDeployment)
    {
        ::unsetenv("TOVELIN_BOOKING_BASE");
        // The three sources rank from weakest to strongest: the built-in address, the stored
        // setting, the environment variable. The test adds them in that order, so each step has to
        // override the one before.
        EXPECT_EQ(ok("booking_base", Json::object()), Json(TOVELIN_BUILD_BOOKING_URL));
        exec("INSERT INTO app_settings (key, value) VALUES ('booking.base', 'https://book.example.test/')");
        EXPECT_EQ(ok("booking_base", Json::object()), Json("https://book.example.test"));
        ::setenv("TOVELIN_BOOKING_BASE", "http://127.0.0.1:9/pages//", 1);
        // All trailing slashes go, not just one, so a path can be appended directly.
        EXPECT_EQ(ok("booking_base", Json::object()), Json("http://127.0.0.1:9/pages"));
        ::unsetenv("TOVELIN_BOOKING_BASE");
        // An empty setting counts as none and falls back to the built-in address.
        exec("UPDATE app_settings SET value = '' WHERE key = 'booking.base'");
        EXPECT_EQ(ok("booking_base", Json::object()), Json(TOVELIN_BUILD_BOOKING_URL));
    }

} // namespace
} // namespace tovelin::testing
