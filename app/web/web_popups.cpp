/*
 * Decides whether a page's request for a new window becomes a popup, a tab or nothing, and
 * remembers which tab each popup belongs to. on_new_window returns a spec for a popup, or nothing
 * when no popup is to be built. The spec's `built` callback later reports the outcome, and only a
 * success enters the popup in the two tables that the lookups read. Each table has its own mutex,
 * and the two are never held together. The navigation and title handlers ignore views that are not
 * in the owners table.
 */
#include "web/web_popups.h"

#include "core/debug_log.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_records.h"
#include "web/page_scripts.h"
#include "web/web.h"
#include "web/web_auth.h"
#include "web/web_engine.h"
#include "web/web_print.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovelin::web {

namespace {

constexpr auto PENDING_PRINT_FRESH = std::chrono::seconds(15);
constexpr auto PENDING_PRINT_DELAY = std::chrono::milliseconds(1500);

// Cuts by bytes, which is enough for log lines; a text shorter than `count` comes back whole.
std::string head(std::string_view text, std::size_t count) { return std::string(text.substr(0, count)); }

// A dimension that was not given shows as 0, so a request with only a width of 800 logs as
// "800x0".
std::string size_text(shell::NewWindowRequest const& request)
{
    if (!request.width && !request.height)
        return "None";
    return fmt::format("{}x{}", request.width.value_or(0), request.height.value_or(0));
}

// What happens once the popup's window is up (or failed to come up).
void popup_built(App& app, PopupOwner const& owner, std::string const& label, int width, int height, bool blank)
{
    {
        // A tab keeps one entry here, its newest popup. An older popup of the same tab loses its
        // place in this table but keeps its owners entry, so it is still recognised as a popup.
        auto& popups = app.state<web::Web>().popups();
        std::lock_guard lock(popups.by_tab_mutex);
        std::erase_if(popups.by_tab, [&](auto const& entry) { return entry.first == owner.tab_id; });
        popups.by_tab.emplace_back(owner.tab_id, label);
    }
    {
        auto& popups = app.state<web::Web>().popups();
        std::lock_guard lock(popups.owners_mutex);
        popups.owners.emplace_back(label, owner);
    }
    if (take_pending_print(app, owner.tab_id, popup_now(app), PENDING_PRINT_FRESH)) {
        debug::log("print: popup window up - honouring the pending print");
        App* handle = &app;
        // The label is captured by value because the print runs after this function has returned.
        run_after(app, PENDING_PRINT_DELAY, [handle, label] { print_label(*handle, label); });
    }
    debug::logf("popup {} opened for tab {} ({}x{}, blank={})", label, owner.tab_id, width, height, blank);
}

// The label is chosen before the window exists, so `built` can carry its own copy and record the
// popup under the same name. `on_failure` may be empty, and then a failed build is only logged.
shell::PopupSpec popup_spec(App& app, PopupOwner owner, shell::NewWindowRequest const& request, bool blank,
    std::function<void()> on_failure)
{
    auto [width, height] = popup_size(request.width, request.height, blank);
    shell::PopupSpec spec;
    spec.label = new_popup_label();
    spec.title = "Tovelin";
    spec.width = width;
    spec.height = height;
    App* handle = &app;
    spec.built = [handle, owner = std::move(owner), label = spec.label, width, height, blank, on_failure = std::move(on_failure)](
                     shell::Expected<void> const& result) {
        if (!result) {
            debug::logf("popup build failed: {}", result.error());
            if (on_failure)
                on_failure();
            return;
        }
        popup_built(*handle, owner, label, width, height, blank);
    };
    return spec;
}

// The session guard can turn the address down, in which case no tab opens.
void open_as_tab(App& app, std::string const& tab_id, std::string const& url)
{
    if (!tabs::auto_open_session_guard(app, url))
        return;
    debug::logf("newwindow OPEN uri={}", head(url, 120));
    app.state<web::Web>().opener().open_beside(app, tab_id, url);
}

} // namespace

bool is_blank_request(std::string_view url) { return url.empty() || url == "about:blank"; }

// Each side is judged alone, and one below 200 gets the default: a non-blank request for 800x100
// becomes 800x640. There is no upper limit.
std::pair<int, int> popup_size(std::optional<int> width, std::optional<int> height, bool blank)
{
    int w = blank ? 1200 : 480;
    int h = blank ? 850 : 640;
    if (width && *width >= 200)
        w = *width;
    if (height && *height >= 200)
        h = *height;
    return { w, h };
}

