/*
 * Tests the path of a password from a web page into the vault and back. A submit becomes an offer,
 * held in CaptureState as the one waiting capture until it is saved, dismissed, replaced or
 * forgotten; stored credentials are then matched to pages by site. CaptureState also remembers,
 * per tab, the last password page and the last filled user name. The save panel is a separate
 * window whose closing does not end the capture. The tests drive this through direct calls and
 * through commands, and read the results from emitted events, the debug log, the database and the
 * shell's windows.
 */
#include "vault/credential_fixture.h"

#include "vault/site_address.h"
#include "vault/vault_autofill_capture.h"
#include "vault/vault_autofill_match.h"
#include "vault/vault_autofill_panel.h"

#include <gmock/gmock.h>

#include <chrono>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Whether a line of the debug log holds `text`.
bool logged(std::string const& text)
{
    for (auto const& line : testing::log_lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Shares one shell, clock, vault and CaptureState between direct calls and commands, so what a
// test offers directly is what a command such as capture_pending then sees.
class Autofill : public CredentialFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since the lines below use the shell, the app and the vault.
        CredentialFixture::SetUp();
        shell.adopt_current_thread_as_main();
        // Registered with the app because both capture() and the commands look the state up there.
        app->states().manage(std::make_unique<CaptureState>(*app, vault()), "CaptureState");
        add_workspace("w", "Work");
        add_workspace("other", "Other");
    }
    CaptureState& capture() { return app->state<CaptureState>(); }

    // Emitted events named `name`, as "payload" texts, after the posted work ran.
    std::vector<std::string> events_named(std::string const& name)
    {
        // The list holds all events since the test began, not only new ones, so a test that
        // repeats an action has to compare counts.
        shell.run_until_idle();
        std::vector<std::string> out;
        for (auto const& event : shell.events())
            if (event.name == name)
                out.push_back(event.payload);
        return out;
    }
    // A command that runs on the worker pool: its answer text, or "<error: ...>".
    std::string task(std::string const& command, nlohmann::json const& args, std::string const& from = "main")
    {
        // Shared with the callback, so an answer that comes after the wait has given up still
        // writes to live memory.
        auto answer = std::make_shared<std::optional<std::string>>();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = from;
        // The wrapper keeps a failure apart from a successful answer, since both come back as one
        // string.
        invocation.respond = [answer](bool ok, std::string text) { *answer = ok ? text : "<error: " + text + ">"; };
        commands::dispatch(*app, std::move(invocation));
        // Runs the shell's work while waiting, ten seconds at most. An expectation and not an
        // assertion, because this method returns a value; without an answer it goes on to "<no
        // answer>".
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(10)));
        // Work the command posted, such as closing a window, must have run before the caller looks
        // at the windows.
        shell.run_until_idle();
        return answer->value_or("<no answer>");
    }
    // Labels of the open save panels of all workspaces; pending work runs first so that a panel
    // about to close is not counted.
    std::vector<std::string> panels()
    {
        shell.run_until_idle();
        std::vector<std::string> out;
        for (auto const& label : shell.window_labels())
            if (label.starts_with("pwsave_"))
                out.push_back(label);
        return out;
    }
};

