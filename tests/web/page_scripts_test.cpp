#include "web/page_scripts.h"

#include <gtest/gtest.h>

namespace {

using namespace tovelin;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(PageScripts, ShippedContextMenuHasEveryAnchorAndAMissingOneIsNamed)
{
    EXPECT_TRUE(page_scripts::missing_anchors().empty());
    std::string without(page_scripts::ctx_script());
    without.erase(without.find("if(e.defaultPrevented)return;"), 29);
    EXPECT_EQ(page_scripts::missing_anchors(without), std::vector<std::string> { "defaultPrevented" });
    EXPECT_EQ(page_scripts::missing_anchors("nothing"), (std::vector<std::string> { "postMessage", "defaultPrevented", "tvpick" }));
}

TEST(PageScripts, AdaptationPostsToTheEngineHandlers)
{
    struct Case {
        char const* input;
        char const* tab;
        char const* popup;
    };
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
        EXPECT_EQ(page_scripts::for_webkit(c.input), c.tab);
        EXPECT_EQ(page_scripts::for_webkit_popup(c.input), c.popup);
    }
    auto ctx = page_scripts::for_webkit(page_scripts::ctx_script());
    EXPECT_TRUE(contains(ctx, "function tvpick(){post({t:'ctx',action:'pick'});}window.__tvctxPicked="));
    EXPECT_FALSE(contains(ctx, "new EyeDropper()"));
    EXPECT_FALSE(contains(ctx, "window.chrome.webview"));
}

TEST(PageScripts, OnlyIsolatedScriptsCanPostAndDomReadyIsMainFrameOnly)
{
    auto scripts = page_scripts::tab_scripts();
    ASSERT_FALSE(scripts.empty());
    int main_only = 0;
    for (auto const& script : scripts) {
        EXPECT_FALSE(contains(script.source, "window.chrome.webview")) << script.source.substr(0, 80);
        if (script.world == shell::ScriptWorld::Page) {
            EXPECT_FALSE(contains(script.source, "messageHandlers")) << "a page-world script must only relay";
        }
        if (script.main_frame_only) {
            ++main_only;
            EXPECT_TRUE(contains(script.source, "tvdomready"));
        }
    }
    EXPECT_EQ(main_only, 1);
    // Main-frame scripts come after those for all frames.
    EXPECT_TRUE(scripts.back().main_frame_only);
}

} // namespace
