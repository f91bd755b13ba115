/*
 * Checks the address helpers of the workspace store and the repair of a tab's address after a
 * download. The address tests are tables of input and expected result, walked in one loop under
 * SCOPED_TRACE, so a failing row names its address and the later rows still run. The download
 * tests write a tab row, in some cases with a remembered previous address, call
 * restore_url_after_download and read back the row, the emitted events, the log or the outbox.
 * They work on the App, shell and database of the fixture, and the shell is run until idle before
 * events are counted.
 */
#include "tabs_fixture.h"

#include "tabs/tabs_download_restore.h"
#include "workspaces/workspace_store_urls.h"
#include "support/startup_objects.h"
#include "support/workspaces_object.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

using workspaces::google_account_index;
using workspaces::internal_app_url;
using workspaces::origin_of;
using workspaces::sanitize_persisted_url;
using workspaces::stall_origin_path;

TEST(InternalAppUrl, MapsTheKnownPagesOnly)
{
    struct Case {
        char const* address;
        std::optional<std::string> page;
    } cases[] = {
        { "tovelin://calendar", "index.html?view=calendar&ws=W1" },
        { "tovelin://calendar/", "index.html?view=calendar&ws=W1" },
        { "tovelin://calendar//", "index.html?view=calendar&ws=W1" },
        { "tovelin://calendar?date=x", "index.html?view=calendar&ws=W1&date=x" },
        { "tovelin://calendar/?date=x&y=2", "index.html?view=calendar&ws=W1&date=x&y=2" },
        { "tovelin://calendar?", "index.html?view=calendar&ws=W1" },
        { "tovelin://projects", "index.html?view=projects&ws=W1" },
        { "tovelin://newtab?private=1", "index.html?view=newtab&ws=W1&private=1" },
        { "tovelin://Calendar", std::nullopt },
        { "tovelin://settings", std::nullopt },
        { "tovelin://", std::nullopt },
        { "tovelin:///", std::nullopt },
        { "tovelin://calendar/day", std::nullopt },
        { "tovelin://calendar#top", std::nullopt },
        { "TOVELIN://calendar", std::nullopt },
        { "https://calendar", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(internal_app_url(c.address, "W1"), c.page);
    }
}

// Parameters are matched by their whole name, and in the query alone, so login_hint_extra, a path
// segment and a fragment stay. Once something is removed the address is written anew, which turns
// a space in the path into %20 and a raw é in the query into %C3%A9. An upper-case LOGIN_HINT is
// dropped when it stands beside a lower-case sso_nonce, but on its own it leaves the text as
// given.
TEST(SanitizePersistedUrl, DropsSingleUseSignInParameters)
{
    struct Case {
        char const* address;
        char const* expected;
    } cases[] = {
        { "https://a.com/p?login_hint=x&sso_nonce=y", "https://a.com/p" },
        { "https://a.com/p?x=1&session_state=s&y=2", "https://a.com/p?x=1&y=2" },
        { "https://a.com/p?x=1&LOGIN_HINT=a&sso_nonce=b#f", "https://a.com/p?x=1#f" },
        { "https://a.com/p?id_token_hint=t#frag", "https://a.com/p#frag" },
        { "https://a.com/p?sso_reload=1&q=a+b", "https://a.com/p?q=a+b" },
        { "https://a.com/caf\xC3\xA9 x?login_hint=me&q=\xC3\xA9", "https://a.com/caf\xC3\xA9%20x?q=%C3%A9" },
        { "https://b\xC3\xBC" "cher.example/?login_hint=me", "https://b\xC3\xBC" "cher.example/" },
        // Untouched texts come back exactly as given, never re-written.
        { "https://a.com/?LOGIN_HINT=a", "https://a.com/?LOGIN_HINT=a" },
        { "https://a.com/?x=%7e&&y&login_hint_extra=1", "https://a.com/?x=%7e&&y&login_hint_extra=1" },
        { "https://a.com/login_hint/page?x=1", "https://a.com/login_hint/page?x=1" },
        { "https://a.com/#login_hint=x", "https://a.com/#login_hint=x" },
        { "login_hint not a url", "login_hint not a url" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(sanitize_persisted_url(c.address), c.expected);
    }
}

// The text is cut at the first "/", "?" or "#" after the authority and not normalised: capitals,
// port and user name survive. The scheme must be http or https in lower case, and an empty
// authority yields no origin.
TEST(OriginOf, SchemeAndAuthorityAsWritten)
{
    struct Case {
        char const* address;
        std::optional<std::string> origin;
    } cases[] = {
        { "https://Example.COM:8443/path?q#f", "https://Example.COM:8443" },
        { "http://user:pw@host/x", "http://user:pw@host" },
        { "https://host?q=1", "https://host" },
        { "https://host#frag", "https://host" },
        { "ftp://host/file", std::nullopt },
        { "HTTP://host/", std::nullopt },
        { "https:///path", std::nullopt },
        { "https://", std::nullopt },
        { "host/path", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(origin_of(c.address), c.origin);
    }
}

// Unlike origin_of this one normalises: the host is lower-cased, the default port 443 goes, and
// empty path segments are skipped, so "//a//b" becomes "/a/b". Query, fragment and any third
// segment are left out. A scheme without a web origin gives "null", and text that does not parse
// gives two empty strings.
TEST(StallOriginPath, CoarseOriginAndTwoSegments)
{
    struct Case {
        char const* address;
        std::pair<std::string, std::string> expected;
    } cases[] = {
        { "https://Example.com/a/b/c?secret=1#x", { "https://example.com", "/a/b" } },
        { "https://example.com:443/a", { "https://example.com", "/a" } },
        { "http://example.com:8080//a//b", { "http://example.com:8080", "/a/b" } },
        { "https://example.com/", { "https://example.com", "/" } },
        { "https://example.com", { "https://example.com", "/" } },
        { "blob-like://thing/a", { "null", "/a" } },
        { "not a url", { "", "" } },
        { "", { "", "" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(stall_origin_path(c.address), c.expected);
    }
}

// The first "u" segment decides, so "/u/0/x/u/5" gives 0. The number must fit 32 bits: 4294967295
// is the largest accepted and 4294967296 gives nothing. The host must be google.com or end in
// ".google.com", which rules out notgoogle.com.
TEST(GoogleAccountIndex, SegmentAfterU)
{
    struct Case {
        char const* address;
        std::optional<std::uint32_t> index;
    } cases[] = {
        { "https://mail.google.com/mail/u/1/", 1u },
        { "https://docs.google.com/u/+2", 2u },
        { "https://MAIL.GOOGLE.COM/mail/u/3/#inbox", 3u },
        { "https://google.com/u/0/x/u/5", 0u },
        { "https://mail.google.com/u/4294967295", 4294967295u },
        { "https://mail.google.com/u/4294967296", std::nullopt },
        { "https://mail.google.com/u/x", std::nullopt },
        { "https://mail.google.com/u/", std::nullopt },
        { "https://mail.google.com/u", std::nullopt },
        { "https://mail.google.com/mail/", std::nullopt },
        { "https://notgoogle.com/u/1", std::nullopt },
        { "https://example.com/mail/u/1/", std::nullopt },
        { "nonsense", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(google_account_index(c.address), c.index);
    }
    // The four addresses give 2, 0, 2 and nothing; the result is sorted and holds each index once.
    EXPECT_EQ(workspaces::google_account_facts({ "https://mail.google.com/mail/u/2/", "https://docs.google.com/u/0/",
                                                      "https://mail.google.com/mail/u/2/x", "https://example.com/u/9" }),
              (std::vector<std::uint32_t> { 0, 2 }));
}

class DownloadRestore : public TabsFixture {
protected:
    // Writes to the map kept for the fixture's own App, holding its mutex as the map's other users
    // must. A second call for the same tab replaces the first address.
    void remember_previous(std::string const& tab_id, std::string const& url)
    {
        auto& previous = workspaces::PREV_TAB_URL(*app);
        std::lock_guard lock(previous.mutex);
        previous.by_tab[tab_id] = url;
    }
    std::size_t tab_events(std::string const& window)
    {
        // The window's label is part of the event name, so a change announced to another window is
        // not counted here.
        auto events = shell.events();
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](auto const& event) { return event.name == "tabs-changed-" + window; }));
    }
};

// The address passed in carries login_hint while the stored one does not. They match only if the
// sign-in parameters are removed before comparing; otherwise the tab would stay on the file.
TEST_F(DownloadRestore, PutsThePreviousAddressBackWhenTheTabTookTheDownload)
{
    tab("dl-1", "ws1", 0, 1, 0, "ws1", "https://files.example/report.pdf");
    remember_previous("dl-1", "https://files.example/list");
    tabs::restore_url_after_download(*app, "dl-1", "https://files.example/report.pdf?login_hint=me");
    shell.run_until_idle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 'dl-1'"), "https://files.example/list");
    EXPECT_EQ(tab_events("ws1"), 1u);
    EXPECT_EQ(log_lines_with("DOWNLOAD tab dl-1 was left on the file - restored to https://files.example/list"), 1);
}

// No previous address is remembered, which leaves the new tab page. The tab sits in window
// "torn_w" but belongs to workspace "ws1", so the event has to be named after the window that
// shows it.
TEST_F(DownloadRestore, TabOpenedOnTheLinkFallsBackToNewTab)
{
    tab("dl-2", "torn_w", 0, 1, 0, "ws1", "https://files.example/a.zip");
    tabs::restore_url_after_download(*app, "dl-2", "https://files.example/a.zip");
    shell.run_until_idle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 'dl-2'"), "tovelin://newtab");
    EXPECT_EQ(tab_events("torn_w"), 1u);
}

// The previous address is stored under the same tab id but in a second App's state. A map shared
// by the whole process would hand it over, and the tab would end on the list instead of the new
// tab page.
TEST_F(DownloadRestore, AnotherAppsPreviousAddressIsNotUsed)
{
    headless::HeadlessShell other_shell;
    App other(other_shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(other);
    ::tovelin::testing::add_workspaces(other);
    {
        auto& previous = workspaces::PREV_TAB_URL(other);
        std::lock_guard lock(previous.mutex);
        previous.by_tab["dl-4"] = "https://files.example/list";
    }
    tab("dl-4", "ws1", 0, 1, 0, "ws1", "https://files.example/c.zip");
    tabs::restore_url_after_download(*app, "dl-4", "https://files.example/c.zip");
    shell.run_until_idle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 'dl-4'"), "tovelin://newtab");
}

// Covers the two ways to do nothing: dl-3 shows a page other than the download, so its remembered
// address must not be used, and the second id has no row at all. Neither may announce a change to
// the window.
TEST_F(DownloadRestore, OtherAddressOrMissingTabChangesNothing)
{
    tab("dl-3", "ws2", 0, 1, 0, "ws2", "https://page.example/");
    remember_previous("dl-3", "https://before.example/");
    tabs::restore_url_after_download(*app, "dl-3", "https://files.example/b.zip");
    tabs::restore_url_after_download(*app, "no-such-tab", "https://files.example/b.zip");
    shell.run_until_idle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 'dl-3'"), "https://page.example/");
    EXPECT_EQ(tab_events("ws2"), 0u);
}

// The fifth argument of tab is 1 here and 0 in the tests above, which makes the tab private. The
// address is changed in the tabs table as usual, but no outbox row may appear for it.
TEST_F(DownloadRestore, PrivateTabIsRestoredWithoutReachingTheCloudQueue)
{
    tab("dl-4", "ws3", 0, 1, 1, "ws3", "https://files.example/c.zip");
    tabs::restore_url_after_download(*app, "dl-4", "https://files.example/c.zip");
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 'dl-4'"), "tovelin://newtab");
    EXPECT_EQ(text("SELECT COUNT(*) FROM test_outbox WHERE row_id = 'dl-4'"), "0");
}

} // namespace
} // namespace tovelin::testing
