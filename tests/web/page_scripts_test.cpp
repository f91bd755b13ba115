/*
 * Checks the JavaScript that goes into web pages purely as text; no script is run here. Some tests
 * feed short made-up sources to the functions that cut out or rewrite code, others take the
 * shipped lists from tab_scripts and popup_print_scripts and look for marker strings in the
 * sources. The order of those lists is part of what is checked, because a script may depend on one
 * that comes before it.
 */
#include "web/page_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tovelin;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(PageScripts, ShippedContextMenuHasEveryAnchorAndAMissingOneIsNamed)
{
    EXPECT_TRUE(web::page_scripts::missing_anchors().empty());
    std::string without(web::page_scripts::ctx_script());
    // 29 is the length of the anchor text. Were the anchor already gone, find would give npos and
    // erase would throw, so the test would still fail.
    without.erase(without.find("if(e.defaultPrevented)return;"), 29);
    EXPECT_EQ(web::page_scripts::missing_anchors(without), std::vector<std::string> { "defaultPrevented" });
    // The names are compared as a list, so their order counts too.
    EXPECT_EQ(web::page_scripts::missing_anchors("nothing"), (std::vector<std::string> { "postMessage", "defaultPrevented", "tvpick" }));
}

// The probe a page of the program's own runs is the display report's own function, cut out of it.
TEST(PageScripts, TheRendererProbeIsTheReportsOwnFunction)
{
    auto shipped = web::page_scripts::renderer_probe_script();
    std::string report;
    // The report stays empty if no tab script carries the marker, and the containment check
    // further down then fails.
    for (auto const& script : web::page_scripts::tab_scripts())
        if (contains(script.source, "'tvdpr'"))
            report = script.source;
    ASSERT_TRUE(shipped.ends_with("\nreturn probe();")) << shipped;
    EXPECT_TRUE(contains(report, shipped.substr(0, shipped.size() - 15))) << shipped;
    EXPECT_TRUE(contains(shipped, "UNMASKED_RENDERER_WEBGL"));
    struct Case {
        std::string_view report;
        std::string expected;
    };
    // Just the function is kept: the var before it and b after it are dropped. A body that never
    // closes gives an empty text, as does a source without probe.
    for (auto const& [text, expected] : std::vector<Case> {
             { "var a=1;function probe(){var name='x';return name;}function b(){}", "function probe(){var name='x';return name;}\nreturn probe();" },
             { "function probe(){var name='x';", "" },
             { "nothing", "" },
         })
        EXPECT_EQ(web::page_scripts::renderer_probe_script(text), expected) << text;
}

TEST(PageScripts, AdaptationPostsToTheEngineHandlers)
{
    struct Case {
        char const* input;
        char const* tab;
        char const* popup;
    };
    // The first two inputs name the old object twice, so replacing the first hit alone would fail.
    // Tab and popup differ in the handler name. The defaultPrevented rewrite lets an event that
    // was already prevented go on when its __tvsup is set.
    Case const cases[] = {
        { "var p=window.chrome.webview.postMessage.bind(window.chrome.webview);",
            "var p=window.webkit.messageHandlers.tovelin.postMessage.bind(window.webkit.messageHandlers.tovelin);",
            "var p=window.webkit.messageHandlers.tovelinpopup.postMessage.bind(window.webkit.messageHandlers.tovelinpopup);" },
        { "window.chrome.webview.postMessage(m);window.chrome.webview.postMessage(n);",
            "window.webkit.messageHandlers.tovelin.postMessage(m);window.webkit.messageHandlers.tovelin.postMessage(n);",
            "window.webkit.messageHandlers.tovelinpopup.postMessage(m);window.webkit.messageHandlers.tovelinpopup.postMessage(n);" },
        { "if(e.defaultPrevented)return;", "if(e.defaultPrevented&&!e.__tvsup)return;", "if(e.defaultPrevented&&!e.__tvsup)return;" },
        { "no anchors here", "no anchors here", "no anchors here" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(web::page_scripts::for_webkit(c.input), c.tab);
        EXPECT_EQ(web::page_scripts::for_webkit_popup(c.input), c.popup);
    }
    auto ctx = web::page_scripts::for_webkit(web::page_scripts::ctx_script());
    // The adapted tvpick posts a message to the program, and the EyeDropper constructor must be
    // gone from the text.
    EXPECT_TRUE(contains(ctx, "function tvpick(){post({t:'ctx',action:'pick'});}window.__tvctxPicked="));
    EXPECT_FALSE(contains(ctx, "new EyeDropper()"));
    EXPECT_FALSE(contains(ctx, "window.chrome.webview"));
}

TEST(PageScripts, OnlyIsolatedScriptsCanPostAndMainFrameScriptsComeLast)
{
    auto scripts = web::page_scripts::tab_scripts();
    ASSERT_FALSE(scripts.empty());
    std::vector<std::string> main_only;
    int autofill = 0;
    bool seen_main_only = false;
    for (auto const& script : scripts) {
        EXPECT_FALSE(contains(script.source, "window.chrome.webview")) << script.source.substr(0, 80);
        if (script.world == shell::ScriptWorld::Page) {
            EXPECT_FALSE(contains(script.source, "messageHandlers")) << "a page-world script must only relay: " << script.source.substr(0, 80);
        }
        if (script.autofill) {
            ++autofill;
            EXPECT_TRUE(contains(script.source, "__tvpw"));
            EXPECT_EQ(script.world, shell::ScriptWorld::Isolated) << "passwords never pass through the page's world";
        }
        if (script.main_frame_only) {
            seen_main_only = true;
            // __tvopenp is tried before __tvopen, because the shorter marker is also found inside
            // the longer one; swapped, the open-page script would be taken for the relay.
            main_only.push_back(contains(script.source, "tvdomready")   ? "domready"
                    : contains(script.source, "'tvdpr'")  ? "dpr"
                    : contains(script.source, "__tvcrash") ? "crash"
                    : contains(script.source, "{url:location.href,title:t}") ? "title"
                    : contains(script.source, "__tvopenp") ? "open-page"
                    : contains(script.source, "__tvopen") ? "open-relay"
                                                           : "other");
        } else {
            EXPECT_FALSE(seen_main_only) << "scripts for all frames come before the main-frame ones";
        }
    }
    EXPECT_EQ(autofill, 1);
    // A frame's title, its new windows and its readiness are not the tab's.
    EXPECT_EQ(main_only, (std::vector<std::string> { "title", "open-relay", "open-page", "domready", "dpr", "crash", "other" }));
    // Every relay comes before the page-world half it listens to.
    auto index_of = [&](std::string_view marker) {
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            if (contains(scripts[i].source, marker))
                return static_cast<int>(i);
        }
        return -1;
    };
    // The = is part of each marker: a search for __tvps= does not stop at __tvpsl=, nor one for
    // __tvopen= at __tvopenp=.
    EXPECT_LT(index_of("__tvpsl="), index_of("__tvps="));
    EXPECT_LT(index_of("__tvopen="), index_of("__tvopenp="));
}

