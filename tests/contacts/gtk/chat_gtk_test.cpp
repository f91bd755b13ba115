/*
 * Drives the chat page in a workspace window against a service process: one person acts through
 * the page, the other through requests made with his own token. Each test registers two accounts,
 * puts them in workspace a, prepares the local database and hands WorkspaceWindow::run a scenario
 * function plus a callback that manages the app states. A scenario waits for the page's first
 * chat_messages call, injects HELPERS, then alternates page scripts with checks on page text,
 * service replies and database rows. The API address must be in the environment before the window
 * is built, and the cursor row goes in between prepare and run.
 */
#include "calendar/calendar_module.h"
#include "contacts/stand_in.h"
#include "support/db_queries.h"
#include "support/workspace_window.h"

#include "contacts/contacts.h"
#include "contacts/contacts_module.h"
#include "contacts/contacts_schema.h"
#include "sync/sync_api.h"
#include "sync/sync_module.h"
#include "sync/sync_session.h"
#include "teams/teams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The chat page in a real workspace window: Ann reads what Bob writes in their team's chat, with
// markup shown as text, answers, and a message she sends while the service is down goes out once
// it is back.
namespace {

using namespace tovelin;
using Json = nlohmann::json;
using tovelin::testing::ServiceProcess;
using tovelin::testing::WorkspaceWindow;

// Evaluates to true so a caller can assert that it ran, and keeps an existing window.__t when
// injected again. Button texts must match whole after trimming; click returns false when none
// does. React tracks value through a property on the element itself, so type goes through the
// prototype's setter and then raises a bubbling input event, otherwise the change would go
// unnoticed. The setter belongs to textareas and throws when called on an input.
constexpr char const* HELPERS
    = "(function(){ window.__t = window.__t || {"
      " button: function(text){ return Array.from(document.querySelectorAll('button')).find(function(b){ return b.textContent.trim() === text; }); },"
      " click: function(text){ var b = window.__t.button(text); if (b) b.click(); return !!b; },"
      " type: function(el, value){ Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, value);"
      "   el.dispatchEvent(new Event('input', {bubbles: true})); return true; } }; return true; })()";

// The plain names hold the account ids returned beside the tokens; the session data and a
// meeting's attendee list carry those ids, while requests to the service carry the tokens.
struct People {
    ServiceProcess service;
    std::string ann_token, ann, bob_token, bob;
};

// Fetches the conversation afresh on each call, so it can serve as a spin_until condition. Callers
// rely on the newest message being last.
std::vector<std::string> bodies_seen_by_bob(People const& people)
{
    std::vector<std::string> out;
    auto page = people.service.get_as(people.bob_token, "/v1/chat/conversations/team-a/messages");
    // The page value is not const, so an object without "messages" gains a null there, which
    // iterates zero times and leaves the result empty. A body that is not a string throws.
    for (auto const& message : page["messages"])
        out.push_back(message["body"].get<std::string>());
    return out;
}

// The steps build on one another: Bob's two messages precede Ann's first, and the later count of 3
// and the closing list depend on exactly that history.
void chat_both_ways(WorkspaceWindow& w, People& people)
{
    auto const& label = w.tab_label();
    // The argument is a script condition to wait for before the page text is read. A missing or
    // non-string answer becomes a marker text, so searches for expected words fail with something
    // readable in the output.
    auto text_when = [&](std::string const& ready) {
        auto answer = w.ask(label, ready, "document.body.innerText", std::chrono::seconds(30));
        return answer && answer->is_string() ? answer->get<std::string>() : std::string("<no answer>");
    };
    // The page must have asked for a conversation's messages before scripts act on it.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "chat_messages"); }, std::chrono::seconds(30))) << label;
    ASSERT_EQ(w.ask(label, "true", HELPERS), Json(true));

    // Bob writes; the open conversation polls and shows it, markup as text and only the web link as a link.
    people.service.post_as(people.bob_token, "/v1/chat/conversations/team-a/messages",
        { { "body", "Hi Ann <img src=x onerror=\"document.title='owned'\"> see https://example.test/plan" }, { "kind", nullptr } });
    // Waits for the message itself: the conversation list's preview of it may show first.
    auto shown = text_when("(function(){ var m = document.querySelector('[aria-label=\"Messages\"]'); return !!m && m.innerText.indexOf('Hi Ann') >= 0; })()");
    // innerText returns the tag literally only if it was rendered as text; a parsed img element
    // would contribute no characters.
    EXPECT_NE(shown.find("<img src=x onerror=\"document.title='owned'\">"), std::string::npos) << shown;
    EXPECT_EQ(w.ask(label, "true", "document.querySelectorAll('[aria-label=\"Messages\"] img').length"), Json(0));
    // Comparing the whole list of targets proves two things at once: the web address became a
    // link, and nothing else in the messages did.
    EXPECT_EQ(w.ask(label, "true", "Array.from(document.querySelectorAll('[aria-label=\"Messages\"] a')).map(function(a){ return a.href; })"),
        Json::array({ "https://example.test/plan" }));

    // A file name turned around by a right-to-left override reads as it is stored: the override is
    // shown, and "gnp" stays left of "exe" on the screen.
    people.service.post_as(people.bob_token, "/v1/chat/conversations/team-a/messages", { { "body", "see invoice\u202Egnp.exe please" }, { "kind", nullptr } });
    // Finds the text node holding "gnp.exe" and measures two three-character ranges in it: offset
    // 0 covers "gnp", offset 4 skips the dot and covers "exe". Their left edges give the order on
    // screen, which the node's text alone cannot show because bidirectional layout leaves the DOM
    // text unchanged.
    auto turned = w.ask(label,
        "(function(){ var m = document.querySelector('[aria-label=\"Messages\"]'); return !!m && m.innerText.indexOf('gnp.exe') >= 0; })()",
        "(function(){ var m = document.querySelector('[aria-label=\"Messages\"]');"
        " var walk = document.createTreeWalker(m, NodeFilter.SHOW_TEXT), node;"
        " while ((node = walk.nextNode())) { var at = node.data.indexOf('gnp.exe'); if (at < 0) continue;"
        "   var box = function(from){ var r = document.createRange(); r.setStart(node, at + from); r.setEnd(node, at + from + 3); return r.getBoundingClientRect().left; };"
        "   return { text: node.data, gnp: box(0), exe: box(4), isolated: !!node.parentElement.closest('[dir=auto]') }; }"
        " return null; })()",
        std::chrono::seconds(30));
    ASSERT_TRUE(turned && turned->is_object()) << (turned ? turned->dump() : "no answer");
    // The control character has been replaced by a visible marker in the page's text.
    EXPECT_EQ((*turned)["text"], "see invoice[U+202E]gnp.exe please");
    EXPECT_LT((*turned)["gnp"].get<double>(), (*turned)["exe"].get<double>()) << turned->dump();
    // Browsers isolate an element with dir=auto from the text around it, so the direction of one
    // message cannot reorder its neighbours.
    EXPECT_EQ((*turned)["isolated"], true);

    // Ann answers.
    // The button is enabled once the page has taken the typed text.
    auto send = [&](std::string const& text) {
        // Dumping the text as JSON yields a quoted and escaped script literal, so quotes or line
        // breaks in a message cannot end the string early.
        EXPECT_EQ(w.ask(label, "!!document.querySelector('textarea')", "window.__t.type(document.querySelector('textarea'), " + Json(text).dump() + ")"),
            Json(true));
        EXPECT_EQ(w.ask(label, "!window.__t.button('Send').disabled", "window.__t.click('Send')"), Json(true));
    };
    send("Hello Bob 👋");
    // Three is Bob's two messages plus this answer, read from the service with Bob's token rather
    // than from Ann's page.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return bodies_seen_by_bob(people).size() == 3; }, std::chrono::seconds(20)))
        << w.count(label, "chat_send") << " send(s); the page shows:\n" << text_when("true");
    EXPECT_EQ(bodies_seen_by_bob(people).back(), "Hello Bob 👋");

    // The service goes down: the message waits as "sending…" and goes out once the service is back.
    people.service.stop();
    send("Sent while offline");
    // Requires the text and the waiting mark together, since the text alone would also match a
    // message that had already gone out.
    auto pending = text_when("document.body.innerText.indexOf('Sent while offline') >= 0 && document.body.innerText.indexOf('sending…') >= 0");
    EXPECT_NE(pending.find("sending…"), std::string::npos) << pending;
    // The unsent message is held as a row in the local database, not merely in the page.
    EXPECT_EQ(tovelin::testing::cell_text(w.app().state<DbState>(), "SELECT count(*) FROM chat_outbox"), "1");
    people.service.start();
    // The message must still be shown while the mark is gone; a page that dropped the message
    // would not satisfy this condition.
    auto delivered = text_when("document.body.innerText.indexOf('Sent while offline') >= 0 && document.body.innerText.indexOf('sending…') < 0");
    EXPECT_EQ(delivered.find("sending…"), std::string::npos) << delivered;
    // Delivery also has to remove the row, or the message would remain queued.
    EXPECT_EQ(tovelin::testing::cell_text(w.app().state<DbState>(), "SELECT count(*) FROM chat_outbox"), "0");
    EXPECT_EQ(delivered.find("Former member"), std::string::npos) << delivered; // Ann's own messages are hers
    // Runs when the variable is set and not empty, so an ordinary run skips the delay and the
    // external import command.
    if (char const* path = std::getenv("TOVELIN_CHAT_SCREENSHOT"); path && *path) {
        // Let the window present the painted page before the picture is taken.
        tovelin::testing::spin_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(std::system((std::string("import -window root ") + path).c_str()), 0);
    }
    // Comparing the full list catches a queued message that was delivered twice or out of order.
    // The override character is still raw here: the marker seen earlier belongs to the display,
    // not to the stored body.
    EXPECT_EQ(bodies_seen_by_bob(people), (std::vector<std::string> { "Hi Ann <img src=x onerror=\"document.title='owned'\"> see https://example.test/plan",
                                              "see invoice\u202Egnp.exe please", "Hello Bob 👋", "Sent while offline" }));
}

// People is declared before the window and captured by reference in the callbacks, so it outlives
// them and the service is still there while the window is torn down.
TEST(ChatGtk, TwoPeopleChatAndTheOutboxEmptiesWhenTheServiceComesBack)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    People people;
    std::tie(people.ann_token, people.ann) = people.service.register_account("ann@chat.test");
    std::tie(people.bob_token, people.bob) = people.service.register_account("bob@chat.test");
    // Membership of workspace a is what ties these accounts to the conversation that the requests
    // address as team-a.
    people.service.set_memberships("ann@chat.test", Json::array({ { { "workspaceId", "a" }, { "role", "owner" } } }));
    people.service.set_memberships("bob@chat.test", Json::array({ { { "workspaceId", "a" }, { "role", "member" } } }));
    ::setenv(sync::API_BASE_ENV, people.service.base().c_str(), 1);

