/*
 * Walks a person's tasks through the contacts and pipeline pages: importing contacts, creating,
 * winning and linking deals, and writing to a contact. Each test prepares a window on one page,
 * inserts the rows its story starts from, and passes a scenario function to run. The scenario
 * waits for a command the page issues on loading, injects HELPERS, and then uses ask and ask_text
 * with a readiness condition and a script to act and read. Outcomes are checked in the page text
 * and, for the deals, in the database. Rows must be inserted after prepare and before run so the
 * page finds them when it loads.
 */
#include "support/db_queries.h"
#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "contacts/contacts_module.h"
#include "contacts/contacts_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// The contacts and pipeline pages in a real workspace window: a person imports contacts from a
// CSV file, opens one and sees its filed e-mail, creates a deal and moves it along the pipeline.
namespace {

using namespace tovelin;
using tovelin::testing::WorkspaceWindow;

// The calendar's schema steps are applied ahead of the contacts' ones, while the calendar's
// commands are left out because these scenarios do not use them. Callers may wrap the returned
// commands callback, as the compose test does.
WorkspaceWindow::Modules contacts_modules()
{
    return { [](auto& schema) {
                calendar::add_schema_steps(schema);
                contacts::add_schema_steps(schema);
            },
        [](auto& registry) { contacts::register_module(registry); } };
}

// Script helpers put into the page: a click on the button showing a text, and typing into a
// field the way React hears it.
constexpr char const* HELPERS
    = "(function(){ window.__t = window.__t || {"
      " button: function(text){ return Array.from(document.querySelectorAll('button')).find(function(b){ return b.textContent.trim() === text; }); },"
      " click: function(text){ var b = window.__t.button(text); if (b) b.click(); return !!b; },"
      " type: function(el, value){ var proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
      "   Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value); el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); return true; },"
      " field: function(label){ var l = Array.from(document.querySelectorAll('label')).find(function(x){ return x.firstChild && x.firstChild.textContent.trim() === label; });"
      "   return l ? l.querySelector('input,select,textarea') : document.querySelector('[aria-label=\"' + label + '\"]'); } }; return true; })()";

// The argument names an environment variable that holds the target path. With the variable unset
// or empty nothing happens, so pictures are opt-in and ordinary runs avoid the delay.
void screenshot(char const* variable)
{
    if (char const* path = std::getenv(variable); path && *path) {
        // Let the window present the painted page before the picture is taken.
        tovelin::testing::spin_for(std::chrono::milliseconds(1500));
        // The root window is captured, so the picture shows the whole display and not just the
        // page.
        auto command = std::string("import -window root ") + path;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// Expects the filed message to be in the database before the import starts; the closing check
// depends on its sender address matching a CSV row.
void import_and_open(WorkspaceWindow& w)
{
    auto const& label = w.tab_label();
    auto body = [&](std::string const& ready) { return w.ask_text(label, ready, "document.body.innerText"); };
    // The page's own list request shows that its script is running.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "contacts_list"); })) << label;
    ASSERT_NE(body("document.body.innerText.indexOf('Acme contacts') >= 0").find("Acme contacts"), std::string::npos);
    // Later steps call window.__t, so the helpers must be in place before the first click.
    ASSERT_EQ(w.ask(label, "true", HELPERS), nlohmann::json(true));
    ASSERT_EQ(w.ask(label, "!!window.__t.button('Import CSV')", "window.__t.click('Import CSV')"), nlohmann::json(true));
    // The file a person would pick: Cyrillic, CJK, emoji, a quoted comma and a formula-looking cell.
    auto picked = w.ask(label, "!!document.querySelector('input[type=file]')",
        "(function(){ var csv = 'Given Name,Surname,E-mail Address,Company\\r\\n'"
        " + 'Пётр,Иванов,petr@example.ru,\"Рога, и копыта\"\\r\\n'"
        " + '李,小龙 🐉,li@example.cn,=1+1\\r\\n'"
        " + 'Zoë,<b>Bold</b>,zoe@example.com,Café €\\r\\n';"
        " var dt = new DataTransfer(); dt.items.add(new File([csv], 'people.csv', {type: 'text/csv'}));"
        " var input = document.querySelector('input[type=file]'); input.files = dt.files;"
        " input.dispatchEvent(new Event('change', {bubbles: true})); return true; })()");
    // A script cannot choose a file through the picker, so the script builds a File, assigns it by
    // way of a DataTransfer and raises the change event a real choice would raise.
    ASSERT_EQ(picked, nlohmann::json(true));
    // The count on the button comes from parsing: four lines less the header leave 3 contacts, and
    // the line break at the end does not add an empty fourth.
    EXPECT_EQ(w.ask(label, "!!window.__t.button('Import 3 contacts')", "window.__t.click('Import 3 contacts')"), nlohmann::json(true));
    auto done = body("document.body.innerText.indexOf('Imported 3 contacts') >= 0");
    EXPECT_NE(done.find("Imported 3 contacts"), std::string::npos) << done;
    EXPECT_TRUE(w.ask(label, "true", "window.__t.click('Close')"));
    // Waiting for the name with its literal tags proves the markup stayed text, because parsed
    // bold tags would vanish from innerText.
    auto listed = body("document.body.innerText.indexOf('Zoë <b>Bold</b>') >= 0");
    // The quoted company must stay one value despite its comma, and the formula-looking one must
    // come through unchanged.
    for (auto const* shown : { "Пётр Иванов", "李 小龙 🐉", "Zoë <b>Bold</b>", "Рога, и копыта", "=1+1", "Café €", "3 people" })
        EXPECT_NE(listed.find(shown), std::string::npos) << shown << "\n" << listed;

    // Petr's filed e-mail (self-filed from the tray when the import saved him) shows in his record.
    EXPECT_EQ(w.ask(label, "true",
                  "(function(){ var card = document.querySelector('[aria-label=\"Пётр Иванов\"]');"
                  " var b = Array.from(card.querySelectorAll('button')).find(function(x){ return x.textContent === 'Open record'; }); b.click(); return true; })()"),
        nlohmann::json(true));
    // Waiting for the message count lets the record finish loading before its text is examined.
    auto record = body("document.body.innerText.indexOf('1 message') >= 0");
    EXPECT_NE(record.find("Invoice 42 ✓"), std::string::npos) << record;
    EXPECT_NE(record.find("Received"), std::string::npos) << record;
    screenshot("TOVELIN_CONTACTS_SCREENSHOT");
}

// The e-mail row is inserted before any matching contact exists, so the record can show it only if
// saving the imported contact connects the two.
TEST(ContactsGtk, APersonImportsContactsAndOpensOneInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    WorkspaceWindow window("contacts", contacts_modules());
    ASSERT_TRUE(window.prepare("contacts_tab", "tovelin://contacts"));
    // The sender equals the address in the CSV's first data row.
    ASSERT_TRUE(window.db().exec("INSERT INTO contact_emails (id, direction, from_addr, to_addrs, subject, sent_at, created_at) "
                                 "VALUES ('t1', 'in', 'petr@example.ru', '[\"me@here.com\"]', 'Invoice 42 ✓', 1700000000, 1700000000)"));
    EXPECT_EQ(window.run(import_and_open), 0);
    // The three rows went in one batch, not one save each.
    EXPECT_TRUE(window.called(window.tab_label(), "contacts_save_batch"));
    EXPECT_FALSE(window.called(window.tab_label(), "contact_save"));
}

// Creates a deal in the editor, then opens its card by pressing and releasing the pointer at the
// same point. Without movement between the two events the gesture counts as a click, whereas the
// drag in the next scenario moves between them.
void create_and_move(WorkspaceWindow& w)
{
    auto const& label = w.tab_label();
    auto body = [&](std::string const& ready) { return w.ask_text(label, ready, "document.body.innerText"); };
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "deals_list"); })) << label;
    // Waits for the page's bridge object as well as its text, so that the clicks that follow reach
    // a page able to issue commands.
    ASSERT_NE(body("!!window.__TOVELIN__ && document.body.innerText.indexOf('New deal') >= 0").find("Pipeline"), std::string::npos);
    ASSERT_EQ(w.ask(label, "true", HELPERS), nlohmann::json(true));
    EXPECT_EQ(w.ask(label, "true", "window.__t.click('New deal')"), nlohmann::json(true));
    // The calls are chained with &&, so the answer is true only when the four fields were found
    // and filled. The title is typed with a space on each side on purpose; the later lookups use
    // it without them.
    auto typed = w.ask(label, "!!window.__t.field('Deal')",
        "window.__t.type(window.__t.field('Deal'), ' Website for Ünïcorn ') && window.__t.type(window.__t.field('Value (£)'), '1200')"
        " && window.__t.type(window.__t.field('Next step * required'), 'Call Ana') && window.__t.type(window.__t.field('By when *'), '2099-03-04')");
    EXPECT_EQ(typed, nlohmann::json(true));
    // The Save button stays disabled until the editor accepts the required fields, so the click
    // waits for it.
    EXPECT_EQ(w.ask(label, "window.__t.button('Save') && !window.__t.button('Save').disabled", "window.__t.click('Save')"), nlohmann::json(true));
    // Matches the trimmed title exactly, so a card labelled with the typed spaces would not be
    // found.
    auto lead = body("!!document.querySelector('[aria-label=\"Website for Ünïcorn\"]')");
    EXPECT_NE(lead.find("Call Ana"), std::string::npos) << lead;

    // Along the pipeline: open the card, move it to Proposal in the editor.
    EXPECT_EQ(w.ask(label, "true",
                  "(function(){ var card = document.querySelector('[aria-label=\"Website for Ünïcorn\"]');"
                  " card.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, clientX: 10, clientY: 10}));"
                  " card.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, clientX: 10, clientY: 10})); return true; })()"),
        nlohmann::json(true));
    // The field is a select, so the helper sets the option's value and raises change instead of
    // input.
    EXPECT_EQ(w.ask(label, "!!window.__t.field('Stage')", "window.__t.type(window.__t.field('Stage'), 'proposal')"), nlohmann::json(true));
    EXPECT_EQ(w.ask(label, "true", "window.__t.click('Save')"), nlohmann::json(true));
    // Looks for the card inside the Proposal column, since the title appearing elsewhere on the
    // page would not show that it moved.
    auto moved = w.ask_text(label,
        "(function(){ var c = document.querySelector('[aria-label=\"Proposal\"]'); return !!c && c.innerText.indexOf('Website for Ünïcorn') >= 0; })()",
        "document.querySelector('[aria-label=\"Proposal\"]').innerText");
    EXPECT_NE(moved.find("Website for Ünïcorn"), std::string::npos) << moved;
    // Confirms that the move was saved and that the stored title lost its outer spaces. In SQL,
    // joining with a NULL gives NULL, so a missing part cannot pass unnoticed.
    EXPECT_EQ(tovelin::testing::cell_text(w.app().state<DbState>(), "SELECT stage || '|' || title FROM deals"),
        "proposal|Website for Ünïcorn");
    screenshot("TOVELIN_PIPELINE_SCREENSHOT");
}

