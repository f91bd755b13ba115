/*
 * Checks how typed text turns into an address or a search, and how internal and crash pages are
 * recognised. The first tests are tables over pure functions: normalising, query encoding, page
 * titles and crash addresses. The fixture tests go through the database, where the search engine
 * comes from the workspace, then from the stored setting, then falls back to Google. They also
 * check that a tab counts as internal by the address in its row.
 */
#include "tabs_fixture.h"

#include "core/settings_store.h"
#include "tabs/tabs_addresses.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

// The encoded query is appended directly, so empty input gives exactly this prefix.
constexpr char const* GOOGLE = "https://www.google.com/search?q=";

TEST(NormalizeUrl, TypedTextBecomesAnAddress)
{
    struct Case {
        char const* typed;
        std::string expected;
    } cases[] = {
        // Schemes pass only in their exact lower case.
        { "https://example.com/a b", "https://example.com/a b" },
        { "http://x", "http://x" },
        { "tovelin://calendar", "tovelin://calendar" },
        { "chrome://crash/", "chrome://crash/" },
        { "HTTPS://example.com", "https://HTTPS://example.com" },
        { "Http://example.com", "https://Http://example.com" },
        // Host names.
        { "example.com", "https://example.com" },
        { "example.com/path?q=1", "https://example.com/path?q=1" },
        { "Example.COM/Path", "https://Example.COM/Path" },
        // Hosts on this machine or the local network.
        { "localhost", "http://localhost" },
        { "Localhost", "http://Localhost" },
        { "localhost:3000/app", "http://localhost:3000/app" },
        { "dev.test", "http://dev.test" },
        { "printer.local", "http://printer.local" },
        { "api.localhost:8080", "http://api.localhost:8080" },
        { "me@localhost/x", "http://me@localhost/x" },
        { "a@b@localhost/x", "http://a@b@localhost/x" },
        { " localhost", "http:// localhost" },
        { "\xE2\x80\x83localhost", "http://\xE2\x80\x83localhost" },
        { "localhost.com", "https://localhost.com" },
        { "test", std::string(GOOGLE) + "test" },
        // IPv4: private ranges and loopback get http, public addresses https.
        { "192.168.1.20", "http://192.168.1.20" },
        { "10.1.2.3:8443", "http://10.1.2.3:8443" },
        { "172.16.0.1", "http://172.16.0.1" },
        { "172.31.255.255", "http://172.31.255.255" },
        { "127.0.0.1", "http://127.0.0.1" },
        { "0.0.0.0", "http://0.0.0.0" },
        { "172.32.0.1", "https://172.32.0.1" },
        { "172.15.0.1", "https://172.15.0.1" },
        { "8.8.8.8", "https://8.8.8.8" },
        { "192.169.0.1", "https://192.169.0.1" },
        { "010.0.0.1", "https://010.0.0.1" },
        { "10.0.0.256", "https://10.0.0.256" },
        // IPv6 literals: only :: and ::1 are local; others have no "." and become searches.
        { "[::1]:8080", "http://[::1]:8080" },
        { "[::]", "http://[::]" },
        { "[::1", "http://[::1" },
        { "[fe80::1]", std::string(GOOGLE) + "%5Bfe80%3A%3A1%5D" },
        { "[::ffff:127.0.0.1]", "https://[::ffff:127.0.0.1]" },
        // Searches.
        { "what is 2.5", std::string(GOOGLE) + "what+is+2.5" },
        { "weather", std::string(GOOGLE) + "weather" },
        { "", GOOGLE },
        { "1+1", std::string(GOOGLE) + "1%2B1" },
        { "a&b", std::string(GOOGLE) + "a%26b" },
        { "caf\xC3\xA9", std::string(GOOGLE) + "caf%C3%A9" },
        { "caf\xC3\xA9.fr", "https://caf\xC3\xA9.fr" },
        { "a.b\tc", "https://a.b\tc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(tabs::normalize_url(c.typed, "google"), c.expected);
    }
}

TEST(NormalizeUrl, EngineChoosesTheSearchAddress)
{
    // Engine names match only in exact lower case; anything else, including an empty name and
    // "default", uses Google.
    struct Case {
        char const* engine;
        char const* expected;
    } cases[] = {
        { "google", "https://www.google.com/search?q=a+b" },
        { "bing", "https://www.bing.com/search?q=a+b" },
        { "duckduckgo", "https://duckduckgo.com/?q=a+b" },
        { "ecosia", "https://www.ecosia.org/search?q=a+b" },
        { "DuckDuckGo", "https://www.google.com/search?q=a+b" },
        { "", "https://www.google.com/search?q=a+b" },
        { "default", "https://www.google.com/search?q=a+b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(tabs::normalize_url("a b", c.engine), c.expected);
    }
}

// Letters, digits and the four marks - . _ ~ stay as they are, a space becomes +, and each other
// byte becomes % with two upper-case hex digits. A literal + must therefore be written %2B, or it
// would read as a space.
TEST(Urlencoding, EncodesByteByByte)
{
    EXPECT_EQ(tabs::urlencoding("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(tabs::urlencoding("a b\tc/?=&%+*"), "a+b%09c%2F%3F%3D%26%25%2B%2A");
    // One character of three UTF-8 bytes gives three escapes.
    EXPECT_EQ(tabs::urlencoding("\xE2\x82\xAC"), "%E2%82%AC");
    // The explicit length is needed, since a view built from the bare literal would end at the
    // zero byte and be empty.
    EXPECT_EQ(tabs::urlencoding(std::string_view("\0", 1)), "%00");
}

TEST(InternalPages, TitlesAndCrashAddresses)
{
    // The query is cut and trailing slashes are dropped before the exact, case-sensitive
    // comparison, so "calendar//" matches but "calendar/week" does not. For the new tab page,
    // private=1 counts at any position in the query, and private=0 gives the ordinary title.
    struct Title {
        char const* address;
        std::optional<std::string> title;
    } titles[] = {
        { "tovelin://calendar", "Calendar" },
        { "tovelin://calendar/", "Calendar" },
        { "tovelin://calendar//", "Calendar" },
        { "tovelin://calendar?date=today", "Calendar" },
        { "tovelin://Calendar", std::nullopt },
        { "tovelin://calendar/week", std::nullopt },
        { "tovelin://newtab?private=1", "Private tab" },
        { "tovelin://newtab/?x=1&private=1", "Private tab" },
        { "tovelin://newtab?private=0", "New tab" },
        { "tovelin://rates", "Billing rates" },
        { "tovelin://projects", std::nullopt },
        { "https://tovelin://calendar", std::nullopt },
    };
    for (auto const& c : titles) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(tabs::internal_tab_title(c.address), c.title);
    }

    // Trailing slashes are ignored, but a query, a longer name or an upper-case scheme stops the
    // match.
    struct Crash {
        char const* address;
        bool crash;
    } crashes[] = {
        { "chrome://crash", true }, { "chrome://kill//", true }, { "edge://crash/", true }, { "edge://kill", true },
        { "chrome://crash?x", false }, { "Chrome://crash", false }, { "chrome://crashes", false }, { "about:crash", false },
    };
    for (auto const& c : crashes) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(tabs::is_crash_debug_url(c.address), c.crash);
    }
}

class SearchEngines : public TabsFixture { };

TEST_F(SearchEngines, WorkspaceChoiceElseSettingElseGoogle)
{
    // The torn windows carry no engine of their own and take that of the workspace they point to:
    // torn_1 gets bing through bing_ws, while torn_2 reaches a workspace without a real choice.
    exec("INSERT INTO workspaces (id, search_engine) VALUES ('bing_ws', 'bing'), ('default_ws', 'default'), ('empty_ws', ''),"
         " ('null_ws', NULL), ('odd_ws', 'Bing');"
         "INSERT INTO torn_windows (label, workspace_id) VALUES ('torn_1', 'bing_ws'), ('torn_2', 'default_ws');");
    // Apart from bing_ws and torn_1, these ids name no usable engine: "default", empty, NULL, the
    // wrongly cased "Bing" and an id with no row all fall through to the next level.
    char const* ids[] = { "bing_ws", "torn_1", "default_ws", "empty_ws", "null_ws", "odd_ws", "torn_2", "unknown" };

    for (auto const* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tabs::search_engine_for(*app, id), std::string(id) == "bing_ws" || std::string(id) == "torn_1" ? "bing" : "google");
    }
    {
        // The guard holds the database only inside this block, so it is released before the
        // lookups below.
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(settings::put_setting(guard->connection(), "default_search_engine", "ecosia"));
    }
    // The same ids are asked again: the stored setting replaces Google as the fallback but does
    // not override a workspace's own choice.
    for (auto const* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tabs::search_engine_for(*app, id), std::string(id) == "bing_ws" || std::string(id) == "torn_1" ? "bing" : "ecosia");
    }
}

TEST_F(SearchEngines, InternalTabsByStoredAddress)
{
    tab("private_page", "ws1", 0, 0, 1, "ws1", "tovelin://newtab?private=1");
    // No page has this name, yet the tab is internal, because the scheme alone decides.
    tab("unknown_page", "ws1", 1, 0, 0, "ws1", "tovelin://whatever");
    // The word appears here in the host and not as the scheme, so this is an ordinary web tab.
    tab("web", "ws1", 2, 0, 0, "ws1", "https://tovelin.example/");
    EXPECT_TRUE(tabs::tab_is_internal(*app, "private_page"));
    EXPECT_TRUE(tabs::tab_is_internal(*app, "unknown_page"));
    EXPECT_FALSE(tabs::tab_is_internal(*app, "web"));
    // An id without a row is reported as not internal.
    EXPECT_FALSE(tabs::tab_is_internal(*app, "missing"));
}

} // namespace
} // namespace tovelin::testing
