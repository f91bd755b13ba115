/*
 * Drives the commands that open and close the connection window on the headless shell. Navigations
 * are fired on the shell by hand; each one seen in that window should leave a line in the
 * navigation log, and one that reaches the broker's callback path should also emit
 * "broker-callback-landed". The log file outlives a run, so the tests that read it put a host of
 * their own into the addresses and pick out its lines.
 */
#include "windows/windows_fixture.h"

#include "core/text.h"
#include "web/web_engine.h"
#include "windows/broker_window.h"
#include "web/web.h"

#include <fstream>
#include <random>

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

// The connection window on the headless shell, with the engine's hooks of a running program so
// that navigations reach the window's rule the way the engine reports them.
class BrokerWindow : public WindowsFixture {
protected:
    // Log lines start with the time, so the clock has to stand still for the expected "1800000000"
    // to match.
    Clock* test_clock() override { return &manual_clock; }

    void SetUp() override
    {
        WindowsFixture::SetUp();
        app->state<web::Web>().connect_engine();
    }

    // Finds the windows by label prefix, because the number after it rises with each window
    // opened.
    std::vector<std::string> connection_windows()
    {
        std::vector<std::string> out;
        for (auto const& label : shell.window_labels())
            if (label.starts_with("billing_"))
                out.push_back(label);
        return out;
    }

    // The navigation log's lines that mention `marker` (other runs share the file).
    std::vector<std::string> log_lines_with(std::string const& marker)
    {
        // Opens the file anew on each call to see lines written since the last one. If the file
        // does not exist, the loop ends at once and the list is empty.
        std::vector<std::string> found;
        std::ifstream in(windows::broker::nav_log_path());
        for (std::string line; std::getline(in, line);)
            if (line.find(marker) != std::string::npos)
                found.push_back(line);
        return found;
    }

    // The payloads of "broker-callback-landed" since the last mark().
    std::vector<std::string> landed()
    {
        // Payloads are JSON strings, so parsing strips the quotes: the text "xero" in quotes
        // becomes plain xero. Events before m_seen are skipped.
        std::vector<std::string> out;
        auto events = events_named("broker-callback-landed");
        for (auto i = m_seen; i < events.size(); ++i)
            out.push_back(Json::parse(events[i].payload).get<std::string>());
        return out;
    }
    void mark() { m_seen = events_named("broker-callback-landed").size(); }
    // Number of landing events already dealt with; while it is 0, landed() returns everything
    // since the test began.
    std::size_t m_seen { 0 };

    // A host unique to this test, for the log file that every run shares.
    std::string marker = "h" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device {}()) + std::to_string(std::random_device {}()) + ".example";
};

TEST_F(BrokerWindow, RefusesAddressesItWillNotOpen)
{
    struct Case {
        char const* url;
        char const* error;
    };
    // The scheme is compared as written: capitals or a leading blank are refused with the first
    // error. The last two rows pass that check and fail in the address parser instead.
    Case const cases[] = {
        { "HTTPS://x.example/", "Unsupported URL." },
        { "Http://x.example/", "Unsupported URL." },
        { "ftp://x.example/", "Unsupported URL." },
        { "tovelin-app://localhost/index.html", "Unsupported URL." },
        { " https://x.example/", "Unsupported URL." },
        { "https://", "bad url: " },
        { "http://[::1/", "bad url: " },
    };
    for (auto const& c : cases) {
        auto answer = call("billing_open_window", { { "url", c.url }, { "title", "t" } });
        ASSERT_FALSE(answer) << c.url;
        // The text after the prefix is the parser's own, so the test asks just that there is some.
        if (std::string(c.error) == "bad url: ") {
            EXPECT_TRUE(answer.error().starts_with("bad url: ")) << answer.error();
            EXPECT_GT(answer.error().size(), std::string("bad url: ").size()) << "the parser's reason is missing";
        } else {
            EXPECT_EQ(answer.error(), c.error) << c.url;
        }
    }
    // A refusal must come before a window is made, so after all seven rows there is none.
    EXPECT_TRUE(connection_windows().empty());
}

