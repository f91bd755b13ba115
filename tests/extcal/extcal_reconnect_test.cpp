#include "extcal/extcal_reconnect.h"

#include "extcal_google_fixture.h"

#include "sync/sync_api.h"

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using nlohmann::json;

constexpr char const* EMAIL = "owner@x.test";
constexpr char const* PASSWORD = "a long enough password";

// Workspace W's link to "Team" (Google) in "needs_reauth", the product API on the stand-in, and a
// session the stand-in really handed out.
class ExtcalReconnect : public ExtcalFixture {
protected:
    // The base fixture goes first because it makes the app used below. The link's settings are
    // written after the sign-in, so a test starts with a signed-in app whose link broke at SINCE.
    void SetUp() override
    {
        ExtcalFixture::SetUp();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        service.create_verified_account(EMAIL, PASSWORD);
        auto client = service.admin();
        auto flow = json::parse(client.Get("/self-service/login/api")->body);
        json credentials { { "method", "password" }, { "identifier", EMAIL }, { "password", PASSWORD } };
        auto answer = client.Post(("/self-service/login?flow=" + flow["id"].get<std::string>()).c_str(), credentials.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
        auto reply = json::parse(answer->body);
        session = sync::SessionData { reply.value("session_token", ""), reply["session"]["identity"].value("id", ""), EMAIL };
        sign_in(session.account_id);
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(session));
        set(W, "provider", "google");
        set(W, "calendar_name", "Team");
        set(W, "status", "needs_reauth");
        set(W, "status_at", std::to_string(SINCE));
        // The session has to outlive this reset: the tests send its token afterwards and expect a
        // 200.
        service.reset();
    }
    void TearDown() override
    {
        ::unsetenv(sync::API_BASE_ENV);
        ExtcalFixture::TearDown();
    }

    // Sets the wall clock to an absolute time in Unix seconds, so a test names its moments instead
    // of adding up steps.
    void at(std::int64_t seconds) { clock.set_wall(ManualClock::Wall(std::chrono::seconds(seconds))); }
    ExtcalAnswer mail(std::string const& workspace = W) { return call("extcal_reconnect_mail", { { "workspaceId", workspace } }); }
    std::vector<json> mail_requests() { return service.requests_to("POST", "/v1/me/cal-reconnect"); }
    // With no reply this is a null json, whose size is 0, so a count check fails plainly instead
    // of reading a missing answer.
    json mails()
    {
        auto answer = service.admin().Get("/__test/cal-reconnect-mails");
        return answer ? json::parse(answer->body)["mails"] : json();
    }

    // 2027-01-15 08:00 UTC: the link's status changed then.
    static inline std::int64_t const SINCE = utc(2027, 1, 15, 8, 0);
    static constexpr std::int64_t HOUR = 3600;

    StandIn service;
    sync::SessionData session;
};

// Walks one link through two broken spells. The limit is inclusive: 47 hours gives false and
// records no attempt, while 48 hours (1800172800, with SINCE at 1800000000) sends the mail.
TEST_F(ExtcalReconnect, TheMailIsAskedForOnceTwoDaysIntoAnEpisode)
{
    at(SINCE + 47 * HOUR);
    EXPECT_EQ(mail().text, "false");
    EXPECT_EQ(setting(W, "reconnect_try"), "<absent>");

    at(SINCE + 48 * HOUR);
    EXPECT_EQ(mail().text, "true");
    auto requests = mail_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Keys in sorted order, the time in UTC with its offset written out.
    EXPECT_EQ(requests[0]["body"], R"({"calendarName":"Team","provider":"Google","since":"2027-01-15T08:00:00+00:00","workspaceId":")" + std::string(W)
                                      + R"(","workspaceName":"Mine"})");
    EXPECT_EQ(requests[0]["headers"].value("x-session-token", ""), session.token);
    EXPECT_FALSE(requests[0]["headers"].value("x-tovelin-run", "").empty()) << "sent through the product API's client";
    EXPECT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0]["to"], EMAIL);
    // The mailed mark is the start of the episode, 1800000000, while the attempt is stamped with
    // the time of the call, 1800172800. A later status_at differs from the mark, so a new episode
    // can have a mail of its own.
    EXPECT_EQ(setting(W, "reconnect_mailed"), std::to_string(SINCE));
    EXPECT_EQ(setting(W, "reconnect_try"), std::to_string(SINCE + 48 * HOUR));
    EXPECT_EQ(log_lines("extcal: reconnect"), std::vector<std::string> { "extcal: reconnect email for " + std::string(W) + " - http 200" });

    // The episode had its mail, days later too.
    at(SINCE + 10 * 24 * HOUR);
    // The last attempt is eight days old by now, so the daily wait is over and it is the mailed
    // mark that holds the mail back.
    EXPECT_EQ(mail().text, "false");
    EXPECT_EQ(mail_requests().size(), 1u);

    // The link worked again and broke again: a new episode, due two days after its own start.
    auto again = SINCE + 20 * 24 * HOUR;
    at(again);
    exec("UPDATE app_settings SET value = 'connected' WHERE key = 'extcal." + std::string(W) + ".status'");
    // No mail although the old status_at is twenty days back: a connected link has nothing to
    // reconnect.
    EXPECT_EQ(mail().text, "false");
    set(W, "status", "needs_reauth");
    set(W, "status_at", std::to_string(again));
    // Age counts from the new status_at. Counted from SINCE it would be 527 hours here and the
    // mail would go out too early.
    at(again + 47 * HOUR);
    EXPECT_EQ(mail().text, "false");
    at(again + 48 * HOUR);
    EXPECT_EQ(mail().text, "true");
    EXPECT_EQ(mail_requests().size(), 2u);
    EXPECT_EQ(setting(W, "reconnect_mailed"), std::to_string(again));
}