// The context menu and the print relay are not injected: a loader in each frame runs them by name
// in the frame's isolated world. A name the loader asks for must be one the scripts give.
TEST(PageScripts, ContextMenuAndPrintRelayLoadByTheNamesTheirLoadersAsk)
{
    struct Case {
        char const* what;
        std::vector<shell::PageScript> scripts;
        char const* handler;
    };
    // The dot after the handler name keeps the tab's tovelin from also matching tovelinpopup.
    Case const cases[] = {
        { "tab", web::page_scripts::tab_scripts(), "messageHandlers.tovelin." },
        { "popup", web::page_scripts::popup_print_scripts(), "messageHandlers.tovelinpopup." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> named;
        std::string loaders;
        for (auto const& script : c.scripts) {
            if (script.on_demand.empty()) {
                // Loaders are gathered in list order, so the check below knows just those already
                // passed; an on-demand script listed ahead of its loader fails.
                if (contains(script.source, "__tovelinLoad("))
                    loaders += script.source;
                continue;
            }
            named.push_back(script.on_demand);
            EXPECT_EQ(script.world, shell::ScriptWorld::Isolated);
            EXPECT_FALSE(script.main_frame_only);
            EXPECT_TRUE(contains(script.source, c.handler)) << script.source.substr(0, 80);
            EXPECT_TRUE(contains(loaders, "__tovelinLoad('" + script.on_demand + "')")) << "no loader before " << script.on_demand;
        }
        // Sorted because it matters here which names there are, not where they stand in the list.
        std::sort(named.begin(), named.end());
        // Compared through string_view, since == on two char pointers would compare addresses
        // instead of characters.
        auto expected = std::string_view(c.what) == "tab" ? std::vector<std::string> { "ctx", "print-relay" } : std::vector<std::string> { "print-relay" };
        EXPECT_EQ(named, expected);
    }
}

TEST(PageScripts, ShippedMinifiedAndTheRatioTraceOnlyOnItsSite)
{
    auto scripts = web::page_scripts::tab_scripts();
    for (auto const& script : scripts) {
        SCOPED_TRACE(script.source.substr(0, 80));
        // No comment lines, indentation or blank lines reach the pages.
        EXPECT_FALSE(contains(script.source, "\n//"));
        EXPECT_FALSE(contains(script.source, "\n "));
        EXPECT_FALSE(contains(script.source, "\n\n"));
        // The script is recognised by the flag it sets, and must name both the host and its
        // subdomains.
        if (contains(script.source, "__tvdprt=true")) {
            EXPECT_EQ(script.only_on, (std::vector<std::string> { "*://docs.google.com/*", "*://*.docs.google.com/*" }));
        } else {
            EXPECT_TRUE(script.only_on.empty()) << "every other script goes into every page";
        }
    }
    // Needed beside the loop, which would also pass if the site-bound script were missing from the
    // list altogether.
    EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(), [](auto const& s) { return !s.only_on.empty(); }), 1);
}

} // namespace
