/*
 * Tests how print messages from pages become print dialogs. A test hands a message to
 * web::on_page_message and then reads the outcome from the shell's list of printed labels, its
 * windows and the log. Steps that the print code wants to run later land in the fixture, so a test
 * chooses the moment they happen. Besides plain tabs, the cases cover documents sent by frames,
 * senders that are refused, popups, and the helpers that build the address of a print window.
 */
#include "web/web_bridge.h"
#include "web/web_popups.h"
#include "web/web_print.h"
#include "workspaces/download_names.h"

#include "web_fixture.h"

namespace tovelin::testing {

namespace {

using namespace std::chrono_literals;

// The delayed steps wait in `steps` for the test to run them; new background tabs are not opened.
class PrintTest : public WebFixture, private web::Delays, private web::TabOpener {
protected:
    // The fixture hands out itself as the hook, so a delayed step ends in run_after() below rather
    // than on a timer.
    web::Delays& web_delays() override { return *this; }
    web::TabOpener& web_opener() override { return *this; }
    void run_after(App&, std::chrono::milliseconds delay, std::function<void()> step) override
    {
        // Both lists grow together: delays[i] is the wait that was asked for steps[i].
        delays.push_back(delay);
        steps.push_back(std::move(step));
    }
    void open_beside(App&, std::string const&, std::string const&) override { }

    void SetUp() override
    {
        WebFixture::SetUp();
        // Count only this test's prints. The App is fresh, so no print of an earlier test counts
        // as one we just showed.
        prints_before = shell().prints().size();
    }

    // `popup` says the message came from a popup of the tab, not from the tab itself; `tab_id`
    // still names the opener.
    void post(std::string const& tab_id, std::string const& text, bool popup = false, web::Frame frame = web::Frame::Main)
    {
        web::on_page_message(app(), "w1", tab_id, text, popup, frame);
    }
    void post_from_frame(std::string const& tab_id, std::string const& text, bool popup = false)
    {
        post(tab_id, text, popup, web::Frame::Sub);
    }

    std::size_t prints_of(std::string const& label)
    {
        // Works on one local copy, so that begin and end belong to the same list. With 3 prints
        // noted in SetUp(), counting starts at index 3; prints_before must therefore not exceed
        // the list's size.
        auto all = shell().prints();
        return static_cast<std::size_t>(std::count(all.begin() + static_cast<std::ptrdiff_t>(prints_before), all.end(), label));
    }