    WorkspaceWindow window("chat", { [](auto& schema) { contacts::add_schema_steps(schema); },
                                       [](auto& registry) {
                                           contacts::register_module(registry);
                                           sync::register_commands(registry); // the page asks who is signed in
                                       } });
    ASSERT_TRUE(window.prepare("chat_tab", "tovelin://chat"));
    // Past the first poll, which only learns where the feed stands.
    ASSERT_TRUE(window.db().exec("INSERT INTO sync_state (key, value) VALUES ('chat.cursor', '0')"));
    auto status = window.run([&](WorkspaceWindow& w) { chat_both_ways(w, people); },
        [&](App& app) {
            // The session state has to be managed before it can be looked up and filled with Ann's
            // token, id and e-mail address, which makes her the signed-in person.
            app.states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            (void)app.state<sync::SyncSession>().replace(sync::SessionData { people.ann_token, people.ann, "ann@chat.test" });
            app.states().manage(std::make_unique<contacts::Contacts>(app), "Contacts");
        });
    EXPECT_EQ(status, 0);
    ::unsetenv(sync::API_BASE_ENV);
}

// Ann finds a time with Bob from their team's chat, books it, and Bob sees the booked meeting's card.
void find_a_time(WorkspaceWindow& w, People& people)
{
    auto const& label = w.tab_label();
    auto text_when = [&](std::string const& ready) {
        auto answer = w.ask(label, ready, "document.body.innerText", std::chrono::seconds(30));
        return answer && answer->is_string() ? answer->get<std::string>() : std::string("<no answer>");
    };
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "chat_messages"); }, std::chrono::seconds(30))) << label;
    ASSERT_EQ(w.ask(label, "true", HELPERS), Json(true));
    // Waits for the button to exist before clicking, since it may appear later than the first
    // chat_messages call.
    EXPECT_EQ(w.ask(label, "!!window.__t.button('Find a time')", "window.__t.click('Find a time')", std::chrono::seconds(30)), Json(true))
        << text_when("true");
    // A button inside the list means that at least one free time is on offer; the list element by
    // itself could still be empty.
    auto finder = text_when("!!document.querySelector('[aria-label=\"Free times\"] button')");
    EXPECT_NE(finder.find("You"), std::string::npos) << finder;
    EXPECT_NE(finder.find("bob@chat.test"), std::string::npos) << finder;
    if (char const* path = std::getenv("TOVELIN_FINDER_SCREENSHOT"); path && *path) {
        tovelin::testing::spin_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(std::system((std::string("import -window root ") + path).c_str()), 0);
    }
    EXPECT_EQ(w.ask(label, "true", "(function(){ document.querySelector('[aria-label=\"Free times\"] button').click(); return true; })()"), Json(true));
    // Sets the value through the input prototype directly because the shared type helper uses the
    // textarea setter. The title mixes a check mark and guillemets to follow non-ASCII text
    // through to the card and the database.
    EXPECT_EQ(w.ask(label, "!!document.querySelector('[aria-label=\"Book a meeting\"] input')",
                  "(function(){ var el = document.querySelector('[aria-label=\"Book a meeting\"] input');"
                  " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Kick-off ✓ «Q3»');"
                  " el.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"),
        Json(true));
    EXPECT_EQ(w.ask(label, "true", "window.__t.click('Book')"), Json(true));
    // This conversation starts empty, so the first body Bob can see is the card.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return !bodies_seen_by_bob(people).empty(); }, std::chrono::seconds(20)))
        << "the page shows:\n" << text_when("true");
    auto card = bodies_seen_by_bob(people).back();
    // The check stops after the dash because what follows is not fixed by the title.
    EXPECT_TRUE(card.starts_with("📅 Booked \"Kick-off ✓ «Q3»\" - ")) << card;

    // The meeting is in workspace a's calendar, Bob invited; the card names that entry.
    auto& db = w.app().state<DbState>();
    auto entry = tovelin::testing::cell_text(db, "SELECT id FROM calendar_entries WHERE title = 'Kick-off ✓ «Q3»' AND workspace_id = 'a' AND type = 'event'");
    // The id is spliced into the next query and into the expected card kind, so an empty one would
    // make those checks meaningless.
    ASSERT_FALSE(entry.empty());
    // The column holds a JSON array as text, so the expected value is a one-element array dumped
    // the same way.
    EXPECT_EQ(tovelin::testing::cell_text(db, "SELECT attendees FROM calendar_entries WHERE id = '" + entry + "'"), Json::array({ people.bob }).dump());
    auto page = people.service.get_as(people.bob_token, "/v1/chat/conversations/team-a/messages");
    // The kind carries the entry's id after a fixed prefix, which lets the card point at the
    // calendar row just found.
    EXPECT_EQ(page["messages"].back()["kind"], Json("card:entry:" + entry)) << page.dump();
    // Reopened after the card: the page shows it.
    auto shown = text_when("document.body.innerText.indexOf('Booked') >= 0");
    EXPECT_NE(shown.find("📅 Booked \"Kick-off ✓ «Q3»\""), std::string::npos) << shown;
}

