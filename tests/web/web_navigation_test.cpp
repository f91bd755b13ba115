#include "web/web_navigation.h"

#include <gtest/gtest.h>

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

TEST(WebNavigation, CancelledLoadsAndEngineInterruptionsShowNoPage)
{
    struct Case {
        char const* domain;
        std::int64_t code;
        bool page;
    };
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
    EXPECT_EQ(web::navigation::html_escape("&lt; <a href=\"x\">'</a>"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;'&lt;/a&gt;");
    EXPECT_EQ(web::navigation::host_part("https://a.b/c://d"), "a.b");
    EXPECT_EQ(web::navigation::host_part("x://a.b://c/d"), "a.b");
}

} // namespace