TEST(ContactsGtk, APersonCreatesADealAndMovesItAlongInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    WorkspaceWindow window("pipeline", contacts_modules());
    ASSERT_TRUE(window.prepare("pipeline_tab", "tovelin://pipeline"));
    EXPECT_EQ(window.run(create_and_move), 0);
}

// Drags the card by three synthetic pointer events sent to the card itself, so the target is
// conveyed by coordinates alone. The drop point is the middle of the Won column, 40 pixels below
// its top: a column at left 800 with width 200 gives x = 900.
void win_into_a_new_client(WorkspaceWindow& w)
{
    auto const& label = w.tab_label();
    auto body = [&](std::string const& ready) { return w.ask_text(label, ready, "document.body.innerText"); };
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "deals_list"); })) << label;
    // The card comes from a seeded row, so its presence shows that the deals have been rendered
    // before anything is dragged.
    ASSERT_EQ(w.ask(label, "!!document.querySelector('[aria-label=\"Retainer für Ünïcorn\"]')", HELPERS), nlohmann::json(true));
    // Dragged by the pointer from the card onto the Won column, as a person drags it.
    EXPECT_EQ(w.ask(label, "true",
                  "(function(){ var card = document.querySelector('[aria-label=\"Retainer für Ünïcorn\"]');"
                  " var won = document.querySelector('[data-stage=\"won\"]').getBoundingClientRect(); var from = card.getBoundingClientRect();"
                  " var x = won.left + won.width / 2, y = won.top + 40;"
                  " card.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, clientX: from.left + 5, clientY: from.top + 5}));"
                  " card.dispatchEvent(new PointerEvent('pointermove', {bubbles: true, clientX: x, clientY: y}));"
                  " card.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, clientX: x, clientY: y})); return true; })()"),
        nlohmann::json(true));
    // Dropping on Won opens a dialog instead of finishing at once; its address field marks it as
    // ready for typing.
    auto dialog = body("!!window.__t.field('Company address')");
    EXPECT_NE(dialog.find("A won deal becomes a client Workspace"), std::string::npos) << dialog;
    EXPECT_EQ(w.ask(label, "true", "window.__t.type(window.__t.field('Company address'), 'Hauptstraße 5, Köln')"), nlohmann::json(true));
    EXPECT_EQ(w.ask(label, "true", "window.__t.click('Create client Workspace')"), nlohmann::json(true));
    // The workspace takes the deal's company as its name, and the message confirms that before the
    // database is read.
    auto ready = body("document.body.innerText.indexOf('is ready') >= 0");
    EXPECT_NE(ready.find("\"Ünïcorn GmbH\" is ready"), std::string::npos) << ready;

    auto& db = w.app().state<DbState>();
    // The new workspace's id is not known beforehand, so it is looked up by name and then used in
    // the queries below.
    auto client = tovelin::testing::cell_text(db, "SELECT id FROM workspaces WHERE name = 'Ünïcorn GmbH'");
    ASSERT_FALSE(client.empty());
    // The deal must have changed stage and point at the workspace just created.
    EXPECT_EQ(tovelin::testing::cell_text(db, "SELECT stage || '|' || client_workspace_id FROM deals WHERE id = 'd1'"), "won|" + client);
    // The lead must now be found under the new workspace's id, while the seeded contact was
    // inserted under workspace a.
    EXPECT_EQ(tovelin::testing::cell_text(db, "SELECT name || '|' || email FROM contacts WHERE workspace_id = '" + client + "'"),
        "Ann Łęcka|ann@unicorn.example");
    EXPECT_EQ(tovelin::testing::cell_text(db, "SELECT address FROM workspace_profile WHERE workspace_id = '" + client + "'"), "Hauptstraße 5, Köln");
    screenshot("TOVELIN_WON_SCREENSHOT");
}