    // Length of the shell's print list when the test began; prints_of() skips that many entries.
    std::size_t prints_before { 0 };
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> steps;
};

TEST_F(PrintTest, APageCallPrintsItsTabOnceAndEchoesAreIgnored)
{
    auto label = tab("p1", "https://example.com/");
    post("p1", R"({"t":"print","src":"call","o":"https://example.com"})");
    EXPECT_EQ(prints_of(label), 1u);
    EXPECT_EQ(log_count("print: page requested print tab=p1 top=true origin=https://example.com src=call"), 1);
    EXPECT_EQ(log_count("print: panel shown for " + label), 1);
    // The dialog's own beforeprint report and a second call right after are echoes.
    post("p1", R"({"t":"print","src":"script"})");
    // The first print stays in the list, so the expected count remains 1; another dialog would
    // make it 2.
    post("p1", R"({"t":"print","src":"call"})");
    EXPECT_EQ(prints_of(label), 1u);

    // A fresh tab that has not printed yet: the zero below comes from the `src` values themselves,
    // not from the rule that drops echoes after a print.
    auto other = tab("p2", "https://example.com/");
    for (auto src : { "browser", "after", "frame-dropped" })
        post("p2", fmt::format(R"({{"t":"print","src":"{}"}})", src));
    EXPECT_EQ(prints_of(other), 0u);
}

TEST_F(PrintTest, AFramePrintsACopyInAPrintWindowThatClosesAfterwards)
{
    tab("f1", "https://example.com/");
    // Forty letters in the body make a document that counts as having content; the 8 characters of
    // "<p>x</p>" in the next test do not.
    std::string html = "<html><head><title>x</title></head><body>" + std::string(40, 'a') + "</body></html>";
    // The new window's label is not known in advance, so it is found by comparing the labels
    // before and after the message.
    auto windows = shell().window_labels();
    post_from_frame("f1", nlohmann::json({ { "t", "print" }, { "src", "frame" }, { "html", html }, { "base", "https://example.com/f/" }, { "title", " Report " } }).dump());
    std::string label;
    for (auto const& name : shell().window_labels()) {
        if (std::find(windows.begin(), windows.end(), name) == windows.end())
            label = name;
    }
    ASSERT_TRUE(label.starts_with("print_")) << label;
    // The prefix "print_" is 6 characters long, and 32 more follow it.
    EXPECT_EQ(label.size(), 6u + 32u);
    // The title was sent as " Report ": the blanks around it are trimmed before it joins the
    // prefix.
    EXPECT_EQ(shell().window(label)->title, "Print - Report");
    EXPECT_EQ(shell().window(label)->bounds.width, 960);
    EXPECT_EQ(shell().window(label)->bounds.height, 760);
    auto view = shell().webview(label);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->spec.kind, shell::ViewKind::Tab);
    // The window loads the document from its own address. Relative links cannot resolve against a
    // data: address, which is why the frame's base goes in as a tag before encoding.
    EXPECT_EQ(view->spec.url, "data:text/html;base64," + web::base64(web::with_base_tag(html, "https://example.com/f/")));

    // The first finished load prints after 600 ms, then the window is asked to close; later loads
    // do nothing.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Finished });
    // If this second load were not ignored, it would queue a second step and the size check below
    // would find 2.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Finished });
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(delays[0], 600ms);
    EXPECT_EQ(prints_of(label), 0u);
    // Runs the waiting step by hand. The print and the closing both belong to it: before it there
    // is no print, and after it the window is gone.
    steps[0]();
    EXPECT_EQ(prints_of(label), 1u);
    EXPECT_FALSE(shell().has_window(label));
}

TEST_F(PrintTest, AShortFrameDocumentPrintsNothing)
{
    tab("f2", "https://example.com/");
    // The log line alone would not show that no window was opened, so the number of windows is
    // compared too.
    auto windows = shell().window_labels().size();
    post_from_frame("f2", R"({"t":"print","src":"frame","html":"<p>x</p>"})");
    EXPECT_EQ(log_count("print: frame document empty - ignored (tab=f2)"), 1);
    EXPECT_EQ(shell().window_labels().size(), windows);
}

// A document to print comes only from a frame's own isolated script: the main frame cannot hand
// one in (its page can write the relay's channel), and a frame reports nothing but frame prints.
TEST_F(PrintTest, OnlyAFramesOwnReportMakesAPrintWindow)
{
    auto label = tab("f3", "https://example.com/");
    auto windows = shell().window_labels().size();
    // With 200 letters in the body, the document is long enough to print. A refusal must then come
    // from who sent it, and the same text is accepted at the end of the test.
    auto forged = nlohmann::json({ { "t", "print" }, { "src", "frame" }, { "html", "<html><body>" + std::string(200, 'x') + "</body></html>" } }).dump();
    post("f3", forged);
    // The popup flag does not help the sender: this is still a main frame, so the refusal is
    // logged a second time.
    post("f3", forged, true);
    EXPECT_EQ(log_count("print: 'frame' report from the main frame refused (tab=f3)"), 2);
    EXPECT_EQ(shell().window_labels().size(), windows);

    // The opposite direction: kinds that belong to a main frame are refused when a sub-frame sends
    // them, one log line for each of the three.
    for (auto src : { "call", "script", "call-other" })
        post_from_frame("f3", fmt::format(R"({{"t":"print","src":"{}"}})", src));
    EXPECT_EQ(log_count("report from a sub-frame refused (tab=f3)"), 3);
    EXPECT_EQ(prints_of(label), 0u);

    post_from_frame("f3", forged);
    EXPECT_EQ(shell().window_labels().size(), windows + 1);
}

// The tag goes right after the opening head tag, whatever its case or attributes. Without a
// complete head tag it goes to the very front, and quotes in the address are escaped so that they
// cannot end the attribute. A document with a base tag of its own, or a base that is empty or
// about:blank, leaves the text as it was.
TEST_F(PrintTest, BaseTagInsertion)
{
    struct Case {
        std::string html, base, expected;
    };
    std::vector<Case> const cases {
        { "<HTML><HEAD lang=x><title>t</title></HEAD></HTML>", "https://a.example/x",
            R"(<HTML><HEAD lang=x><base href="https://a.example/x"><title>t</title></HEAD></HTML>)" },
        { "<body>no head</body>", "https://a.example/", R"(<base href="https://a.example/"><body>no head</body>)" },
        { "<head", "https://a.example/", R"(<base href="https://a.example/"><head)" },
        { "<head></head>", R"(https://a.example/"q")", R"(<head><base href="https://a.example/&quot;q&quot;"></head>)" },
        { "<head><BASE href=/x></head>", "https://a.example/", "<head><BASE href=/x></head>" },
        { "<head></head>", "about:blank", "<head></head>" },
        { "<head></head>", "", "<head></head>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(web::with_base_tag(c.html, c.base), c.expected) << c.html;
    // One byte needs two padding signs, two bytes need one, three need none. The bytes ff fe split
    // into the values 63, 63 and 56, giving "//4=", which also shows that bytes above 127 are not
    // taken as negative.
    for (auto [in, out] : { std::pair("", ""), std::pair("f", "Zg=="), std::pair("fo", "Zm8="), std::pair("foo", "Zm9v"),
             std::pair("foobar", "Zm9vYmFy"), std::pair("\xff\xfe", "//4=") })
        EXPECT_EQ(web::base64(in), out);
}

TEST_F(PrintTest, PopupPrintsGoToTheTabsLivePopup)
{
    auto opener = tab("o1", "https://example.com/");
    // The tab has no popup yet, so the message is logged and dropped; it leaves nothing waiting
    // for the popup opened further down.
    post("o1", R"({"t":"print","src":"call"})", true);
    EXPECT_EQ(log_count("print: popup message but no live popup for tab=o1"), 1);

    // A page printing a window it opened before that window is up: the request waits.
    post("o1", R"({"t":"popup-print"})");
    EXPECT_EQ(log_count("print: popup print pending - window not up yet (tab=o1)"), 1);
    auto popup = shell().request_window(shell::NewWindowRequest { opener, "about:blank", std::nullopt, std::nullopt, false });
    ASSERT_TRUE(popup);
    // One step is waiting by now, and the popup prints when the test runs it.
    ASSERT_EQ(steps.size(), 1u);
    steps[0]();
    EXPECT_EQ(prints_of(*popup), 1u);

    post("o1", R"({"t":"popup-print"})");
    EXPECT_EQ(log_count("print: popup print relayed to window " + *popup + " (tab=o1)"), 1);
    // With the popup up, the request is passed on at once: the count rises to 2 although no
    // further step was run.
    EXPECT_EQ(prints_of(*popup), 2u);

    auto second = shell().request_window(shell::NewWindowRequest { opener, "about:blank", std::nullopt, std::nullopt, false });
    ASSERT_TRUE(second);
    post("o1", R"({"t":"print","src":"call","o":"https://pay.example"})", true);
    EXPECT_EQ(log_count("print: popup requested print top=true origin=https://pay.example src=call"), 1);
    // The message names just the tab, so with two popups open the one opened last gets the print.
    EXPECT_EQ(prints_of(*second), 1u);
    // Echo of our own dialog, and a kind popups may not post.
    post("o1", R"({"t":"print","src":"script"})", true);
    post("o1", R"({"t":"popup-print"})", true);
    EXPECT_EQ(prints_of(*second), 1u);
}

} // namespace

} // namespace tovelin::testing