// Dashes are dropped and letters lowered, leaving only lower-case hex digits after the prefix. The
// unsigned char parameter matters because tolower is undefined for negative values.
std::string new_popup_label()
{
    auto id = workspace_store::new_uuid();
    std::erase(id, '-');
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "popup_" + id;
}

std::optional<shell::PopupSpec> on_new_window(App& app, shell::NewWindowRequest const& request)
{
    bool blank = is_blank_request(request.url);
    if (request.from_popup) {
        auto owner = popup_owner(app, request.label);
        if (!owner)
            return std::nullopt;
        debug::logf("POPUP newwindow uri={} blank={}", head(request.url, 150), blank);
        // A popup opened from a popup belongs to the first one's tab, so it also takes over that
        // tab's by_tab entry. It has no tab fallback when the build fails.
        return popup_spec(app, *owner, request, blank, nullptr);
    }
    auto tab = tab_of_webview(app, request.label);
    if (!tab)
        return std::nullopt; // not a tab view: nobody asked for its windows
    // Naming either side is enough, whatever its value: a width of 100 still makes a popup, which
    // popup_size then opens at its default width.
    bool sized = request.width || request.height;
    if (sized || is_auth_popup_url(request.url) || blank) {
        debug::logf("newwindow POPUP uri={} size={} blank={}", head(request.url, 120), size_text(request), blank);
        // A popup that cannot be built falls back to a tab, unless there is nothing to show.
        App* handle = &app;
        // The tab id and address are copied because the fallback runs from `built`, when `request`
        // may be gone.
        auto fallback = [handle, tab_id = tab->tab_id, url = request.url, blank] {
            debug::log("popup open failed, tab fallback");
            if (blank) {
                debug::log("newwindow SKIP (blank)");
                return;
            }
            open_as_tab(*handle, tab_id, url);
        };
        return popup_spec(app, PopupOwner { tab->tab_id, tab->workspace_id }, request, blank, fallback);
    }
    open_as_tab(app, tab->tab_id, request.url);
    return std::nullopt;
}

// Returns a copy, since a reference into the table would outlive the lock.
std::optional<PopupOwner> popup_owner(App& app, std::string_view popup_label)
{
    auto& popups = app.state<web::Web>().popups();
    std::lock_guard lock(popups.owners_mutex);
    for (auto const& [label, owner] : popups.owners) {
        if (label == popup_label)
            return owner;
    }
    return std::nullopt;
}

std::optional<std::string> popup_of_tab(App& app, std::string_view tab_id)
{
    auto& popups = app.state<web::Web>().popups();
    std::lock_guard lock(popups.by_tab_mutex);
    for (auto const& [tab, label] : popups.by_tab) {
        if (tab == tab_id)
            return label;
    }
    return std::nullopt;
}

bool is_popup_view(App& app, std::string_view label) { return popup_owner(app, label).has_value(); }

// Acts on each finished load, not just the first, because a new document starts without the
// scripts put into the previous one.
void on_popup_navigation(App& app, std::string const& label, shell::NavEvent const& event)
{
    if (event.kind != shell::NavEventKind::Finished || !is_popup_view(app, label))
        return;
    auto url = app.shell().webview_url(label).value_or("");
    debug::logf("POPNAV {} {}", label, head(url, 150));
    for (auto const& script : page_scripts::popup_print_scripts()) {
        if (!script.on_demand.empty())
            continue; // its loader runs it when the page first prints
        // Each script must run in the world it was written for: an isolated one does not share its
        // variables with the page's own scripts.
        if (script.world == shell::ScriptWorld::Isolated)
            (void)app.shell().evaluate_script_isolated(label, script.source); // fails only when the view closed meanwhile
        else
            (void)app.shell().evaluate_script(label, script.source); // fails only when the view closed meanwhile
    }
}

void on_popup_title(App& app, std::string const& label, std::string const& title)
{
    if (!is_popup_view(app, label))
        return;
    // A title of nothing but white space leaves the window's current title in place; any other is
    // set as it came, untrimmed.
    auto first = title.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return;
    (void)app.shell().set_window_title(label, title); // fails only when the window closed meanwhile
}

void run_after(App& app, std::chrono::milliseconds delay, std::function<void()> step)
{
    app.state<web::Web>().delays().run_after(app, delay, std::move(step));
}

// A steady clock keeps the age check on a pending print unaffected by changes to the system time.
PopupClock::time_point popup_now(App& app) { return app.clock().steady_now(); }

} // namespace tovelin::web