// Starts from a deal already at the proposal stage, so the scenario is about winning alone and
// does not repeat the editor steps.
TEST(ContactsGtk, APersonWinsADealIntoANewClientWorkspaceInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    WorkspaceWindow window("pipeline-won", contacts_modules());
    ASSERT_TRUE(window.prepare("pipeline_tab", "tovelin://pipeline"));
    ASSERT_TRUE(window.db().exec("INSERT INTO contacts (id, workspace_id, name, email, first_name, last_name, company) "
                                 "VALUES ('c1', 'a', 'Ann Łęcka', 'ann@unicorn.example', 'Ann', 'Łęcka', 'Ünïcorn GmbH')"));
    // The deal refers to the contact by its id c1, which is how the winning step can tell whom to
    // place in the new workspace.
    ASSERT_TRUE(window.db().exec("INSERT INTO deals (id, workspace_id, title, contact_id, company, value_minor, currency, stage, next_step, "
                                 "next_step_date, value_cadence) VALUES ('d1', 'a', 'Retainer für Ünïcorn', 'c1', 'Ünïcorn GmbH', 50000, 'EUR', "
                                 "'proposal', 'Call', '2099-01-01', 'monthly')"));
    EXPECT_EQ(window.run(win_into_a_new_client), 0);
}

