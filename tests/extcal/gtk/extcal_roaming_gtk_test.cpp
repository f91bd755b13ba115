/*
 * Runs the calendar page in a real window and clicks through it, from a locked vault to a restored
 * calendar link. The test passes two callables to WorkspaceWindow::run: one builds the app's
 * states and leaves a sealed link behind a locked vault, the other is exercise(), which works the
 * page. Screen turns JavaScript expressions into page queries and clicks, and reads the local
 * database to confirm what the page shows. The setup must seal the link, then delete the plain
 * rows, then lock the vault.
 */
#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "extcal/extcal.h"
#include "extcal/extcal_module.h"
#include "extcal/roaming_links.h"
#include "platform/device_key.h"
#include "startup/upward.h"
#include "support/build_paths.h"
#include "vault/vault.h"
// The X headers come after ours: they define None and the like as macros.
#include "support/real_click.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The calendar screen of a workspace whose link was made on another device of the account: while
// the vault is locked the screen says the connection waits and offers to unlock it; unlocked in
// place with the master password, the link is restored and the screen offers "Sync now".
namespace {

using namespace tovelin;
using nlohmann::json;
using namespace std::chrono_literals;
using tovelin::testing::WorkspaceWindow;

// The setup creates the vault with this password and exercise() types it into the page, so both
// must use the same constant.
constexpr char const* MASTER = "correct horse battery staple";

// Pictures are a by-product: the results of the folder creation and of the command are dropped, so
// a machine without the `import` tool still passes. The predicate is never true, so the wait lasts
// its full 800 ms.
void shot(std::string const& name)
{
    // The display shows a page a few frames after the page has changed; the picture waits for them.
    (void)tovelin::testing::spin_until([] { return false; }, 800ms);
    std::filesystem::path folder = tovelin::testing::built_path(TOVELIN_EXTCAL_SHOTS);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // `-window root` takes the whole display, not just the workspace window.
    auto command = "import -window root '" + (folder / (name + ".png")).string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
}

// Elements are passed around as JavaScript expressions, not as selectors, so that a button can be
// found by its text. The window is held by reference and must outlive this object.
struct Screen {
    WorkspaceWindow& window;