TEST_F(BrokerWindow, OpensOneCentredWindowOnTheLoadingPageThenTheAddress)
{
    // This window gets the number 0. The second call replaces it, which is why billing_1 is the
    // sole one left afterwards.
    ASSERT_TRUE(call("billing_open_window", { { "url", "https://a.example/first" }, { "title", "First" } }));
    auto answer = call("billing_open_window",
        { { "url", "https://login.example/authorize?state=1" }, { "title", "Connect Xero" }, { "wide", true }, { "note", " Xero's sign-in " } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    ASSERT_EQ(connection_windows(), std::vector<std::string> { "billing_1" });

    auto window = shell.window("billing_1");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Tovelin - Connect Xero");
    // 980 x 760 in the middle of the one 1920 x 1080 monitor.
    EXPECT_EQ(window->bounds, (shell::Rect { 470, 160, 980, 760 }));
    EXPECT_TRUE(window->focused);
    auto view = shell.webview("billing_1");
    ASSERT_TRUE(view);
    // The note is trimmed and then percent-encoded: the apostrophe becomes %27 and the blank %20.
    // The spec keeps the address the view was created with, while webview_url() below gives the
    // one it was sent to next.
    EXPECT_EQ(view->spec.url, "index.html?view=billingload&note=Xero%27s%20sign-in");
    EXPECT_TRUE(view->spec.report_navigation);
    EXPECT_EQ(shell.webview_url("billing_1"), "https://login.example/authorize?state=1");

    // Without "wide" the window takes the narrow size, and a note of nothing but blanks leaves the
    // parameter out of the loading page's address.
    ASSERT_TRUE(call("billing_open_window", { { "url", "http://b.example/" }, { "title", "Plain" }, { "note", "   " } }));
    ASSERT_EQ(connection_windows(), std::vector<std::string> { "billing_2" });
    EXPECT_EQ(shell.window("billing_2")->bounds.width, 520);
    EXPECT_EQ(shell.window("billing_2")->bounds.height, 780);
    EXPECT_EQ(shell.webview("billing_2")->spec.url, "index.html?view=billingload");
}

TEST_F(BrokerWindow, ClosingAnswersNullWithOrWithoutAWindow)
{
    // Closing with nothing open is not an error, so a caller need not know whether the window
    // still exists.
    EXPECT_EQ(*call("billing_close_window", Json::object()), Json(nullptr));
    ASSERT_TRUE(call("billing_open_window", { { "url", "https://a.example/" }, { "title", "t" } }));
    ASSERT_EQ(connection_windows().size(), 1u);
    EXPECT_EQ(*call("billing_close_window", Json::object()), Json(nullptr));
    EXPECT_TRUE(connection_windows().empty());
}

TEST_F(BrokerWindow, NavigationsAreLoggedWithoutQueriesAndCallbacksAnnounced)
{
    ASSERT_TRUE(call("billing_open_window", { { "url", "https://" + marker + "/authorize?client=1" }, { "title", "t" } }));
    ASSERT_EQ(connection_windows(), std::vector<std::string> { "billing_0" });
    struct Case {
        std::string path;
        std::vector<std::string> landed;
    };
    // The path must begin with "/v1/broker/callback/", final slash included, and what follows is
    // announced. Nothing after the slash is announced as an empty name, while a missing slash, a
    // longer word or a path that merely contains the text is not announced.
    Case const cases[] = {
        { "/v1/broker/callback/quickbooks", { "quickbooks" } },
        { "/v1/broker/callback/", { "" } },
        { "/v1/broker/callbackx/xero", {} },
        { "/v1/broker/callback", {} },
        { "/other/v1/broker/callback/xero", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        mark();
        // The query and the fragment are there to be cut off: the exact comparison with the log at
        // the end would show any part that got through.
        shell.fire_navigation("billing_0", { shell::NavEventKind::Started, "https://" + marker + c.path + "?code=SECRET-CODE#frag", 0 });
        EXPECT_EQ(landed(), c.landed);
    }
    // A redirect names no address: the view's own is taken.
    mark();
    // Moves the view first, so that the redirect, fired with an empty address, has something to be
    // resolved from.
    ASSERT_TRUE(shell.navigate("billing_0", "https://" + marker + "/v1/broker/callback/zoho?code=SECRET-CODE"));
    shell.fire_navigation("billing_0", { shell::NavEventKind::Redirect, "", 0 });
    // The later stages of a load are not new navigations.
    shell.fire_navigation("billing_0", { shell::NavEventKind::Committed, "", 0 });
    // The view still stands on the callback address, so treating these stages as navigations would
    // announce zoho again.
    shell.fire_navigation("billing_0", { shell::NavEventKind::Finished, "", 0 });
    EXPECT_EQ(landed(), std::vector<std::string> { "zoho" });

    auto lines = log_lines_with(marker);
    // The log takes every navigation fired as a new one, callback or not, in the order fired: five
    // cases and then the redirect. Opening the window added no line for /authorize.
    std::vector<std::string> expected;
    for (auto const& c : cases)
        expected.push_back("1800000000  https://" + marker + c.path);
    expected.push_back("1800000000  https://" + marker + "/v1/broker/callback/zoho");
    EXPECT_EQ(lines, expected);
}

TEST_F(BrokerWindow, OtherViewsNavigationsAreNotItsBusiness)
{
    // The path would count as a callback in the connection window; here the view's label alone
    // makes the difference.
    ASSERT_TRUE(shell.create_window({ .label = "main", .title = "Tovelin", .app_page = "index.html" }));
    shell.fire_navigation("main", { shell::NavEventKind::Started, "https://" + marker + "/v1/broker/callback/xero", 0 });
    EXPECT_TRUE(landed().empty());
    EXPECT_TRUE(log_lines_with(marker).empty());
}

} // namespace
} // namespace tovelin::testing