// The deal editor's "Workspace / Company" field: typing part of a name offers the user's other
// workspaces, and the one picked is linked as the deal's existing client, whose contacts the
// contact choice then lists first.
void link_an_existing_client(WorkspaceWindow& w)
{
    auto const& label = w.tab_label();
    auto body = [&](std::string const& ready) { return w.ask_text(label, ready, "document.body.innerText"); };
    // The company field's suggestions come from the workspace list, so this waits for that request
    // rather than for the deals.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "list_workspaces"); })) << label;
    ASSERT_EQ(w.ask(label, "!!window.__TOVELIN__ && document.body.innerText.indexOf('New deal') >= 0", HELPERS), nlohmann::json(true));
    EXPECT_EQ(w.ask(label, "true", "window.__t.click('New deal')"), nlohmann::json(true));
    // Besides calling focus, the script dispatches focusin itself, because a window without system
    // focus may not raise it. The text "nord" in lower case has to find "Nordlicht GmbH", so the
    // match must ignore case.
    auto typed = w.ask(label, "!!window.__t.field('Deal')",
        "window.__t.type(window.__t.field('Deal'), 'Brand refresh') && window.__t.type(window.__t.field('Next step * required'), 'Send quote')"
        " && window.__t.type(window.__t.field('By when *'), '2099-03-04')"
        " && (function(){ var f = window.__t.field('Workspace / Company'); f.focus(); f.dispatchEvent(new FocusEvent('focusin', {bubbles: true}));"
        " return window.__t.type(f, 'nord'); })()");
    EXPECT_EQ(typed, nlohmann::json(true));
    auto offered = w.ask_text(label, "!!document.querySelector('[role=\"listbox\"][aria-label=\"Your Workspaces\"]')",
        "document.querySelector('[aria-label=\"Your Workspaces\"]').innerText");
    EXPECT_NE(offered.find("Nordlicht GmbH"), std::string::npos) << offered;
    // The person's own workspace does not match the typed text and must be filtered out of the
    // suggestions.
    EXPECT_EQ(offered.find("Acme"), std::string::npos) << offered;
    screenshot("TOVELIN_DEAL_CLIENT_SCREENSHOT");
    EXPECT_EQ(w.ask(label, "true",
                  "(function(){ var o = Array.from(document.querySelectorAll('[role=\"option\"]')).find(function(b){ return b.innerText.indexOf('Nordlicht GmbH') === 0; });"
                  " o.click(); return true; })()"),
        nlohmann::json(true));
    // The wording changes once the choice is linked, and the offer to treat it as a new company
    // shows that the link can be undone.
    auto linked = body("document.body.innerText.indexOf('Existing client') >= 0");
    EXPECT_NE(linked.find("Treat as a new company instead"), std::string::npos) << linked;
    // Flattens the grouped choices into one line, with options joined by commas and groups by
    // bars. Equality with the single expected group therefore rules out a second group or an extra
    // contact.
    auto grouped = w.ask_text(label, "!!document.querySelector('optgroup')",
        "Array.from(document.querySelectorAll('optgroup')).map(function(g){ return g.label + ': ' + Array.from(g.children).map(function(o){ return o.textContent; }).join(', '); }).join(' | ')");
    EXPECT_EQ(grouped, "Nordlicht GmbH contacts: Nia Berg");
    // A select takes the option's value, here the contact's id, not the name shown.
    EXPECT_EQ(w.ask(label, "true", "window.__t.type(window.__t.field('Contact (lead)'), 'cn1')"), nlohmann::json(true));
    EXPECT_EQ(w.ask(label, "window.__t.button('Save') && !window.__t.button('Save').disabled", "window.__t.click('Save')"), nlohmann::json(true));
    // The returned text is not needed; the call waits for the saved deal's card so that the query
    // below does not run too early.
    body("!!document.querySelector('[aria-label=\"Brand refresh\"]')");
    // Company text, linked workspace and contact are stored separately, so the three are joined
    // and checked together.
    EXPECT_EQ(tovelin::testing::cell_text(w.app().state<DbState>(), "SELECT company || '|' || client_workspace_id || '|' || contact_id FROM deals"),
        "Nordlicht GmbH|n|cn1");
}