TEST(ChatGtk, AnnFindsATimeWithBobAndBooksIt)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    People people;
    std::tie(people.ann_token, people.ann) = people.service.register_account("ann@chat.test");
    std::tie(people.bob_token, people.bob) = people.service.register_account("bob@chat.test");
    people.service.set_memberships("ann@chat.test", Json::array({ { { "workspaceId", "a" }, { "role", "owner" } } }));
    people.service.set_memberships("bob@chat.test", Json::array({ { { "workspaceId", "a" }, { "role", "member" } } }));
    ::setenv(sync::API_BASE_ENV, people.service.base().c_str(), 1);

    // Booking writes to the calendar tables, so this window needs the calendar's schema steps and
    // commands as well as the teams commands, which the plain chat test does without.
    WorkspaceWindow window("chat-meeting", { [](auto& schema) {
                                                 calendar::add_schema_steps(schema);
                                                 contacts::add_schema_steps(schema);
                                             },
                                               [](auto& registry) {
                                                   calendar::register_module(registry);
                                                   contacts::register_module(registry);
                                                   teams::register_module(registry);
                                                   sync::register_commands(registry);
                                               } });
    ASSERT_TRUE(window.prepare("chat_tab", "tovelin://chat"));
    ASSERT_TRUE(window.db().exec("INSERT INTO sync_state (key, value) VALUES ('chat.cursor', '0')"));
    auto status = window.run([&](WorkspaceWindow& w) { find_a_time(w, people); },
        [&](App& app) {
            app.states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            (void)app.state<sync::SyncSession>().replace(sync::SessionData { people.ann_token, people.ann, "ann@chat.test" });
            // Teams is built from the session state, so SyncSession has to be managed first.
            app.states().manage(std::make_unique<teams::Teams>(app, app.state<sync::Sync>(), app.state<sync::SyncSession>()), "Teams");
            app.states().manage(std::make_unique<contacts::Contacts>(app), "Contacts");
        });
    EXPECT_EQ(status, 0);
    ::unsetenv(sync::API_BASE_ENV);
}

} // namespace
