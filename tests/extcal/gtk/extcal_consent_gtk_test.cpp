#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "extcal/extcal.h"
#include "extcal/extcal_module.h"
#include "extcal/extcal_pull.h"
#include "sync/sync_fixture.h"
#include "sync/sync_session.h"
// The X headers come after ours: they define None and the like as macros.
#include "support/real_click.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The consent dialog of the calendar screen in a real workspace window, over a Google Calendar
// link to the stand-in service: an event pulled from the provider is edited here, the dialog
// shows what would go, and only "Send" makes the provider's copy change. "Keep in Tovelin"
// (a withdrawal) and a consented delete whose local delete failed (taken back) send nothing,
// even when the user syncs at once.
namespace {

using namespace tovelin;
using nlohmann::json;
using namespace std::chrono_literals;
using tovelin::testing::WorkspaceWindow;

constexpr char const* CALENDAR = "person@example.com";
constexpr char const* EVENT_PATH = "/calendar/v3/calendars/person@example.com/events/g1";

// What a sign-in does at the provider: the consent page hands out a code for the PKCE challenge,
// and the token endpoint trades it (with the verifier) for a refresh token.
std::string refresh_token_of(tovelin::testing::StandIn& service)
{
    std::string verifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
    char challenge[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(challenge, sizeof challenge, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    auto client = service.admin();
    std::string redirect = "http://127.0.0.1:9/cb";
    auto page = client.Get(("/o/oauth2/v2/auth?redirect_uri=" + httplib::detail::encode_query_param(redirect) + "&code_challenge=" + challenge
        + "&code_challenge_method=S256&state=s1&response_type=code")
                               .c_str());
    if (!page || page->status != 200)
        return {};
    auto from = page->body.find("code=");
    auto to = page->body.find("&amp;", from);
    auto code = httplib::detail::decode_url(page->body.substr(from + 5, to - from - 5), true);
    auto exchanged = client.Post("/token",
        "grant_type=authorization_code&code=" + httplib::detail::encode_query_param(code) + "&code_verifier=" + verifier
            + "&redirect_uri=" + httplib::detail::encode_query_param(redirect),
        "application/x-www-form-urlencoded");
    return exchanged && exchanged->status == 200 ? json::parse(exchanged->body).value("refresh_token", "") : "";
}

// Today at noon UTC, as the provider writes it: the event falls in the week the screen opens on.
std::string today_at_noon()
{
    auto now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT12:00:00Z", &utc);
    return text;
}

// The calendar tab, asked and clicked as a person would.
struct Screen {
    WorkspaceWindow& window;
    tovelin::testing::StandIn& service;

    std::string ask(std::string const& ready, std::string const& value) { return window.ask_text(window.tab_label(), ready, value); }
    std::size_t count(std::string const& command) const { return window.count(window.tab_label(), command); }
    // Clicks the element the script expression `element` finds, at its centre, once it is there,
    // stands still and is what the page has at that point. A list read again after a sync lands
    // when it lands (its answer comes from the worker pool), so a point taken while the week is
    // being drawn again may by the time of the click belong to another element or to none.
    bool click(std::string const& element)
    {
        json previous;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto where = json::parse(ask("!!(" + element + ")",
                                         "(function(){ var e = (" + element + "); if (!e) return 'null'; e.scrollIntoView({block: 'center'}); "
                                         "var r = e.getBoundingClientRect(); var x = r.left + r.width / 2, y = r.top + r.height / 2; "
                                         "var hit = document.elementFromPoint(x, y); "
                                         "return JSON.stringify([x, y, !!hit && (hit === e || e.contains(hit))]); })()"),
                nullptr, false);
            if (!where.is_array())
                return false;
            if (where[2].get<bool>() && previous == where)
                return tovelin::testing::real_click("view=calendar", where[0].get<double>(), where[1].get<double>());
            previous = where;
            tovelin::testing::spin_for(std::chrono::milliseconds(150));
        }
        return false;
    }
    // Types `title` into the edit dialog's title field the way React hears a person's typing.
    std::string retitle(std::string const& title)
    {
        return ask("!!document.querySelector('[role=dialog][aria-label=\"Edit entry\"] input')",
            "(function(){ var input = document.querySelector('[role=dialog][aria-label=\"Edit entry\"] input'); "
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, "
                + json(title).dump() + "); input.dispatchEvent(new Event('input', {bubbles: true})); return input.value; })()");
    }
    static std::string button(std::string const& scope, std::string const& text)
    {
        return "Array.from(document.querySelectorAll(" + json(scope + " button").dump() + ")).find(function(b){ return b.textContent.trim() === "
            + json(text).dump() + "; })";
    }
    static std::string entry(std::string const& title)
    {
        return "Array.from(document.querySelectorAll('[data-day] button')).find(function(b){ return b.textContent.indexOf(" + json(title).dump()
            + ") >= 0; })";
    }
    // The consent dialog's text, once it is shown.
    std::string consent()
    {
        return ask("!!document.querySelector('[role=dialog][aria-label=\"Send to the linked calendar?\"]')",
            "(function(){ var d = document.querySelector('[role=dialog][aria-label=\"Send to the linked calendar?\"]'); "
            "return d ? d.innerText.replace(/\\s+/g, ' ').trim() : 'no dialog'; })()");
    }
    bool consent_gone()
    {
        return ask("!document.querySelector('[role=dialog]')", "document.querySelector('[role=dialog]') ? 'open' : 'closed'") == "closed";
    }
    // The provider's copy of the event, read with the link's own access token.
    json provider_event()
    {
        auto token = tovelin::testing::db_text(window.app(), "SELECT value FROM app_settings WHERE key = 'extcal.a.access_token'");
        auto got = service.admin().Get(EVENT_PATH, httplib::Headers { { "Authorization", "Bearer " + token } });
        return got && got->status == 200 ? json::parse(got->body) : json();
    }
    std::size_t writes() { return service.requests_to("PATCH", EVENT_PATH).size() + service.requests_to("DELETE", EVENT_PATH).size(); }
    std::string local(std::string const& sql) { return tovelin::testing::db_text(window.app(), sql); }
    // "Sync now" in the screen's header; answers once its pull has asked the provider, which
    // comes after the push round.
    bool sync_now()
    {
        service.reset();
        if (!click(button("header", "Sync now")))
            return false;
        return tovelin::testing::spin_until(
            [&] { return !service.requests_to("GET", std::string("/calendar/v3/calendars/") + CALENDAR + "/events").empty(); }, 60s);
    }
};

void exercise(Screen& screen)
{
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return screen.count("list_entries") > 0 && screen.count("extcal_status") > 0; }, 60s));
    ASSERT_TRUE(screen.window.settle_chrome());

    // Send: the dialog shows the change, and the provider's copy takes it.
    ASSERT_TRUE(screen.click(Screen::entry("Planning")));
    ASSERT_EQ(screen.retitle("Planning (room 4) ☕"), "Planning (room 4) ☕");
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Save")));
    EXPECT_EQ(screen.consent(), "Send this change to Google Calendar? Title Planning Planning (room 4) ☕ Until you send it, the change stays in Tovelin only. "
                                "Keep in Tovelin Send");
    // Nothing went before the answer.
    EXPECT_EQ(screen.writes(), 0u);
    EXPECT_EQ(screen.provider_event().value("summary", ""), "Planning");
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Send")));
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return screen.provider_event().value("summary", "") == "Planning (room 4) ☕"; }, 60s))
        << screen.provider_event().dump();
    EXPECT_EQ(screen.service.requests_to("PATCH", EVENT_PATH).size(), 1u);
    EXPECT_TRUE(screen.consent_gone());
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return screen.local("SELECT COUNT(*) FROM extcal_writeback") == "0"; }, 30s));

    // Keep in Tovelin: the change stays here, and a sync right after sends nothing.
    screen.service.reset();
    ASSERT_TRUE(screen.click(Screen::entry("Planning (room 4)")));
    ASSERT_EQ(screen.retitle("Planning (room 5)"), "Planning (room 5)");
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Save")));
    EXPECT_NE(screen.consent().find("Title Planning (room 4) ☕ Planning (room 5)"), std::string::npos);
    auto withdrawals = screen.count("extcal_writeback_withdraw");
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Keep in Tovelin")));
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return screen.count("extcal_writeback_withdraw") > withdrawals; }, 30s));
    EXPECT_TRUE(screen.consent_gone());
    ASSERT_TRUE(screen.sync_now());
    EXPECT_EQ(screen.writes(), 0u);
    EXPECT_EQ(screen.provider_event().value("summary", ""), "Planning (room 4) ☕");
    EXPECT_EQ(screen.local("SELECT title FROM calendar_entries WHERE external_id = 'g1'"), "Planning (room 5)");
    EXPECT_EQ(screen.local("SELECT COUNT(*) FROM extcal_writeback"), "0");

    // A consented delete whose local delete fails is taken back: the provider keeps the event.
    screen.service.reset();
    {
        auto guard = screen.window.app().state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->connection().exec(
            "CREATE TRIGGER test_full_disk BEFORE DELETE ON calendar_entries BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    ASSERT_TRUE(screen.click(Screen::entry("Planning (room 5)")));
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Delete")));
    EXPECT_EQ(screen.consent(), "Delete “Planning (room 5)” in Google Calendar too? The event is deleted in Google Calendar as well, and its guests are told. "
                                "Until you send it, the change stays in Tovelin only. Delete only here Delete there too");
    auto cancels = screen.count("extcal_writeback_cancel");
    ASSERT_TRUE(screen.click(Screen::button("[role=dialog]", "Delete there too")));
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return screen.count("extcal_writeback_cancel") > cancels; }, 30s));
    EXPECT_NE(screen.ask("!!document.querySelector('[role=alert]')", "document.querySelector('[role=alert]').textContent").find("database or disk is full"),
        std::string::npos);
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return screen.local("SELECT COUNT(*) FROM extcal_tombstones") == "0"; }, 30s));
    ASSERT_TRUE(screen.sync_now());
    EXPECT_EQ(screen.writes(), 0u);
    auto kept = screen.provider_event();
    EXPECT_EQ(kept.value("status", ""), "confirmed") << kept.dump();
    EXPECT_EQ(screen.local("SELECT COUNT(*) FROM calendar_entries WHERE external_id = 'g1'"), "1");
}