// Seeds a second workspace with one contact of its own, which is the smallest setup in which a
// suggestion can be offered and its contacts grouped.
TEST(ContactsGtk, APersonLinksADealToAnExistingClientInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    WorkspaceWindow window("pipeline-client", contacts_modules());
    ASSERT_TRUE(window.prepare("pipeline_tab", "tovelin://pipeline"));
    ASSERT_TRUE(window.db().exec("INSERT INTO workspaces (id, name) VALUES ('n', 'Nordlicht GmbH')"));
    ASSERT_TRUE(window.db().exec("INSERT INTO contacts (id, workspace_id, name, first_name, last_name, company) "
                                 "VALUES ('cn1', 'n', 'Nia Berg', 'Nia', 'Berg', 'Nordlicht GmbH')"));
    EXPECT_EQ(window.run(link_an_existing_client), 0);
}

// From a contact's card, "Email" then "Gmail" asks for a new tab of the contact's workspace on
// Gmail's compose page, and "Use system email app" hands a mailto address to the system. Both are
// recorded instead of done: no web page is loaded and no mail program started by a test.
// "create_tab" runs off the main thread: what it records is read under the lock.
struct Opened {
    // Guards both lists; the handlers write to them while the scenario polls from its own side.
    std::mutex mutex;
    // Each entry is the workspace id, a space and the address, so a single comparison covers where
    // the tab opens and what it opens.
    std::vector<std::string> tabs;
    std::vector<std::string> external;

