/*
 * Checks the page shown in place of a failed load, and the two text helpers that escape HTML and
 * find the host. A failure goes in as address, domain, code and engine text, and the tests search
 * the returned HTML for fragments. Domain and code together choose between a plain sentence, the
 * engine's own text and no page, while the address supplies the host and the retry link.
 */
#include "web/web_navigation.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace tovelin;

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

TEST(WebNavigation, ErrorPageNamesTheHostAndEscapesEveryText)
{
    struct Case {
        char const* name;
        shell::LoadFailure failure;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The host keeps its port, and an address without "://" is used whole. An empty address
    // changes the title and drops the retry link. For the last case the whole page is searched, so
    // its own markup can't hold a bare b or script tag either.
    Case const cases[] = {
        { "host with port, path and query",
            { "https://h.test:8443/p?q=1&r=2", "WebKitNetworkError", 1, "Could not connect" },
            { "<title>h.test:8443 can't be reached</title>", "<h1>h.test:8443 can't be reached</h1>",
                "<a class=\"retry\" href=\"https://h.test:8443/p?q=1&amp;r=2\">Try again</a>", "<code>WebKitNetworkError 1</code>" },
            {} },
        { "no scheme separator", { "about:blank", "WebKitNetworkError", 2, "x" }, { "<title>about:blank can't be reached</title>" }, {} },
        { "empty address", { "", "WebKitNetworkError", 2, "x" }, { "<title>This page can't be shown</title>" }, { "class=\"retry\"" } },
        { "markup in the texts", { "http://a.test/\"><script>", "<d>", 7, "<b>bold</b> & 'q'" },
            { "&lt;b&gt;bold&lt;/b&gt; &amp; 'q'", "http://a.test/&quot;&gt;&lt;script&gt;", "&lt;d&gt; 7" }, { "<script>", "<b>" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = web::navigation::error_page(c.failure);
        ASSERT_TRUE(page);
        for (auto const& part : c.present)
            EXPECT_TRUE(contains(*page, part)) << part << "\n" << *page;
        for (auto const& part : c.absent)
            EXPECT_FALSE(contains(*page, part)) << part;
    }
}

// A failure the network layer reports in its own terms reads as a sentence naming the host; its
// code and the engine's text stay under "Details", after everything a person reads first.
TEST(WebNavigation, NetworkFailuresAreToldInPlainWords)
{
    struct Case {
        char const* domain;
        std::int64_t code;
        char const* url;
        char const* says; // empty: the engine's own text is the message
    };
    Case const cases[] = {
        { "g-resolver-error-quark", 0, "https://nohost.invalid/a", "Tovelin can't find the server at nohost.invalid." },
        { "g-resolver-error-quark", 1, "", "Tovelin can't find the server of this address." },
        { "g-io-error-quark", 39, "http://127.0.0.1:9/", "127.0.0.1:9 refused the connection." },
        { "g-io-error-quark", 24, "https://slow.test/", "slow.test took too long to answer." },
        { "g-io-error-quark", 38, "https://far.test/", "This computer can't reach far.test." },
        { "g-tls-error-quark", 3, "https://bad.test/", "Tovelin couldn't make a secure connection to bad.test" },
        { "g-io-error-quark", 1, "https://a.test/", "" },
        { "WebKitNetworkError", 399, "https://a.test/", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.domain << " " << c.code);
        auto page = web::navigation::error_page({ c.url, c.domain, c.code, "Engine <text>" });
        ASSERT_TRUE(page);
        auto details = page->find("<details><summary>Details</summary>");
        ASSERT_NE(details, std::string::npos) << *page;
        auto code = page->find(std::string("<code>") + c.domain + " " + std::to_string(c.code) + "</code>");
        EXPECT_GT(code, details) << "the code is not under Details:\n" << *page;
        auto engine = page->find("Engine &lt;text&gt;");
        ASSERT_NE(engine, std::string::npos);
        if (*c.says) {
            auto said = page->find(c.says);
            // find gives npos, the largest value, for a missing sentence, so this fails for that
            // as well as for a sentence placed too late.
            EXPECT_LT(said, details) << *page;
            EXPECT_GT(engine, details) << "the engine's text is shown as the message:\n" << *page;
        } else {
            EXPECT_LT(engine, details) << *page;
        }
    }
}

TEST(WebNavigation, CancelledLoadsAndEngineInterruptionsShowNoPage)
{
    struct Case {
        char const* domain;
        std::int64_t code;
        bool page;
    };
    // Domain and code must both match for a failure to be passed over: 102 shows no page under
    // WebKitErrorDomain but does under WebKitNetworkError, and 103 shows one under
    // WebKitErrorDomain.
    Case const cases[] = {
        { "NSURLErrorDomain", -999, false },
        { "WebKitErrorDomain", 102, false },
        { "WebKitErrorDomain", 204, false },
        { "WebKitErrorDomain", 103, true },
        { "NSURLErrorDomain", -1004, true },
        { "WebKitNetworkError", 102, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.domain << " " << c.code);
        EXPECT_EQ(web::navigation::error_page({ "https://a.test/", c.domain, c.code, "d" }).has_value(), c.page);
    }
}

TEST(WebNavigation, EscapeReplacesTheAmpersandFirst)
{
    // Replaced last, the ampersand would also hit the entities just written, and a plain < would
    // end up as &amp;lt;. The single quote is left as it is.
    EXPECT_EQ(web::navigation::html_escape("&lt; <a href=\"x\">'</a>"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;'&lt;/a&gt;");
    EXPECT_EQ(web::navigation::host_part("https://a.b/c://d"), "a.b");
    // Cutting at the next slash alone would give "a.b:", so a second "://" has to end the host
    // too.
    EXPECT_EQ(web::navigation::host_part("x://a.b://c/d"), "a.b");
}

} // namespace