// An answer other than 200 leaves the attempt time but no mailed mark. The three cases run 48, 72
// and 96 hours after SINCE, and the request that succeeds comes at 120 hours.
TEST_F(ExtcalReconnect, ARefusedRequestIsTriedAgainADayLater)
{
    struct Case {
        char const* name;
        int status;
    };
    // Only 200 counts as accepted.
    Case const cases[] = { { "created", 201 }, { "no content", 204 }, { "server error", 500 } };
    auto now = SINCE + 48 * HOUR;
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        // Log and recorded requests start afresh so the counts below belong to this case alone.
        // The settings carry over, so reconnect_try still holds the previous case's attempt.
        debug::testing::reset();
        service.reset();
        // A 204 carries no body.
        service.script_text("POST", "/v1/me/cal-reconnect", each.status, each.status == 204 ? "" : "{}", 1);
        at(now);
        EXPECT_EQ(mail().text, "false");
        EXPECT_EQ(mail_requests().size(), 1u);
        EXPECT_EQ(setting(W, "reconnect_try"), std::to_string(now));
        EXPECT_EQ(setting(W, "reconnect_mailed"), "<absent>");
        EXPECT_EQ(log_lines("extcal: reconnect"),
            std::vector<std::string> { "extcal: reconnect email for " + std::string(W) + " - http " + std::to_string(each.status) });
        // Within the day: no request at all.
        at(now + 23 * HOUR);
        EXPECT_EQ(mail().text, "false");
        EXPECT_EQ(mail_requests().size(), 1u);
        // Exactly 24 hours after an attempt is late enough; the request of the next case depends
        // on it.
        now += 24 * HOUR;
    }
    at(now);
    EXPECT_EQ(mail().text, "true");

    // A session the server does not know is refused like any other answer.
    set(X, "status", "needs_reauth");
    set(X, "status_at", std::to_string(SINCE));
    // X has settings of its own, so the mail W just had does not hold it back; only the unknown
    // token does.
    ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { "not-a-session", session.account_id, EMAIL }));
    EXPECT_EQ(mail(X).text, "false");
    EXPECT_EQ(setting(X, "reconnect_mailed"), "<absent>");
}