    // The pointer to member picks the list, so one locking routine serves tabs and external
    // addresses alike.
    void add(std::vector<std::string> Opened::*list, std::string text)
    {
        std::lock_guard lock(mutex);
        (this->*list).push_back(std::move(text));
    }
    std::vector<std::string> read(std::vector<std::string> Opened::*list)
    {
        std::lock_guard lock(mutex);
        // The copy is made while the lock is still held, so callers can compare or inspect it
        // afterwards without locking.
        return this->*list;
    }
};

// Goes through the card's menu twice, once for each way of composing, and checks the exact address
// that reached the recorders.
void compose_from_the_card(WorkspaceWindow& w, Opened& opened)
{
    auto const& label = w.tab_label();
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "contacts_list"); })) << label;
    ASSERT_EQ(w.ask(label, "!!document.querySelector('[aria-label=\"Zoë Ünal\"]')", HELPERS), nlohmann::json(true));
    // Waits until no menu is open before pressing Email, so the second round cannot act on the
    // first one's closing menu.
    auto pick = [&](std::string const& choice) {
        EXPECT_EQ(w.ask(label, "!document.querySelector('[role=\"menu\"]')",
                      "(function(){ var card = document.querySelector('[aria-label=\"Zoë Ünal\"]');"
                      " Array.from(card.querySelectorAll('button')).find(function(b){ return b.textContent === 'Email'; }).click(); return true; })()"),
            nlohmann::json(true));
        auto menu = w.ask_text(label, "!!document.querySelector('[role=\"menu\"]')", "document.querySelector('[role=\"menu\"]').innerText");
        // The entries are checked before a choice is made, as choosing one dismisses the menu.
        for (auto const* shown : { "Gmail", "Outlook (web)", "Use system email app", "Outlook desktop, Mail - whatever handles mailto" })
            EXPECT_NE(menu.find(shown), std::string::npos) << shown << "\n" << menu;
        if (choice == "Gmail")
            screenshot("TOVELIN_COMPOSE_SCREENSHOT");
        // Matches the start of the button's text because an entry may carry a description after
        // its title. The choice is dumped as JSON to become a quoted script literal.
        EXPECT_EQ(w.ask(label, "true",
                      "(function(){ Array.from(document.querySelectorAll('[role=\"menu\"] button')).find(function(b){ return b.innerText.indexOf("
                          + nlohmann::json(choice).dump() + ") === 0; }).click(); return true; })()"),
            nlohmann::json(true));
    };
    pick("Gmail");
    // The command may finish after the click has returned, hence the polling before the exact
    // comparison.
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return !opened.read(&Opened::tabs).empty(); })) << "no tab asked for";
    // The recipient is a query value and is fully percent-encoded: ë becomes its UTF-8 bytes
    // %C3%AB, the plus %2B and the at sign %40. A bare plus in a query would commonly be read as a
    // space.
    EXPECT_EQ(opened.read(&Opened::tabs), std::vector<std::string> { "a https://mail.google.com/mail/?view=cm&fs=1&to=zo%C3%AB%2Bbills%40acme.example" });
    EXPECT_TRUE(w.called(label, "open_workspace"));
    pick("Use system email app");
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return !opened.read(&Opened::external).empty(); })) << "nothing handed to the system";
    // In a mailto address the plus and the at sign stay literal, and just the non-ASCII letter is
    // encoded. Comparing whole lists also shows that one address was handed over, not several.
    EXPECT_EQ(opened.read(&Opened::external), std::vector<std::string> { "mailto:zo%C3%AB+bills@acme.example" });
}

