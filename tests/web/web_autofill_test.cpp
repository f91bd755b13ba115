/*
 * Drives password autofill from end to end: a test posts the JSON message a page would send, or
 * dispatches a command, and then reads the scripts run in the tab, the events for the front end
 * and the log. SetUp works in a fixed order: table columns and password tables, the vault, the
 * capture state built on it, the commands, then one stored credential and its tab. The member
 * label chooses the tab that post and isolated_scripts work on. Time comes from a clock that tests
 * move by hand.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "platform/device_key.h"
#include "support/vault_object.h"
#include "tabs/tabs_groups.h"
#include "vault/site_address.h"
#include "vault/vault.h"
#include "vault/vault_autofill_capture.h"
#include "vault/vault_autofill_match.h"
#include "vault/vault_records.h"
#include "vault/vault_store.h"
#include "web/web_autofill.h"
#include "web/web_module.h"

#include <gmock/gmock.h>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char const* LOGIN = "https://login.example.com/signin?next=1";
constexpr char const* ORIGIN = "https://login.example.com";

// Does nothing when the vault unlocks or the identity changes, so unlocking sets off no follow-up
// work that could show up in a test's scripts, events or log.
class NothingAfterUnlock final : public vault::AfterUnlock {
public:
    void after_unlock(sql::Connection&, vault::Unlocked&) override { }
    void identity_changed(sql::Connection&, std::string_view) override { }
};

// A tab "t1" of workspace "w1" in its main window, with an unlocked vault that holds one
// credential of the login site.
class AutofillPages : public WebFixture {
protected:
    Clock* test_clock() override { return &manual_clock; }

    void SetUp() override
    {
        WebFixture::SetUp();
        // SQLite refuses to add a NOT NULL column without a default, hence the ''. The name column
        // must exist before the row below is inserted.
        exec("ALTER TABLE workspaces ADD COLUMN name TEXT NOT NULL DEFAULT ''");
        exec("ALTER TABLE workspaces ADD COLUMN parent_id TEXT");
        exec("ALTER TABLE workspaces ADD COLUMN archived_at TEXT");
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Work')");
        {
            auto guard = app().state<DbState>().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(vault::init_passwords(guard->connection()));
        }
        platform::set_device_key_store(app(), std::make_shared<platform::MemoryDeviceKeyStore>());
        app().states().manage(std::make_unique<vault::Vault>(app(), after, neighbours), "Vault");
        auto& vault = app().state<vault::Vault>();
        app().states().manage(std::make_unique<vault::CaptureState>(app(), vault), "CaptureState");
        web::register_module(app().commands());
        vault::register_site_commands(app().commands());
        vault::register_match_commands(app().commands());
        vault::register_capture_commands(app().commands());
        (void)app().states().manage(std::make_unique<tabs::Groups>(), "Groups");
        ASSERT_TRUE(vault.setup("correct horse battery"));
        vault::EntryBlob entry;
        entry.origin = ORIGIN;
        // Quotes here, and a backslash, a quote and a newline in the password, have to be escaped
        // when the values become JavaScript strings; copied plainly, they would end a string
        // early.
        entry.username = "ann \"the\" admin";
        entry.password = "pa\\ss\"word\n1";
        ASSERT_TRUE(vault::save_credential(vault, "workspace", std::string("w1"), entry));
        label = tab("t1", LOGIN);
        // Makes t1 the active tab of w1 in window ws_w1, the window that call names as the sender
        // of its commands.
        tabs::register_group(app(), "w1", "w1", "ws_w1", false, std::string("t1"));
        debug::testing::reset();
    }

    void post(std::string const& body, bool main_frame, std::string const& frame_origin)
    {
        shell().fire_page_message(shell::PageMessage { label, body, false, main_frame, frame_origin });
        // Runs what the message set off to its end, so a test can also check that nothing
        // happened.
        shell().run_until_idle();
    }
    std::vector<std::string> isolated_scripts()
    {
        std::vector<std::string> out;
        // The shell's record keeps growing during a test, so callers compare with an earlier size
        // or look at the last entry.
        for (auto const& record : shell().scripts())
            if (record.label == label && record.isolated)
                out.push_back(record.script);
        return out;
    }
    std::pair<bool, std::string> call(std::string const& command, std::string const& args)
    {
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { command, args, "ws_w1", [&](bool ok, std::string text) { answer.emplace(ok, text); } };
        EXPECT_TRUE(commands::dispatch(app(), std::move(invocation)));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }
    std::vector<std::string> payloads(std::string const& name)
    {
        std::vector<std::string> out;
        for (auto const& event : shell().events())
            if (event.name == name)
                out.push_back(event.payload);
        return out;
    }

    // The one fill script for the stored credential.
    static std::string expected_fill(char const* function = "__tvfill")
    {
        // The script itself checks location.origin and that the function exists before it calls
        // it, so on a page that has moved to another origin the call is not made. The literals are
        // the stored values in escaped form, the newline as a backslash and an n.
        return std::string("location.origin===\"https://login.example.com\"&&window.") + function + "&&window." + function
            + "(\"ann \\\"the\\\" admin\",\"pa\\\\ss\\\"word\\n1\");";
    }

    NothingAfterUnlock after;
    tovelin::testing::VaultNeighboursDouble neighbours;
    std::string label;
};

constexpr char const* SCAN = R"({"t":"scan","pw":true,"user":true,"fillable":true,"inputs":2,"shadow":0,"frames":1})";

TEST_F(AutofillPages, AScanFillsOnlyWhenAFrameOfTheTabsOriginAsks)
{
    struct Case {
        char const* name;
        bool main_frame;
        char const* frame_origin;
        bool fills;
    };
    // A frame has to match the tab's origin, not just its site: cdn.example.com is refused for a
    // tab at login.example.com. "null" is how browsers write an opaque origin, and it matches
    // nothing, not even from the main frame. An unknown origin is accepted from the main frame but
    // not from a sub-frame.
    Case const cases[] = {
        { "the main frame of the page", true, ORIGIN, true },
        { "a frame of the same origin", false, ORIGIN, true },
        { "the origin in other letter case", true, "https://LOGIN.example.com", true },
        { "a frame of another site", false, "https://ads.example.net", false },
        { "a frame of another host of the site", false, "https://cdn.example.com", false },
        { "a sandboxed frame", false, "null", false },
        { "a top document of an opaque origin", true, "null", false },
        { "a main frame that already shows another site", true, "https://evil.test", false },
        { "unknown origin, main frame", true, "", true },
        { "unknown origin, sub-frame", false, "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = isolated_scripts().size();
        post(SCAN, c.main_frame, c.frame_origin);
        auto scripts = isolated_scripts();
        if (c.fills) {
            ASSERT_EQ(scripts.size(), before + 1);
            EXPECT_EQ(scripts.back(), expected_fill());
        } else {
            EXPECT_EQ(scripts.size(), before);
        }
    }
    for (auto const& record : shell().scripts())
        EXPECT_TRUE(record.isolated || record.script.find("__tvfill") == std::string::npos) << "nothing runs in the page's own world";
    // Six of the ten cases are refused, with one log line each.
    EXPECT_EQ(log_count("from a frame of another origin - ignored"), 6);
    EXPECT_EQ(log_count("pa\\ss"), 0) << "no password in the log";
}

TEST_F(AutofillPages, AScanThatMayNotFillLogsAndLeavesThePageAlone)
{
    // The body leaves out shadow and frames, which the log then gives as 0. The credential
    // matches, so fillable alone holds the fill back.
    post(R"({"t":"scan","pw":true,"user":true,"fillable":false,"inputs":2})", true, ORIGIN);
    EXPECT_EQ(log_count("PWDIAG t1 scan origin=https://login.example.com pw=true user=true inputs=2 shadow=0 frames=0 "
                        "matched=true fillable=false"),
        1);
    EXPECT_THAT(isolated_scripts(), IsEmpty());

    // Switched off with a trailing slash and on again without one: both forms mean the same site.
    // That it is on again shows in the last scan, which gets as far as matching.
    EXPECT_EQ(call("set_autofill_site_off", R"({"workspaceId":"w1","origin":"https://login.example.com/","off":true})").first, true);
    post(SCAN, true, ORIGIN);
    EXPECT_EQ(log_count("PWDIAG t1 scan origin=https://login.example.com - autofill off for this site, not filled"), 1);
    EXPECT_THAT(isolated_scripts(), IsEmpty());

    EXPECT_EQ(call("set_autofill_site_off", R"({"workspaceId":"w1","origin":"https://login.example.com","off":false})").first, true);
    app().state<vault::Vault>().lock();
    post(SCAN, true, ORIGIN);
    EXPECT_EQ(log_count("matched=false fillable=true"), 1) << "a locked vault matches nothing";
    EXPECT_THAT(isolated_scripts(), IsEmpty());
}

TEST_F(AutofillPages, ASubmitIsOfferedUnderTheFramesOwnSite)
{
    post(R"({"t":"submit","username":"ann","password":"new-secret"})", false, "https://ads.example.net");
    EXPECT_THAT(payloads("password-capture-w1"), IsEmpty()) << "a frame of another site cannot offer a credential";

    // The event names the origin and the user but leaves out the password.
    post(R"({"t":"submit","username":"ann","password":"new-secret"})", true, ORIGIN);
    EXPECT_THAT(payloads("password-capture-w1"), ElementsAre(R"({"origin":"https://login.example.com","username":"ann"})"));

    // A fill remembers the user name; a later submit without one (a password-only step) takes it.
    post(SCAN, true, ORIGIN);
    // A username that is not a string counts as missing, so the filled name takes its place. That
    // name differs from the "ann" offered above; with the clock standing still, a second submit of
    // the same name would be skipped as a repeat.
    post(R"({"t":"submit","password":"step-two","username":5})", true, ORIGIN);
    EXPECT_EQ(payloads("password-capture-w1").back(), R"({"origin":"https://login.example.com","username":"ann \"the\" admin"})");
    EXPECT_EQ(log_count("new-secret") + log_count("step-two"), 0);
}

TEST_F(AutofillPages, TheSwitchedOffManagerStillHearsSubmitsOnly)
{
    // The setting takes effect at the next message, with no restart here or after the DELETE
    // further down. Without a row the manager is on.
    exec("INSERT INTO app_settings (key, value) VALUES ('password_manager_enabled', '0')");
    post(SCAN, true, ORIGIN);
    post(R"({"t":"pwgen"})", true, ORIGIN);
    EXPECT_THAT(isolated_scripts(), IsEmpty());
    EXPECT_THAT(payloads("pwgen-offer"), IsEmpty());
    post(R"({"t":"submit","username":"u","password":"other-pw"})", true, ORIGIN);
    EXPECT_EQ(payloads("password-capture-w1").size(), 1u);
    // Not filling is a successful answer with the value false, not an error.
    EXPECT_EQ(call("autofill_fill_active", R"({"workspaceId":"w1"})"), std::make_pair(true, std::string("false")));

    exec("DELETE FROM app_settings WHERE key = 'password_manager_enabled'");
    post(R"({"t":"pwgen"})", true, ORIGIN);
    EXPECT_THAT(payloads("pwgen-offer"), ElementsAre(R"({"workspaceId":"w1","tabId":"t1"})"));
}

TEST_F(AutofillPages, TheFillCommandsFillTheActiveTabOfItsOwnSiteOnly)
{
    // The command needs no scan before it. With focused set it calls __tvfillFocused in place of
    // __tvfill.
    EXPECT_EQ(call("autofill_fill_active", R"({"workspaceId":"w1","focused":true})"), std::make_pair(true, std::string("true")));
    EXPECT_THAT(isolated_scripts(), ElementsAre(expected_fill("__tvfillFocused")));
    EXPECT_EQ(call("autofill_fill_active", R"({"workspaceId":"nobody"})"), std::make_pair(true, std::string("false")));

    auto entry_id = text("SELECT entry_id FROM vault_entries LIMIT 1");
    EXPECT_EQ(call("autofill_fill_entry", R"({"workspaceId":"w1","entryId":")" + entry_id + R"("})"), std::make_pair(true, std::string("true")));
    EXPECT_EQ(isolated_scripts().back(), expected_fill());

    // The tab moved on to another site: neither the best match nor a picked entry goes there.
    exec("UPDATE tabs SET url = 'https://evil.test/' WHERE id = 't1'");
    auto count = isolated_scripts().size();
    EXPECT_EQ(call("autofill_fill_active", R"({"workspaceId":"w1"})"), std::make_pair(true, std::string("false")));
    EXPECT_EQ(log_count("PWDIAG t1 manual fill: no credential for https://evil.test"), 1);
    EXPECT_EQ(call("autofill_fill_entry", R"({"workspaceId":"w1","entryId":")" + entry_id + R"("})"),
        std::make_pair(false, std::string(vault::NOT_THIS_SITE)));
    EXPECT_EQ(isolated_scripts().size(), count);

    exec("UPDATE tabs SET url = 'tovelin://calendar' WHERE id = 't1'");
    EXPECT_EQ(call("autofill_fill_active", R"({"workspaceId":"w1"})"), std::make_pair(false, std::string("not a web page")));

    EXPECT_EQ(call("pwgen_fill", R"({"tabId":"asleep","password":"x"})"), std::make_pair(false, std::string("tab has no webview")));
    EXPECT_EQ(call("pwgen_fill", R"({"tabId":"t1","password":"Gen\"erated"})"), std::make_pair(true, std::string("null")));
    // Just the tail is compared: a function expression called at once with the escaped password.
    EXPECT_THAT(isolated_scripts().back(), ::testing::EndsWith("})(\"Gen\\\"erated\");"));
}

// The engine commits a page and runs its scripts before the program has stored the tab's new
// address (that happens when the load is reported). The login page's first scan still fills it,
// and a submit from it is offered under its own origin; a page of another origin still cannot
// speak for the tab.
TEST_F(AutofillPages, TheFirstScanOfAPageFillsBeforeTheTabsAddressIsStored)
{
    // SetUp opened the tab at the login page, so it is the table alone that differs. A scan,
    // unlike the fill commands, is not held to this row.
    exec("UPDATE tabs SET url = 'https://news.example.net/today' WHERE id = 't1'");
    post(SCAN, true, ORIGIN);
    EXPECT_THAT(isolated_scripts(), ElementsAre(expected_fill()));
    EXPECT_EQ(log_count("from a frame of another origin - ignored"), 0);

    post(R"({"t":"submit","username":"bob","password":"typed-secret"})", true, ORIGIN);
    EXPECT_THAT(payloads("password-capture-w1"), ElementsAre(R"({"origin":"https://login.example.com","username":"bob"})"));

    // This origin equals the stored address and is refused all the same; a check against the table
    // alone would accept it.
    post(SCAN, true, "https://news.example.net");
    EXPECT_EQ(isolated_scripts().size(), 1u) << "the page that was there before speaks for the tab no more";
    EXPECT_EQ(log_count("from a frame of another origin - ignored"), 1);
}

// Registrants under one public suffix are separate sites: a credential of one is never filled into,
// listed for or picked for another.
TEST_F(AutofillPages, ACredentialOfOneSiteUnderAPublicSuffixStaysOffItsNeighbours)
{
    auto& vault = app().state<vault::Vault>();
    vault::EntryBlob entry;
    entry.origin = "https://victim.github.io";
    entry.username = "victim";
    entry.password = "victim-secret";
    ASSERT_TRUE(vault::save_credential(vault, "workspace", std::string("w1"), entry));
    // SetUp has already stored a credential, so the highest rowid picks the one just saved.
    auto victim_id = text("SELECT entry_id FROM vault_entries ORDER BY rowid DESC LIMIT 1");

    struct Case {
        char const* tab;
        char const* url;
        char const* origin;
        bool fills;
    };
    // github.io is on the Public Suffix List, so a site there is one label longer.
    // docs.victim.github.io belongs to victim.github.io and gets its credential; evil.github.io is
    // another site, and so is github.io itself. Credentials are thus matched by site, while a
    // frame is held to its tab's exact origin.
    Case const cases[] = {
        { "t2", "https://evil.github.io/login", "https://evil.github.io", false },
        { "t3", "https://github.io/login", "https://github.io", false },
        { "t4", "https://docs.victim.github.io/login", "https://docs.victim.github.io", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // A new tab for each case means a new label, so isolated_scripts starts out empty and its
        // size can be compared outright.
        label = tab(c.tab, c.url);
        post(SCAN, true, c.origin);
        auto scripts = isolated_scripts();
        if (c.fills) {
            ASSERT_EQ(scripts.size(), 1u);
            EXPECT_THAT(scripts.front(), ::testing::HasSubstr(R"(("victim","victim-secret"))"));
        } else {
            EXPECT_THAT(scripts, IsEmpty());
        }
        std::string const args = std::string(R"({"workspaceId":"w1","origin":")") + c.origin + R"("})";
        EXPECT_EQ(call("origin_has_credential", args), std::make_pair(true, std::string(c.fills ? "true" : "false")));
        EXPECT_EQ(call("credentials_for_origin", args).second.find("victim") != std::string::npos, c.fills);
    }

    // Picking the entry by hand on the neighbour's page is refused too.
    tabs::register_group(app(), "w1", "w1", "ws_w1", false, std::string("t2"));
    label = tabs::tab_label("t2");
    EXPECT_EQ(call("autofill_fill_entry", R"({"workspaceId":"w1","entryId":")" + victim_id + R"("})"),
        std::make_pair(false, std::string(vault::NOT_THIS_SITE)));
    EXPECT_THAT(isolated_scripts(), IsEmpty());
}

// One sign-in is one offer to save it, even when the page rewrites its password field at every key
// press and the key repeats; the same login typed again after a pause, or another login, is offered.
TEST_F(AutofillPages, RepeatedSubmitsOfOneLoginOfferItOnce)
{
    // The password changes from typed-0 to typed-58, so a repeat cannot be recognised by it. The
    // last submit comes 58 times 30, or 1740, milliseconds after the first; one offer and 58 skips
    // account for all 59.
    for (int i = 0; i < 59; ++i) {
        post(R"({"t":"submit","username":"bob","password":"typed-)" + std::to_string(i) + R"("})", true, ORIGIN);
        manual_clock.advance(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(payloads("password-capture-w1").size(), 1u);
    auto pending = call("capture_pending", "{}");
    EXPECT_EQ(pending.second, R"({"workspace_id":"w1","origin":"https://login.example.com","username":"bob"})");
    EXPECT_EQ(log_count("PWDIAG capture skip origin=https://login.example.com (same login again)"), 58);

    post(R"({"t":"submit","username":"carol","password":"other"})", true, ORIGIN);
    EXPECT_EQ(payloads("password-capture-w1").size(), 2u) << "another user name is another login";

    // Without this pause the second submit for carol would be skipped, as those for bob were at
    // gaps of 30 milliseconds.
    manual_clock.advance(std::chrono::seconds(3));
    post(R"({"t":"submit","username":"carol","password":"retyped"})", true, ORIGIN);
    EXPECT_EQ(payloads("password-capture-w1").size(), 3u) << "typed again after a pause";
    EXPECT_EQ(log_count("typed-") + log_count("retyped"), 0) << "no password in the log";
}

} // namespace