    std::string ask(std::string const& ready, std::string const& value) { return window.ask_text(window.tab_label(), ready, value); }
    bool click(std::string const& element)
    {
        // The element is scrolled into view before it is measured, because getBoundingClientRect()
        // counts from the visible area. The click goes to the middle: left 100 and width 80 give x
        // = 140.
        auto where = json::parse(ask("!!(" + element + ")",
                                     "(function(){ var e = (" + element + "); e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect(); "
                                     "return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()"),
            nullptr, false);
        // With exceptions off, text that is not JSON parses to a discarded value. An element that
        // never appeared therefore makes click() return false instead of throwing.
        if (!where.is_array())
            return false;
        return tovelin::testing::real_click("view=calendar", where[0].get<double>(), where[1].get<double>());
    }
    // Builds an expression for the first button whose trimmed text matches exactly; it gives
    // undefined when there is none, which `!!` turns into false. The JSON dump quotes both strings
    // for JavaScript, so a scope may itself contain double quotes.
    static std::string button(std::string const& scope, std::string const& text)
    {
        return "Array.from(document.querySelectorAll(" + json(scope + " button").dump() + ")).find(function(b){ return b.textContent.trim() === "
            + json(text).dump() + "; })";
    }
    std::string local(std::string const& sql) { return tovelin::testing::db_text(window.app(), sql); }
};

// Gives null while the hint is absent, so `!!` in front tests for its presence and `!` for its
// absence.
constexpr char const* HINT = "document.querySelector('[role=status][aria-label=\"Calendar connection waiting\"]')";

// The steps build on each other, so a click that fails ends the function through ASSERT, while a
// wrong text is noted and the run goes on.
void exercise(Screen& screen)
{
    ASSERT_TRUE(screen.window.settle_chrome());
    // Runs of white space are folded into one space, so line breaks between the hint's parts do
    // not matter to the comparison.
    EXPECT_EQ(screen.ask(std::string("!!") + HINT, std::string(HINT) + ".innerText.replace(/\\s+/g, ' ').trim()"),
        "Calendar connection waiting. Unlock your Password Vault to allow calendar syncing. Unlock vault");
    shot("extcal-roaming-01-waiting");

    ASSERT_TRUE(screen.click(Screen::button("[role=status]", "Unlock vault")));
    auto field = "document.querySelector('section[aria-label=\"Unlock your vault\"] input[type=password]')";
    // The value goes in through the prototype's own setter, followed by a bubbling input event. A
    // page library such as React, which puts its own `value` property on the element, would miss
    // the change after a plain assignment.
    EXPECT_EQ(screen.ask(std::string("!!") + field,
                  std::string("(function(){ var input = ") + field
                      + "; input.focus(); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, "
                      + json(MASTER).dump() + "); input.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; })()"),
        "typed");
    shot("extcal-roaming-02-unlock");
    // The hint's button had the same text; the section in the scope selects the one in the unlock
    // form.
    ASSERT_TRUE(screen.click(Screen::button("section[aria-label=\"Unlock your vault\"]", "Unlock vault")));

    EXPECT_EQ(screen.ask(std::string("!!") + Screen::button("header", "Sync now"), "'shown'"), "shown");
    EXPECT_EQ(screen.ask(std::string("!") + HINT, std::string(HINT) + " ? 'still waiting' : 'gone'"), "gone");
    // The setup deleted the rows under `extcal.a.`, so these two values can only be there because
    // the link was restored.
    EXPECT_EQ(screen.local("SELECT value FROM app_settings WHERE key = 'extcal.a.calendar_name'"), "Team Ø calendar");
    EXPECT_EQ(screen.local("SELECT value FROM app_settings WHERE key = 'extcal.a.status'"), "connected");
    shot("extcal-roaming-03-restored");
}

TEST(ExtcalRoamingGtk, TheCalendarAsksForTheVaultAndShowsTheLinkOnceItIsUnlocked)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // A click needs both functions, pointer motion and button press, so the test is skipped if
    // either one is missing.
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button)
        GTEST_SKIP() << "needs libXtst";

    WorkspaceWindow window("extcal-roaming", { [](auto& schema) {
                                                  calendar::add_schema_steps(schema);
                                                  vault::add_schema_steps(schema);
                                              },
                                                 [](auto& registry) {
                                                     calendar::register_module(registry);
                                                     extcal::register_module(registry);
                                                     vault::register_module(registry);
                                                 } });
    ASSERT_TRUE(window.prepare("cal_tab", "tovelin://calendar"));

    // Restoring a link must work without connecting again, so any attempt to open a connection
    // window gets an error. It is declared outside run() because ExtCal is handed the object
    // itself.
    struct NoConnectionWindow final : extcal::ConnectionWindow {
        Result<void> open(std::string, std::string, std::string) override { return fail("no connection window in this test"); }
        void close_all() override { }
    } no_window;
    // Set inside the setup callable and checked after run(). A failed ASSERT there leaves only
    // that callable, and this then stays false.
    bool sealed = false;
    Screen screen { window };
    EXPECT_EQ(window.run([&](WorkspaceWindow&) { exercise(screen); },
                  [&](App& app) {
                      app.states().manage(std::make_unique<extcal::ExtCal>(app, no_window), "ExtCal");
                      platform::set_device_key_store(app, std::make_shared<platform::MemoryDeviceKeyStore>());
                      // Must be managed before the Vault is made: the Vault's constructor takes
                      // this one object for two of its parameters.
                      app.states().manage(std::make_unique<startup::VaultUpward>(app), "VaultUpward");
                      auto& upward = app.state<startup::VaultUpward>();
                      app.states().manage(std::make_unique<vault::Vault>(app, upward, upward), "Vault");
                      // Another device of the account sealed the link; this one holds only the
                      // synced row, and its vault is locked.
                      ASSERT_TRUE(vault::of(app).setup(MASTER));
                      {
                          // The block gives the database lock back before seal_extcal() runs,
                          // which gets the app and not this connection.
                          auto guard = app.state<DbState>().db.lock_or_error();
                          ASSERT_TRUE(guard);
                          for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>> { { "provider", "google" },
                                   { "refresh_token", "1//roamed" }, { "status", "connected" }, { "calendar_id", "team@example.com" },
                                   { "calendar_name", "Team Ø calendar" } })
                              ASSERT_TRUE(guard->connection().execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2)", "extcal.a." + name, value));
                      }
                      // Comes after the inserts, which supply the link to seal, and before the
                      // delete and lock() below.
                      extcal::roaming::seal_extcal(app, "a");
                      {
                          auto guard = app.state<DbState>().db.lock_or_error();
                          ASSERT_TRUE(guard);
                          sealed = extcal::roaming::pending_extcal(guard->connection(), "a");
                          ASSERT_TRUE(guard->connection().exec("DELETE FROM app_settings WHERE key LIKE 'extcal.a.%'"));
                      }
                      // Locking comes last, so that the page meets a locked vault and has to ask
                      // for it.
                      vault::of(app).lock();
                  }),
        0);
    EXPECT_TRUE(sealed);
}

} // namespace