TEST(ExtcalConsentGtk, OnlySendReachesTheProviderKeepAndATakenBackDeleteSendNothing)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button)
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::StandIn service;
    auto refresh = refresh_token_of(service);
    ASSERT_FALSE(refresh.empty());
    auto start = today_at_noon();
    auto end = start.substr(0, 11) + "13:00:00Z";
    auto added = service.admin().Post("/__calendar/events",
        json { { "calendarId", CALENDAR },
            { "events", json::array({ { { "id", "g1" }, { "summary", "Planning" }, { "start", { { "dateTime", start } } }, { "end", { { "dateTime", end } } } } }) } }
            .dump(),
        "application/json");
    ASSERT_TRUE(added && added->status == 200);
    service.reset();

    WorkspaceWindow window("extcal-consent", { [](auto& schema) { calendar::add_schema_steps(schema); },
                                                 [](auto& registry) {
                                                     calendar::register_module(registry);
                                                     extcal::register_module(registry);
                                                 } });
    ASSERT_TRUE(window.prepare("cal_tab", "tovelin://calendar"));
    for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>> { { "provider", "google" }, { "refresh_token", refresh },
             { "status", "connected" }, { "calendar_id", CALENDAR }, { "account_email", CALENDAR }, { "writeback", "ask" } })
        ASSERT_TRUE(window.db().execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2)", "extcal.a." + name, value));

    // No sign-in opens a window here.
    struct NoConnectionWindow final : extcal::ConnectionWindow {
        Result<void> open(std::string, std::string, std::string) override { return fail("no connection window in this test"); }
        void close_all() override { }
    } no_window;
    auto base = service.base();
    bool pulled = false;
    Screen screen { window, service };
    EXPECT_EQ(window.run([&](WorkspaceWindow&) { exercise(screen); },
                  [&](App& app) {
                      app.states().manage(std::make_unique<sync::SyncSession>(sync::SessionData { "token", "acct-1", "ada@example.com" }), "SyncSession");
                      app.states().manage(std::make_unique<extcal::ExtCal>(app, no_window,
                                              extcal::Endpoints {
                                                  .google_accounts = base,
                                                  .google_oauth = base,
                                                  .google_api = base,
                                                  .ms_login = base,
                                                  .ms_graph = base,
                                                  .google_client_id = "123456789012-client.apps.example",
                                                  .google_client_secret = "GOCSPX-secret",
                                                  .ms_client_id = "00000000-1111-2222-3333-444444444444",
                                              }),
                          "ExtCal");
                      // The link's first pull, before the screen opens on it.
                      pulled = extcal::sync_workspace(app, "a").has_value();
                  }),
        0);
    EXPECT_TRUE(pulled);
}

} // namespace
