/*
 * Handles a tab whose content process died and what the user does next. on_process_terminated
 * finds the tab behind the view, counts the crash, builds a page from the host of the tab's stored
 * address and loads it in the same view. From the second counted crash the workspace is also
 * marked for repair and the page offers it. crash_reload later takes the view back to the stored
 * address. Counts sit in one mutex-guarded list on the Web object. Close requests from pages are
 * settled here too, by view kind and recent printing.
 */
#include "web/web_crash.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_records.h"
#include "web/web.h"
#include "web/web_engine.h"
#include "web/web_popups.h"
#include "web/web_print.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_urls.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace tovelin::web {

namespace {

constexpr auto FORGET_AFTER = std::chrono::seconds(600);
constexpr auto POPUP_PRINT_GRACE = std::chrono::seconds(120);


// Copies the text with the ampersand, both angle brackets and the double quote replaced, enough
// for element text and double-quoted attributes. The single quote passes unchanged, so the result
// does not belong in a single-quoted attribute.
std::string escape_html(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> stored_url(App& app, std::string const& tab_id)
{
    return workspace_store::read_text(app.try_state<DbState>(), "SELECT url FROM tabs WHERE id = ?1", tab_id);
}

// The markup stops inside the open card div. crash_page_html adds the paragraphs and buttons
// there, and PAGE_TAIL closes the div, so the three pieces only form a page in that order.
constexpr char const* PAGE_HEAD = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>This page stopped working</title><style>
html,body{margin:0;height:100%;background:#f6f7fb;color:#1f2330;font-family:-apple-system,system-ui,"Segoe UI",Cantarell,Ubuntu,Roboto,sans-serif;user-select:none;-webkit-user-select:none}
body{display:flex;align-items:center;justify-content:center}
.card{max-width:430px;padding:40px 32px;text-align:center}
.badge{width:72px;height:72px;border-radius:20px;background:#ece9fb;color:#534ab7;display:flex;align-items:center;justify-content:center;margin:0 auto 20px}
h1{font-size:20px;font-weight:600;margin:0 0 10px}
p{font-size:14px;line-height:1.5;color:#5b6072;margin:0 0 8px}
p.host{font-weight:600;color:#1f2330;word-break:break-all}
p.hint{font-size:12.5px;color:#8a8fa0;margin:18px 0 26px}
button{border:0;border-radius:999px;color:#fff;background:#534ab7;padding:11px 26px;font-size:14px;font-weight:600;cursor:pointer}
button:hover{background:#463db0}button:active{transform:translateY(1px)}
</style></head><body><div class="card"><div class="badge"><svg width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M8.5 16c1-1.2 2.2-1.8 3.5-1.8s2.5.6 3.5 1.8"/><path d="M9 9.5h.01M15 9.5h.01"/></svg></div><h1>This page stopped working</h1>)HTML";

// The buttons name their request in the document; the tab's isolated relay posts it, since this
// page's own scripts cannot reach the page-message handler.
constexpr char const* PAGE_TAIL = R"HTML(</div><script>
function pm(o){try{var d=document.documentElement;d.setAttribute('data-tvcrash',o.t);document.dispatchEvent(new Event('__tvcrash'));}catch(e){}}
function rl(){pm({t:'crashreload'});}
function rp(){pm({t:'crashrepair'});}
document.addEventListener('keydown',function(e){if(e.key==='Enter'||((e.ctrlKey||e.metaKey)&&(e.key==='r'||e.key==='R'))){e.preventDefault();rl();}});
window.addEventListener('load',function(){var r=document.getElementById('r');if(r)r.focus();});
</script></body></html>)HTML";

} // namespace

std::string crash_host(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme + 3);
    if (auto again = rest.find("://"); again != std::string_view::npos)
        rest = rest.substr(0, again);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string crash_page_html(std::string_view host, std::uint32_t count)
{
    std::string page = PAGE_HEAD;
    if (!host.empty())
        page += fmt::format("<p class=\"host\">{}</p>", escape_html(host));
    // A count of 0 gets the same first-crash text as 1.
    if (count <= 1) {
        page += "<p>Something went wrong while displaying it. Reloading the page usually fixes it.</p>"
                "<p class=\"hint\">If it keeps happening, you'll get a Repair option here.</p>";
    } else {
        page += "<p>This page keeps stopping - that usually means this Workspace's browser cache has a damaged entry, and reloading "
                "will never fix it.</p><p class=\"hint\">Repair clears this Workspace's page cache and reopens it. You stay signed in to "
                "your sites.</p>";
    }
    // The id r is what PAGE_TAIL's load handler looks up to focus, and rl is defined there.
    page += "<button id=\"r\" autofocus onclick=\"rl()\">Reload page</button>";
    // Same threshold as the write_repair_pending call in on_process_terminated; the two must move
    // together, or the page would offer a repair that was not recorded.
    if (count > 1)
        page += "<button style=\"margin-left:10px;background:#1f2330\" onclick=\"rp()\">Repair &amp; reopen</button>";
    page += PAGE_TAIL;
    return page;
}

std::uint32_t note_render_crash(App& app, std::string const& tab_id) { return note_render_crash(app, tab_id, app.clock().steady_now()); }

std::uint32_t note_render_crash(App& app, std::string const& tab_id, CrashClock::time_point now)
{
    auto& counts = app.state<web::Web>().crashes();
    std::lock_guard lock(counts.mutex);
    // Sweeps stale entries of every tab before the lookup, so a count runs on only while crashes
    // follow each other within the limit. Crashes at 0 s and 599 s give 1 and 2; one at 1199 s
    // comes 600 s later and gives 1 again. Whole seconds are compared, so 599.9 s still counts as
    // 599.
    std::erase_if(counts.entries, [&](web::CrashEntry const& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.last) >= FORGET_AFTER;
    });
    auto found = std::find_if(counts.entries.begin(), counts.entries.end(), [&](web::CrashEntry const& entry) { return entry.tab_id == tab_id; });
    if (found == counts.entries.end()) {
        counts.entries.push_back({ tab_id, 1, now });
        return 1;
    }
    found->count += 1;
    // Moving the time forward measures the limit from the latest crash, not from the first.
    found->last = now;
    return found->count;
}

// Sweeps nothing, so a count past the limit is still reported until the next note_render_crash for
// any tab.
std::uint32_t render_crash_count(App& app, std::string_view tab_id)
{
    auto& counts = app.state<web::Web>().crashes();
    std::lock_guard lock(counts.mutex);
    auto found = std::find_if(counts.entries.begin(), counts.entries.end(), [&](web::CrashEntry const& entry) { return entry.tab_id == tab_id; });
    return found == counts.entries.end() ? 0 : found->count;
}

void on_process_terminated(App& app, std::string const& label)
{
    auto tab = tab_of_webview(app, label);
    if (!tab) {
        debug::log("PROCESS_FAILED on an unregistered webview (popup?) - ignored");
        return;
    }
    auto count = note_render_crash(app, tab->tab_id);
    debug::logf("PROCESS_FAILED tab={} ws={} crashes={} -> crash page", tab->tab_id, tab->workspace_id, count);
    if (count > 1)
        workspaces::write_repair_pending(app, tab->workspace_id);
    // Without a stored address the host is empty and the page leaves out its host line.
    auto url = stored_url(app, tab->tab_id);
    auto page = crash_page_html(url ? crash_host(*url) : std::string(), count);
    // Must come before load_html: the load's Started event takes this mark in on_navigation, and
    // without it the page would not be known as the crash page.
    expect_crash_page(app, label);
    (void)app.shell().load_html(label, page); // fails only when the view closed meanwhile
}

void crash_reload(App& app, std::string const& tab_id)
{
    auto url = stored_url(app, tab_id);
    if (!url)
        return;
    bool web = url->size() >= 4 && url->starts_with("http");
    bool own = url->size() >= 10 && url->starts_with("tovelin://");
    // Any other address, such as about:blank, is not reloaded and the crash page stays.
    if (!web && !own)
        return;
    debug::logf("crash reload tab={} -> {}", tab_id, *url);
    auto label = tabs::tab_label(tab_id);
    if (!app.shell().has_webview(label))
        return;
    // The program's own pages live in the front end under an address of their own.
    std::string target = *url;
    if (own) {
        auto tab = tab_of_webview(app, label);
        auto mapped = tab ? workspaces::internal_app_url(*url, tab->workspace_id) : std::nullopt;
        // Also reached when the view has lost its tab record, since the mapping needs the
        // workspace id.
        if (!mapped)
            return;
        target = *mapped;
    }
    (void)app.shell().navigate(label, target); // fails only when the view closed meanwhile
}

void on_did_close(App& app, std::string const& label)
{
    // A tab view's page never closes its tab; a popup closes unless it printed moments ago (its
    // page often calls window.close() right after print(), while the dialog is still up).
    if (!is_popup_view(app, label)) {
        debug::log("window.close() from a tab page - ignored");
        return;
    }
    if (printed_within(app, label, popup_now(app), POPUP_PRINT_GRACE)) {
        debug::log("popup close requested - print in flight, window left to the user");
        return;
    }
    debug::logf("popup close requested - closing {}", label);
    if (app.shell().has_window(label))
        (void)app.shell().close_window(label); // fails only when the window closed meanwhile
}

} // namespace tovelin::web