TEST(ContactsGtk, APersonWritesToAContactFromTheCard)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // Declared ahead of the modules and the window because the handlers hold a reference to it and
    // may run until the window is gone.
    Opened opened;
    auto modules = contacts_modules();
    // Wraps the usual registration: inner is a copy taken before the assignment replaces the
    // callback, so calling it registers the contacts commands and does not recurse. The two
    // recording commands are then added to the same registry.
    modules.commands = [&opened, inner = modules.commands](commands::Registry& registry) {
        inner(registry);
        registry.add("create_tab", [&opened](commands::Call& call) -> Result<nlohmann::json> {
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            auto url = TV_TRY(call.required<std::string>("url"));
            // The id and the address are joined in the form the scenario compares against.
            opened.add(&Opened::tabs, workspace + " " + url);
            return nlohmann::json(nullptr);
        });
        registry.add("open_external", [&opened](commands::Call& call) -> Result<nlohmann::json> {
            opened.add(&Opened::external, TV_TRY(call.required<std::string>("url")));
            return nlohmann::json(nullptr);
        });
    };
    WorkspaceWindow window("contacts-compose", modules);
    ASSERT_TRUE(window.prepare("contacts_tab", "tovelin://contacts"));
    // The address contains a non-ASCII letter and a plus sign, the characters on which the two
    // encodings differ or could go wrong.
    ASSERT_TRUE(window.db().exec("INSERT INTO contacts (id, workspace_id, name, email, first_name, last_name) "
                                 "VALUES ('c1', 'a', 'Zoë Ünal', 'zoë+bills@acme.example', 'Zoë', 'Ünal')"));
    EXPECT_EQ(window.run([&](WorkspaceWindow& w) { compose_from_the_card(w, opened); }), 0);
}

} // namespace
