#include "web/page_scripts.h"

#include "page_scripts_embedded.h"

namespace tovelin::web::page_scripts {

namespace {

template<std::size_t N>
std::string_view text_of(unsigned char const (&bytes)[N])
{
    // The generated arrays end with a zero byte that is not part of the script.
    return { reinterpret_cast<char const*>(bytes), N - 1 };
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr std::string_view POST_BOUND = "window.chrome.webview.postMessage.bind(window.chrome.webview)";
constexpr std::string_view POST_BOUND_WEBKIT = "window.webkit.messageHandlers.tovelin.postMessage.bind(window.webkit.messageHandlers.tovelin)";
constexpr std::string_view POST = "window.chrome.webview.postMessage";
constexpr std::string_view POST_WEBKIT = "window.webkit.messageHandlers.tovelin.postMessage";
constexpr std::string_view PREVENTED = "if(e.defaultPrevented)return;";
constexpr std::string_view PREVENTED_WEBKIT = "if(e.defaultPrevented&&!e.__tvsup)return;";
constexpr std::string_view PICKER = "function tvpick(){if(!window.EyeDropper){tvtoast('Colour picker is not available on this page');return;}"
                                    "new EyeDropper().open().then(function(r){var hex=String(r.sRGBHex||'');cp(hex);"
                                    "tvtoast(hex+' copied to clipboard',hex);}).catch(function(){});}";
constexpr std::string_view PICKER_WEBKIT = "function tvpick(){post({t:'ctx',action:'pick'});}"
                                           "window.__tvctxPicked=function(hex){tvtoast(hex+' copied to clipboard',hex);};";

} // namespace

std::string_view title_script() { return text_of(embedded::TITLE_JS_BYTES); }
std::string_view ctx_script() { return text_of(embedded::CTX_JS_BYTES); }
std::string_view media_script() { return text_of(embedded::MEDIA_JS_BYTES); }
std::string_view picker_script() { return text_of(embedded::PICKER_JS_BYTES); }

std::string for_webkit(std::string_view script)
{
    std::string out(script);
    replace_all(out, POST_BOUND, POST_BOUND_WEBKIT);
    replace_all(out, POST, POST_WEBKIT);
    replace_all(out, PREVENTED, PREVENTED_WEBKIT);
    replace_all(out, PICKER, PICKER_WEBKIT);
    return out;
}

std::string for_webkit_popup(std::string_view script)
{
    auto out = for_webkit(script);
    replace_all(out, "messageHandlers.tovelin.", "messageHandlers.tovelinpopup.");
    replace_all(out, "messageHandlers.tovelin)", "messageHandlers.tovelinpopup)");
    return out;
}

std::vector<std::string> missing_anchors(std::string_view ctx_text)
{
    std::vector<std::string> missing;
    if (ctx_text.find(POST) == std::string_view::npos)
        missing.emplace_back("postMessage");
    if (ctx_text.find(PREVENTED) == std::string_view::npos)
        missing.emplace_back("defaultPrevented");
    if (ctx_text.find(PICKER) == std::string_view::npos)
        missing.emplace_back("tvpick");
    return missing;
}

std::vector<std::string> missing_anchors() { return missing_anchors(ctx_script()); }

bool renderer_worth_keeping(std::string_view gl)
{
    return !gl.empty() && gl.size() <= MAX_RENDERER && gl != "err" && gl != "?";
}

namespace {

// The display report, as shipped (it probes WebGL) or waiting for the renderer's name.
std::string dpr_script(bool probe_renderer)
{
    std::string text(text_of(embedded::DPR_JS_BYTES));
    if (!probe_renderer)
        replace_all(text, "PROBE=true/*probe*/", "PROBE=false");
    return text;
}

constexpr std::string_view PROBE_START = "function probe(){";
constexpr std::string_view PROBE_END = "return name;}";

} // namespace

std::string renderer_probe_script(std::string_view report)
{
    auto start = report.find(PROBE_START);
    auto end = start == std::string_view::npos ? start : report.find(PROBE_END, start);
    if (end == std::string_view::npos)
        return {};
    return std::string(report.substr(start, end + PROBE_END.size() - start)) + "\nreturn probe();";
}

std::string renderer_probe_script() { return renderer_probe_script(text_of(embedded::DPR_JS_BYTES)); }

std::vector<shell::PageScript> tab_scripts(bool probe_renderer)
{
    using shell::ScriptWorld;
    auto isolated = [](std::string_view text, bool main_only = false) {
        return shell::PageScript { for_webkit(text), main_only, ScriptWorld::Isolated };
    };
    // Scripts that must replace the page's own functions run in the page's world and only hand
    // their findings to a relay in the isolated world, which checks them before posting.
    auto page = [](std::string_view text, bool main_only = false) {
        return shell::PageScript { std::string(text), main_only, ScriptWorld::Page };
    };
    // Loaded into a frame by its loader script only when first needed (see PageScript::on_demand).
    auto on_demand = [](std::string_view name, std::string_view text) {
        return shell::PageScript { for_webkit(text), false, ScriptWorld::Isolated, false, {}, std::string(name) };
    };
    auto autofill = isolated(text_of(embedded::AUTOFILL_JS_BYTES));
    autofill.autofill = true;
    // The trace of the page's ratio getters serves one site only (the script checks it too).
    auto dpr_trace = page(text_of(embedded::DPR_TRACE_JS_BYTES), true);
    dpr_trace.only_on = { "*://docs.google.com/*", "*://*.docs.google.com/*" };
    return {
        page(for_webkit(text_of(embedded::MEDIA_JS_BYTES))),
        isolated(text_of(embedded::MEDIA_RELAY_JS_BYTES)),
        isolated(text_of(embedded::AUDIO_JS_BYTES)),
        std::move(autofill),
        isolated(text_of(embedded::CTX_LOAD_JS_BYTES)),
        on_demand(CTX_SCRIPT, text_of(embedded::CTX_JS_BYTES)),
        // The native colour sampler answers through the page's world; this hands the colour to
        // the menu's toast, checked there to be a colour.
        page(text_of(embedded::CTX_PICKED_JS_BYTES)),
        isolated(text_of(embedded::CTX_SUPPRESS_JS_BYTES)),
        isolated(text_of(embedded::PRINT_LOAD_JS_BYTES)),
        on_demand(PRINT_RELAY_SCRIPT, text_of(embedded::PRINT_RELAY_JS_BYTES)),
        page(text_of(embedded::PRINT_PAGE_JS_BYTES)),
        isolated(text_of(embedded::LINK_STATUS_JS_BYTES)),
        // Main frame only, after those for all frames. The tab's address and title are the main
        // frame's; new tabs from scripts too (a frame's new windows are left to the engine, which
        // asks for a user gesture itself).
        isolated(text_of(embedded::TITLE_JS_BYTES), true),
        isolated(text_of(embedded::LINK_OPEN_JS_BYTES), true),
        page(text_of(embedded::LINK_OPEN_PAGE_JS_BYTES), true),
        // These post to the handler directly.
        shell::PageScript { std::string(text_of(embedded::DOMREADY_JS_BYTES)), true, ScriptWorld::Isolated },
        shell::PageScript { dpr_script(probe_renderer), true, ScriptWorld::Isolated },
        shell::PageScript { std::string(text_of(embedded::CRASH_RELAY_JS_BYTES)), true, ScriptWorld::Isolated },
        dpr_trace,
    };
}

std::vector<shell::PageScript> popup_print_scripts()
{
    return {
        shell::PageScript { for_webkit_popup(text_of(embedded::PRINT_LOAD_JS_BYTES)), false, shell::ScriptWorld::Isolated },
        shell::PageScript { for_webkit_popup(text_of(embedded::PRINT_RELAY_JS_BYTES)), false, shell::ScriptWorld::Isolated, false, {},
            std::string(PRINT_RELAY_SCRIPT) },
        shell::PageScript { for_webkit_popup(text_of(embedded::PRINT_PAGE_JS_BYTES)), false, shell::ScriptWorld::Page },
    };
}

} // namespace tovelin::web::page_scripts