// Two addresses are one site when scheme and port agree and the registrable domain is the same.
// For login.example.co.uk and a.b.example.co.uk that is example.co.uk. Suffixes under which
// strangers register names, such as co.uk or github.io, are not a shared domain, so
// victim.github.io and evil.github.io stay apart.
TEST(SameSite, ServesTheSameOriginAndSameSchemeSameDomainOnly)
{
    struct Case {
        char const* stored;
        char const* page;
        bool same;
    };
    Case const cases[] = {
        { "https://login.example.com", "https://login.example.com", true },
        { "https://login.example.com", "https://www.example.com", true },
        { "https://a.shop.co.uk", "https://b.shop.co.uk", true },
        { "https://shop.co.uk", "https://other.co.uk", false },
        { "https://example.com", "http://example.com", false },  // an https credential never goes to http
        { "http://example.com", "https://example.com", false },
        { "https://example.com", "https://example.org", false },
        { "https://victim.github.io", "https://evil.github.io", false },
        { "https://victim.github.io", "https://github.io", false },
        { "https://app.victim.herokuapp.com", "https://evil.herokuapp.com", false },
        { "https://a.blogspot.com", "https://b.blogspot.com", false },
        { "https://one.gov.au", "https://two.gov.au", false },
        { "https://a.ne.jp", "https://b.ne.jp", false },
        { "https://a.com.cn", "https://b.com.cn", false },
        { "https://example.com", "https://www.example.com", true },
        { "https://login.example.co.uk", "https://a.b.example.co.uk", true },
        // Another port is another service: never filled across ports, the scheme's own port is the same.
        { "https://example.com", "https://example.com:8443", false },
        { "https://login.example.com:8443", "https://www.example.com:8443", true },
        { "https://example.com", "https://example.com:443", true },
        { "http://example.com:80", "http://www.example.com", true },
        { "https://Example.COM.", "https://example.com", true },
        // An address or a single label is one machine: only itself, on its own port.
        { "https://192.168.1.5", "https://10.0.1.5", false },
        { "https://192.168.1.5", "https://192.168.2.5", false },
        { "https://10.20.1.5", "https://10.20.1.6", false },
        { "https://192.168.1.5", "https://192.168.1.5", true },
        { "http://127.0.0.1:8080", "http://127.0.0.1:9090", false },
        { "http://1.2.3.4:8080", "http://1.2.3.4:9090", false },
        { "http://1.2.3.4:8080", "http://1.2.3.4:8080/login", true },
        { "https://[::1]:8443", "https://[::1]:9443", false },
        { "https://[2001:db8::1]", "https://[2001:db8::2]", false },
        { "https://[::1]:8443", "https://[::1]:8443", true },
        { "http://localhost:3000", "http://localhost:4000", false },
        { "http://localhost:3000", "http://otherhost:3000", false },
        { "http://intranet", "http://intranet.example.com", false },
        { "http://intranet:8080", "http://INTRANET:8080/", true },
        { "tovelin://calendar", "tovelin://calendar", true },
        { "https://example.com", "tovelin://example.com", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(same_site(c.stored, c.page), c.same) << c.stored << " -> " << c.page;
}

// A sign-in may submit from a later page than the one where the password was typed. The remembered
// page is used only for the same tab, the same site and an age below 30 000 ms; otherwise the
// submitting page's own origin comes back.
TEST_F(Autofill, ASubmitUsesTheTabsPasswordPageOfTheSameSiteForThirtySeconds)
{
    capture().note_password_page("t1", "https://login.example.com");
    clock.advance(29'999ms);
    EXPECT_EQ(capture().capture_origin("t1", "https://www.example.com"), "https://login.example.com") << "29 999 ms: the sign-in page";
    EXPECT_EQ(capture().capture_origin("t2", "https://www.example.com"), "https://www.example.com") << "another tab";
    // Brings the age to exactly 30 000 ms, which already counts as expired.
    clock.advance(1ms);
    EXPECT_EQ(capture().capture_origin("t1", "https://www.example.com"), "https://www.example.com") << "30 000 ms: the page itself";

    // A page of another site right after the password page never takes the password page's
    // origin: a forged submit there would be offered under a site the person never typed into.
    capture().note_password_page("t1", "https://bank.example");
    // Only a second has passed, so age cannot be the reason for the refusals below; the site check
    // alone decides.
    clock.advance(1'000ms);
    EXPECT_EQ(capture().capture_origin("t1", "https://evil.test"), "https://evil.test");
    EXPECT_EQ(capture().capture_origin("t1", "http://bank.example"), "http://bank.example") << "another scheme is another site";
}

TEST_F(Autofill, TheMemoriesKeepOneEntryPerTabAndTheNewest64Tabs)
{
    capture().note_password_page("t0", "https://a.example.com");
    capture().note_password_page("t0", "https://b.example.com");
    EXPECT_EQ(capture().capture_origin("t0", "https://c.example.com"), "https://b.example.com") << "noting a tab again replaces it";
    // With t0 this makes 65 tabs for 64 places. t0 is the oldest and goes, while t1, the next
    // oldest, must stay.
    for (int i = 1; i <= 64; ++i)
        capture().note_password_page("t" + std::to_string(i), "https://x.example.com");
    EXPECT_EQ(capture().capture_origin("t0", "https://c.example.com"), "https://c.example.com") << "the 65th tab dropped the oldest";
    EXPECT_EQ(capture().capture_origin("t1", "https://c.example.com"), "https://x.example.com");

    capture().note_filled("f", "https://login.example.com", "ann");
    capture().note_filled("f", "https://login.example.com", "");
    EXPECT_EQ(capture().last_filled_user("f", "https://www.example.com"), "ann") << "an empty user name changes nothing";
    EXPECT_EQ(capture().last_filled_user("f", "https://example.org"), std::nullopt) << "another domain";
    // Overwrites the tab's entry for example.com, so going back to that site finds no name.
    capture().note_filled("f", "https://example.org", "bob");
    EXPECT_EQ(capture().last_filled_user("f", "https://www.example.com"), std::nullopt) << "one entry per tab";
    capture().note_filled("g", "tovelin://calendar", "carl");
    EXPECT_EQ(capture().last_filled_user("g", "tovelin://calendar"), std::nullopt) << "no registrable domain, nothing kept";
    // Tab f still holds "bob" for example.org, the very site asked about below, so an empty answer
    // can only mean that the 64 new tabs pushed it out.
    for (int i = 0; i < 64; ++i)
        capture().note_filled("n" + std::to_string(i), "https://example.org", "u");
    EXPECT_EQ(capture().last_filled_user("f", "https://example.org"), std::nullopt) << "bounded at 64 tabs";
}

// Each case names the log line for its reason to skip, or none when the offer must go through. The
// log tells the reasons apart, since every skip looks the same from outside: no event.
TEST_F(Autofill, AnOfferIsSkippedForWhatNeedsNoSaving)
{
    save("workspace", "w", "https://login.example.com", "ann", "saved-pw");
    // The row belongs to workspace w alone, which lets the same origin be offered in the other
    // workspace further down.
    exec("INSERT INTO vault_ignored (user_id, workspace_id, origin) VALUES ('local', 'w', 'https://never.example')");
    struct Case {
        char const* name;
        char const* workspace;
        char const* origin;
        char const* username;
        char const* password;
        char const* log; // empty: offered
    };
    Case const cases[] = {
        { "not a web page", "w", "tovelin://calendar", "u", "p", "PWDIAG capture skip origin=tovelin://calendar (non-web or empty password)" },
        { "scheme in capitals", "w", "HTTPS://a.example", "u", "p", "PWDIAG capture skip origin=HTTPS://a.example (non-web or empty password)" },
        { "empty password", "w", "https://a.example", "u", "", "PWDIAG capture skip origin=https://a.example (non-web or empty password)" },
        { "never for this site", "w", "https://never.example", "u", "p",
            "PWDIAG capture skip origin=https://never.example (origin ignored by user)" },
        { "already saved, same site", "w", "https://www.example.com", "ann", "saved-pw",
            "PWDIAG capture skip origin=https://www.example.com (already saved)" },
        { "ignored in another workspace only", "other", "https://never.example", "u", "p", "" },
        { "another password", "w", "https://www.example.com", "ann", "new-pw", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share origins, so a line left by an earlier case could satisfy a later check.
        debug::testing::reset();
        // Earlier offers to the same workspace stay in the event list, so the case is judged by
        // the difference: none for a skip, one for an offer.
        auto before = events_named(std::string("password-capture-") + c.workspace).size();
        capture().offer_capture(c.workspace, c.origin, c.username, c.password);
        auto after = events_named(std::string("password-capture-") + c.workspace).size();
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
            EXPECT_EQ(after, before) << "no event";
        } else {
            EXPECT_TRUE(logged(std::string("PWDIAG capture OFFER origin=") + c.origin));
            EXPECT_EQ(after, before + 1);
        }
    }
    // Comes last because a locked vault skips offers outright, which would hide the reasons tested
    // above.
    vault().lock();
    debug::testing::reset();
    capture().offer_capture("w", "https://locked.example", "u", "p");
    EXPECT_TRUE(logged("PWDIAG capture skip origin=https://locked.example (vault locked)"));
}

// There is one waiting capture for the whole app, not one per workspace, so an offer in "other"
// displaces the one from "w".
TEST_F(Autofill, TheWaitingCaptureShowsNoPasswordAndANewerOfferReplacesIt)
{
    EXPECT_EQ(text_of("capture_pending"), "null");
    capture().offer_capture("w", "https://login.example.com", "ann", "s3cret-pw");
    // The event's name already carries the workspace, so its payload holds origin and user name
    // only; capture_pending has to add workspace_id.
    EXPECT_THAT(events_named("password-capture-w"), ElementsAre(R"({"origin":"https://login.example.com","username":"ann"})"));
    EXPECT_EQ(text_of("capture_pending"), R"({"workspace_id":"w","origin":"https://login.example.com","username":"ann"})");
    capture().offer_capture("other", "https://x.example", "", "pw2");
    EXPECT_EQ(text_of("capture_pending"), R"({"workspace_id":"other","origin":"https://x.example","username":""})");
    EXPECT_THAT(events_named("password-capture-resolved-w"), IsEmpty()) << "a replaced capture announces nothing";
    // Looks through events of every name, since the password must not leak through an unrelated
    // one either.
    for (auto const& event : shell.events())
        EXPECT_EQ(event.payload.find("s3cret-pw"), std::string::npos) << event.name;
    EXPECT_FALSE(logged("s3cret-pw"));
}

// A failed save must not lose the password: the capture survives an unknown scope and a locked
// vault, and goes only once the credential is stored.
TEST_F(Autofill, SavingKeepsTheCaptureUntilItIsStoredThenResolvesIt)
{
    EXPECT_EQ(error_of("save_captured_credential", { { "scope", "personal" } }), "nothing to save");
    capture().offer_capture("w", "https://login.example.com", "ann", "pw-1");
    // Scope names are case-sensitive; "Personal" is refused although "personal" is valid.
    EXPECT_EQ(error_of("save_captured_credential", { { "scope", "Personal" } }), "Unknown credential scope 'Personal'.");
    vault().lock();
    EXPECT_EQ(error_of("save_captured_credential", { { "scope", "personal" } }), "vault is locked");
    EXPECT_NE(text_of("capture_pending"), "null") << "still waiting after both failures";
    ASSERT_TRUE(call("vault_unlock", { { "masterPassword", MASTER } }));

    shell.run_until_idle();
    // Made by hand with a number no opening gave out, so saving has to find the panel by its
    // workspace prefix, "pwsave_w_".
    ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "pwsave_w_9" }));
    EXPECT_EQ(ok("save_captured_credential", { { "scope", "personal" } }), nullptr);
    EXPECT_EQ(text_of("capture_pending"), "null");
    EXPECT_THAT(events_named("password-capture-resolved-w"), ElementsAre("null"));
    EXPECT_THAT(panels(), IsEmpty()) << "the workspace's panel closed";
    // Asked from www while the password was caught on login, so this finds it by site and also
    // shows that the original origin was kept.
    auto listed = ok("credentials_for_origin", { { "workspaceId", "w" }, { "origin", "https://www.example.com" } });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["origin"], "https://login.example.com");
    EXPECT_EQ(listed[0]["username"], "ann");
    EXPECT_EQ(listed[0]["scope"], "personal");
    EXPECT_EQ(ok("match_credentials", { { "workspaceId", "other" }, { "origin", "https://login.example.com" } })["password"], "pw-1")
        << "a personal credential serves every workspace";
}

// Dismissing announces only a capture that was really waiting, while ignoring a site announces to
// its workspace in either case.
TEST_F(Autofill, DismissAndNeverEndTheCaptureWithTheirOwnRules)
{
    EXPECT_EQ(ok("dismiss_capture"), nullptr);
    EXPECT_THAT(events_named("password-capture-resolved-w"), IsEmpty()) << "nothing was waiting";

    EXPECT_EQ(ok("ignore_origin", { { "workspaceId", "w" }, { "origin", "https://never.example" } }), nullptr);
    EXPECT_THAT(events_named("password-capture-resolved-w"), ElementsAre("null")) << "announced with nothing waiting too";
    // Read from the table itself, with the user, workspace and origin the offer check relies on.
    EXPECT_EQ(cell("SELECT count(*) FROM vault_ignored WHERE user_id='local' AND workspace_id='w' AND origin='https://never.example'"), "1");
    EXPECT_EQ(ok("ignore_origin", { { "workspaceId", "w" }, { "origin", "https://never.example" } }), nullptr) << "twice is fine";

    capture().offer_capture("other", "https://a.example", "u", "p");
    // The command is given no workspace; the event goes to the one the waiting capture belongs to.
    EXPECT_EQ(ok("dismiss_capture"), nullptr);
    EXPECT_THAT(events_named("password-capture-resolved-other"), ElementsAre("null"));
    EXPECT_EQ(text_of("capture_pending"), "null");
}

// Whatever one account typed or filled must not reach the next, so the waiting capture and both
// per-tab memories go together.
TEST_F(Autofill, AnAccountChangeForgetsTheCaptureAndTheMemories)
{
    capture().offer_capture("w", "https://a.example", "u", "p");
    capture().note_password_page("t", "https://a.example");
    capture().note_filled("t", "https://a.example", "u");
    lock_for_account_change(*app);
    EXPECT_EQ(text_of("capture_pending"), "null");
    EXPECT_EQ(capture().capture_origin("t", "https://b.a.example"), "https://b.a.example");
    EXPECT_EQ(capture().last_filled_user("t", "https://a.example"), std::nullopt);
}

// The chain for w looks in the workspace's vault before the personal one. An exact origin wins
// wherever it is stored; without one, the first credential of the same site in that order is
// taken.
TEST_F(Autofill, TheBestCredentialIsTheExactOriginElseTheFirstOfTheSiteInChainOrder)
{
    save("workspace", "w", "https://shop.example.com", "in-workspace", "p1");
    save("personal", nullptr, "https://login.example.com", "exact-in-personal", "p2");
    save("personal", nullptr, "http://plain.example.com", "over-http", "p3");
    save("personal", nullptr, "https://10.0.0.7", "by-address", "p4");
    struct Case {
        char const* origin;
        char const* username; // empty: nothing
    };
    Case const cases[] = {
        { "https://login.example.com", "exact-in-personal" }, // exact in the last vault beats the first vault's domain match
        { "https://www.example.com", "in-workspace" },
        { "http://www.example.com", "over-http" },            // only the http credential serves an http page
        { "https://www.example.org", "" },
        { "https://10.0.0.7", "by-address" },
        { "https://192.168.0.7", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.origin);
        // The command, the yes-or-no query and the direct call below must agree on each origin,
        // since each is a separate way in.
        auto match = ok("match_credentials", { { "workspaceId", "w" }, { "origin", c.origin } });
        auto has = ok("origin_has_credential", { { "workspaceId", "w" }, { "origin", c.origin } });
        if (!*c.username) {
            EXPECT_EQ(match, nullptr);
            EXPECT_EQ(has, false);
            // A null match has no user name to read, so the case ends here.
            continue;
        }
        EXPECT_EQ(match["username"], c.username);
        EXPECT_EQ(has, true);
        auto found = match_for_autofill(*app, "w", c.origin);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->username, c.username);
    }
    // Compares the whole text, so an additional field in the answer would fail here.
    EXPECT_EQ(text_of("match_credentials", { { "workspaceId", "w" }, { "origin", "https://login.example.com" } }),
        R"({"username":"exact-in-personal","password":"p2"})");

    // The list keeps every credential of the site, not just the best. The http and the address
    // entries are other sites, which leaves two of the four.
    auto listed = ok("credentials_for_origin", { { "workspaceId", "w" }, { "origin", "https://login.example.com" } });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["username"], "exact-in-personal") << "exact matches first, though the domain match's vault comes earlier";
    EXPECT_EQ(listed[0]["scope"], "personal");
    EXPECT_EQ(listed[1]["username"], "in-workspace");
    EXPECT_EQ(listed[1]["scope"], "workspace");

    // With the vault locked, matching answers null and the query false, so a page simply gets no
    // fill; only the list reports an error.
    vault().lock();
    EXPECT_EQ(ok("match_credentials", { { "workspaceId", "w" }, { "origin", "https://login.example.com" } }), nullptr);
    EXPECT_EQ(ok("origin_has_credential", { { "workspaceId", "w" }, { "origin", "https://login.example.com" } }), false);
    EXPECT_EQ(error_of("credentials_for_origin", { { "workspaceId", "w" }, { "origin", "https://login.example.com" } }), "vault is locked");
    EXPECT_FALSE(match_for_autofill(*app, "w", "https://login.example.com"));
}

// The entry is chosen by id, so the site has to be checked again at fill time. A page of another
// site, another scheme and a workspace that does not see the entry all get the same refusal.
TEST_F(Autofill, APickedEntryFillsOnlyAPageOfItsOwnSiteSeenFromItsWorkspace)
{
    save("workspace", "w", "https://login.example.com", "ann", "p1");
    // Only one entry has been saved, so the first row is the right one.
    auto id = cell("SELECT entry_id FROM vault_entries LIMIT 1");
    struct Case {
        char const* workspace;
        char const* page;
        char const* error; // empty: fills
    };
    Case const cases[] = {
        { "w", "https://www.example.com", "" },
        { "w", "https://evil.test", NOT_THIS_SITE },
        { "w", "http://login.example.com", NOT_THIS_SITE },
        { "other", "https://login.example.com", NOT_THIS_SITE }, // not in that workspace's chain
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        auto entry = entry_for_fill(vault(), c.workspace, id, c.page);
        if (*c.error) {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), c.error);
        } else {
            ASSERT_TRUE(entry) << entry.error();
            EXPECT_EQ(entry->password, "p1");
        }
    }
    // An unknown id is a failed lookup and keeps the database's own text, unlike the refusal for
    // an entry that exists.
    auto missing = entry_for_fill(vault(), "w", "no-such-entry", "https://login.example.com");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

// Measures from the parent's right edge: left + width - 460 for the panel - 18 for the margin. The
// top is 88 below the parent's, or 8 below menu bar and toolbar when the toolbar's height is
// known. Missing values count as left 120, top 80 and width 1280, and neither coordinate goes
// below 0.
TEST(PanelPlace, SitsInsideTheParentsTopRightCornerAndNeverOffScreen)
{
    struct Case {
        char const* name;
        std::optional<ParentFrame> parent;
        int x;
        int y;
    };
    Case const cases[] = {
        { "no workspace window", std::nullopt, 240, 140 },
        { "100,50 and 1200 wide", ParentFrame { 100, 50, 1200 }, 822, 138 }, // 100 + 1200 - 460 - 18 = 822; 50 + 88 = 138
        { "300 wide at the left edge", ParentFrame { 0, 0, 300 }, 0, 88 },    // 0 + 300 - 478 < 0
        { "position unknown", ParentFrame { std::nullopt, std::nullopt, 1280 }, 922, 168 }, // 120 + 1280 - 478 = 922
        { "size unknown", ParentFrame { 10, 20, std::nullopt }, 812, 108 },  // 10 + 1280 - 478 = 812
        { "above the screen", ParentFrame { 0, -200, 1000 }, 522, 0 },        // -200 + 88 < 0
        // Told the toolbar's height, the panel sits just below it: the timer stays in sight.
        { "toolbar 112 high", ParentFrame { 100, 50, 1200, 112 }, 822, 170 },  // 50 + 112 + 8
        { "toolbar, position unknown", ParentFrame { std::nullopt, std::nullopt, 1280, 96 }, 922, 184 }, // 80 + 96 + 8
        { "under a menu bar", ParentFrame { 100, 50, 1200, 85, 27 }, 822, 170 },                       // 50 + 27 + 85 + 8
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto place = panel_place(c.parent);
        EXPECT_EQ(place.x, c.x);
        EXPECT_EQ(place.y, c.y);
    }
    // The dash turns into an underscore in the window label but stays in the page address, which
    // needs the real workspace id. The closing underscore ends the id, so one id cannot match as
    // the start of another.
    EXPECT_EQ(pw_panel_prefix("a-b"), "pwsave_a_b_");
    EXPECT_EQ(pw_panel_page("a-b"), "index.html?view=pwsave&ws=a-b");
}

TEST_F(Autofill, OneWorkspaceHasOnePanelAndLosingTheFocusClosesIt)
{
    // The workspace's own window, labelled with the same underscore form of "w-1"; the panel finds
    // it as its parent by that label.
    ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "ws_w_1", .width = 1200, .height = 800 }));
    // The same frame as in the placement table, so x 822 and y 138 are expected below.
    ASSERT_TRUE(shell.set_window_bounds("ws_w_1", shell::Rect { 100, 50, 1200, 800 }));
    EXPECT_EQ(task("open_pw_save_panel", { { "workspaceId", "w-1" } }), "null");
    EXPECT_EQ(task("open_pw_save_panel", { { "workspaceId", "w-1" } }), "null");
    // The last number counts openings across workspaces: w-1 is at 1 and then 2, w12 gets 3, and
    // the opening refused for its toolbar height uses none up.
    EXPECT_THAT(panels(), ElementsAre("pwsave_w_1_1")) << "the second opening closed the first panel";
    auto panel = shell.window("pwsave_w_1_1");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->spec.parent, "ws_w_1");
    EXPECT_EQ(panel->spec.app_page, "index.html?view=pwsave&ws=w-1");
    EXPECT_EQ(panel->spec.title, "Save password");
    EXPECT_FALSE(panel->spec.decorations);
    EXPECT_FALSE(panel->spec.menu_bar);
    EXPECT_EQ(panel->spec.x, 822);
    EXPECT_EQ(panel->spec.y, 138);
    EXPECT_EQ(shell.focused_window(), "pwsave_w_1_1");

    // The page fits its window to its card; nothing but a panel fits itself this way.
    EXPECT_EQ(task("fit_pw_save_panel", { { "height", 432 } }, "pwsave_w_1_1"), "null");
    EXPECT_EQ(shell.window_bounds("pwsave_w_1_1")->height, 432);
    EXPECT_EQ(shell.window_bounds("pwsave_w_1_1")->width, 460);
    EXPECT_EQ(task("fit_pw_save_panel", { { "height", 5000 } }, "pwsave_w_1_1"), "null");
    EXPECT_EQ(shell.window_bounds("pwsave_w_1_1")->height, 620) << "never taller than the panel";
    EXPECT_EQ(task("fit_pw_save_panel", { { "height", 20 } }, "pwsave_w_1_1"), "null");
    EXPECT_EQ(shell.window_bounds("pwsave_w_1_1")->height, 200) << "never shorter than its smallest card";
    EXPECT_EQ(task("fit_pw_save_panel", { { "height", 300 } }, "ws_w_1"), "<error: only the save-password panel fits itself>");
    EXPECT_EQ(shell.window_bounds("ws_w_1")->height, 800);
    EXPECT_THAT(task("fit_pw_save_panel", { { "height", -1 } }, "pwsave_w_1_1"), HasSubstr("is not a window's height"));

    // Told the toolbar's height, the next panel opens below it.
    EXPECT_EQ(task("open_pw_save_panel", { { "workspaceId", "w-1" }, { "toolbar", 96 } }), "null");
    EXPECT_THAT(panels(), ElementsAre("pwsave_w_1_2"));
    EXPECT_EQ(shell.window("pwsave_w_1_2")->spec.y, 50 + 96 + 8);
    // One point above the limit is refused, not clamped as a panel's height is.
    EXPECT_THAT(task("open_pw_save_panel", { { "workspaceId", "w-1" }, { "toolbar", 401 } }), HasSubstr("a height from 0 to 400 points"));

    // Another workspace's panel takes the focus, which closes this one.
    EXPECT_EQ(task("open_pw_save_panel", { { "workspaceId", "w12" } }), "null");
    EXPECT_THAT(panels(), ElementsAre("pwsave_w12_3"));
    EXPECT_EQ(shell.window("pwsave_w12_3")->spec.parent, std::nullopt) << "no workspace window: no parent";
    EXPECT_EQ(shell.window("pwsave_w12_3")->spec.x, 240);
    EXPECT_EQ(shell.window("pwsave_w12_3")->spec.y, 140);

    // "w1"'s sweep leaves the panel of "w12".
    EXPECT_EQ(task("close_pw_save_panel", { { "workspaceId", "w1" } }), "null");
    EXPECT_THAT(panels(), ElementsAre("pwsave_w12_3"));

    capture().offer_capture("w12", "https://a.example", "u", "p");
    // Sent by hand to stand for a click elsewhere. Losing the panel this way is no decision about
    // the password, so the offer must outlive it.
    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Unfocused, "pwsave_w12_3", {} });
    EXPECT_THAT(panels(), IsEmpty());
    EXPECT_NE(text_of("capture_pending"), "null") << "closing the panel leaves the capture waiting";
}

} // namespace
} // namespace tovelin::vault