TEST_F(ExtcalReconnect, NothingIsSentWhereNoMailIsDue)
{
    // Three days is past the two-day wait, so an old stamp is not too young to send and something
    // else must stop the mail.
    at(SINCE + 3 * 24 * HOUR);
    struct Case {
        char const* name;
        char const* status;       // nullptr: no status
        char const* status_at;    // nullptr: absent
        char const* try_stamped;  // "stamped" when an attempt is recorded
    };
    // A status_at of 1 is one second into 1970, far older than two days, so only the status can
    // stop the mail. The comparison is exact, down to the capital letter.
    Case const cases[] = {
        { "connected", "connected", "1", "<absent>" },
        { "no link", nullptr, nullptr, "<absent>" },
        { "status spelt otherwise", "Needs_reauth", "1", "<absent>" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        exec("DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
        if (each.status)
            set(W, "status", each.status);
        if (each.status_at)
            set(W, "status_at", each.status_at);
        EXPECT_EQ(mail().text, "false");
        EXPECT_EQ(setting(W, "reconnect_try"), each.try_stamped);
    }

    // A stamp that is missing or not a number starts the two days now.
    for (auto const* stamp : { "", "12x", "+", "1.5", "99999999999999999999" }) {
        // The twenty nines are digits only but exceed the 64-bit maximum of 9223372036854775807,
        // so they count as no number, just like 12x or 1.5.
        SCOPED_TRACE(stamp);
        set(W, "status", "needs_reauth");
        set(W, "status_at", stamp);
        EXPECT_EQ(mail().text, "false");
        // The repaired stamp is the time of the call, 1800259200. The next turn of the loop
        // overwrites it with another bad one.
        EXPECT_EQ(setting(W, "status_at"), std::to_string(SINCE + 3 * 24 * HOUR));
        EXPECT_EQ(setting(W, "reconnect_try"), "<absent>");
    }
    EXPECT_TRUE(mail_requests().empty());
}

TEST_F(ExtcalReconnect, AnArchivedWorkspaceOrASignedOutUserGetsNoMailButTheAttemptCounts)
{
    exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('archived-ws', 'Old', 1)");
    set("archived-ws", "status", "needs_reauth");
    set("archived-ws", "status_at", std::to_string(SINCE));
    set("missing-ws", "status", "needs_reauth");
    set("missing-ws", "status_at", std::to_string(SINCE));
    auto now = SINCE + 48 * HOUR;
    at(now);
    for (auto const* workspace : { "archived-ws", "missing-ws" }) {
        SCOPED_TRACE(workspace);
        // The attempt is recorded although nothing is sent, so such a link waits a day like a
        // refused one.
        EXPECT_EQ(mail(workspace).text, "false");
        EXPECT_EQ(setting(workspace, "reconnect_try"), std::to_string(now));
    }
    ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
    EXPECT_EQ(mail().text, "false");
    EXPECT_EQ(setting(W, "reconnect_try"), std::to_string(now));
    EXPECT_TRUE(mail_requests().empty());
    // The log line reports an HTTP result, so without a request there is none.
    EXPECT_TRUE(log_lines("extcal: reconnect").empty());
}

TEST_F(ExtcalReconnect, ATimeOutsideTheCalendarIsSentAsNoTime)
{
    set(W, "status_at", "-99999999999");
    set(W, "calendar_name", "Caf\xC3\xA9 \xE2\x82\xAC");
    exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".provider'");
    // The stamp is a valid number, so it is not replaced by the current time. It lies some 3169
    // years before 1970, which makes the mail due even at SINCE itself.
    at(SINCE);
    EXPECT_EQ(mail().text, "true");
    auto requests = mail_requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["since"], nullptr);
    // With the provider setting gone, the body falls back to this word.
    EXPECT_EQ(body["provider"], "external");
    EXPECT_EQ(body["calendarName"], "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(ExtcalReconnect, TheStandInTakesOnlyASignedInCallersWholeRequest)
{
    // The yardstick for the cases below: both nullable members are null and it still gets 200. The
    // two lambdas change a copy, so this one stays whole.
    json const whole { { "calendarName", nullptr }, { "provider", "Google" }, { "since", nullptr }, { "workspaceId", "w" }, { "workspaceName", "n" } };
    struct Case {
        char const* name;
        std::string token;
        json body;
        int status;
    };
    auto without = [&](char const* key) {
        auto body = whole;
        body.erase(key);
        return body;
    };
    auto with = [&](char const* key, json value) {
        auto body = whole;
        body[key] = std::move(value);
        return body;
    };
    // The cases with a bad body carry the valid session, so their 400 can only come from the body.
    Case const cases[] = {
        { "whole", session.token, whole, 200 },
        { "no session", "", whole, 401 },
        { "unknown session", "st-1", whole, 401 },
        { "no workspace name", session.token, without("workspaceName"), 400 },
        { "an extra key", session.token, with("extra", 1), 400 },
        { "a number for the time", session.token, with("since", 5), 400 },
        { "not an object", session.token, json::array(), 400 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto client = service.admin();
        httplib::Headers headers;
        if (!each.token.empty())
            headers.emplace("X-Session-Token", each.token);
        auto answer = client.Post("/v1/me/cal-reconnect", headers, each.body.dump(), "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, each.status);
    }
    // Seven requests leave one mail; the refused ones add nothing.
    EXPECT_EQ(mails().size(), 1u);
}

TEST_F(ExtcalReconnect, APoisonedLockIsTheAnswer)
{
    at(SINCE + 48 * HOUR);
    // The mail is due at this hour, so it is the lock and not the date that keeps the request from
    // going out.
    poison();
    auto answer = mail();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
    EXPECT_TRUE(mail_requests().empty());
}

} // namespace
} // namespace tovelin::testing
