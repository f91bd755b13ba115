#include "windows/workspaces_navigation.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "library/history.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_row_reads.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "windows/windows_state.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspace_store_zoom.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace tovelin::windows {

namespace {

windows::StartedVisits& STARTED_VISITS(App& app) { return windows::window_books(app).started_visits; }

// The address as the URL parser writes it back: scheme and host in lower case.
std::string normalised(workspaces::UrlParts const& parts, std::string_view original)
{
    auto colon = original.find("://");
    if (colon == std::string_view::npos)
        return std::string(original);
    std::string text = parts.scheme + "://";
    auto rest = original.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = std::string(rest.substr(0, end));
    for (auto& c : authority)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += authority;
    if (end == std::string_view::npos)
        return text + "/";
    if (rest[end] != '/')
        text += "/";
    text += rest.substr(end);
    return text;
}

// The application's own addresses ("tovelin:", and "tovelin-app:" of its views), whatever their
// case. A tab row takes them only from the program's own calls: a row holding one is rebuilt as
// an application view, with the command bridge.
bool is_internal_address(std::string_view address)
{
    auto colon = address.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(address.substr(0, colon));
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // White space and controls before the scheme are ignored by URL parsers.
    auto first = scheme.find_first_not_of(" \t\r\n\f\v");
    scheme = first == std::string::npos ? std::string() : scheme.substr(first);
    return scheme == "tovelin" || scheme == "tovelin-app";
}

// Runs `step` now on the main thread, else posts it there (views and menus live on that thread).
void on_main(App& app, std::function<void()> step)
{
    if (app.shell().is_main_thread())
        step();
    else
        (void)app.shell().post_to_main(std::move(step)); // false only when the loop is gone at shutdown
}

} // namespace

void note_navigation_start(App& app, std::string_view workspace_id, std::string_view tab_id, std::string_view address)
{
    if (!workspaces::parse_url(address))
        return;
    bool is_private = false;
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            auto value = (*guard)->query_i64("SELECT is_incognito FROM tabs WHERE id = ?1", tab_id);
            is_private = value && *value && **value != 0;
        }
    }
    note_main_frame_url(app, workspace_id, tab_id, address, is_private);
}

void note_main_frame_url(App& app, std::string_view workspace_id, std::string_view tab_id, std::string_view address, bool is_private)
{
    auto parts = workspaces::parse_url(address);
    std::string text = parts ? normalised(*parts, address) : std::string(address);
    if (text.empty() || text == "about:blank" || text.starts_with("data:") || tabs::is_crash_debug_url(text))
        return;
    if (is_internal_address(text)) {
        debug::logf("NAVDIAG {} page navigation to an internal address not recorded", tab_id);
        return;
    }
    debug::logf("NAVDIAG {} main-frame url={}", tab_id, text);
    auto* state = app.try_state<DbState>();

    if (auto origin = workspaces::origin_of(text)) {
        double factor = 1.0;
        if (state) {
            if (auto guard = state->db.lock_or_error())
                factor = workspaces::zoom_get(guard->connection(), workspace_id, *origin);
        }
        if (std::abs(factor - 1.0) > 0.001)
            on_main(app, [&app, label = tabs::tab_label(tab_id), factor] { web::set_page_zoom(app, label, factor); });
    }

    std::optional<std::string> host = parts ? parts->host : std::nullopt;
    // Until the page names itself the tab shows its host, unless the page already has.
    auto early_title = web::reported_title(app, std::string(tab_id), text);
    if (!early_title)
        early_title = web::reported_title(app, std::string(tab_id), std::string(address));
    auto sanitized = workspaces::sanitize_persisted_url(text);
    if (!state)
        return;
    std::optional<std::string> window;
    bool active = false;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        bool same_host = false;
        auto stored = connection.query_text("SELECT url FROM tabs WHERE id = ?1", tab_id);
        if (stored && *stored) {
            auto old_parts = workspaces::parse_url(**stored);
            same_host = host && old_parts && old_parts->host && *old_parts->host == *host;
            if (!(*stored)->empty() && **stored != sanitized) {
                auto& prev = workspaces::PREV_TAB_URL(app);
                std::lock_guard lock(prev.mutex);
                prev.by_tab.insert_or_assign(std::string(tab_id), **stored);
            }
        }
        // An address not stored reopens the tab at its previous address.
        (void)connection.execute("UPDATE tabs SET url = ?1, title = CASE WHEN ?4 = 1 AND COALESCE(title, '') != '' "
                                 "THEN title ELSE COALESCE(?2, title) END WHERE id = ?3",
            sanitized, early_title ? early_title : host, tab_id, same_host && !early_title ? 1 : 0);
        if (auto statement = connection.prepare("SELECT window_id, is_active FROM tabs WHERE id = ?1");
            statement && statement->bind_all(tab_id)) {
            if (auto row = statement->step(); row && *row) {
                window = statement->column_optional_text(0);
                active = statement->column_i64(1) != 0;
            }
        }
        // Still under the lock, so the newest-row check and the insert of one visit stay together.
        // The stored form of the address: sign-in tokens in its query never reach the history.
        // The error page of a failed load arrives as a navigation of its own; it is no visit.
        std::optional<std::string> visit;
        if (!is_private && !web::showing_error_page(app, tabs::tab_label(tab_id)))
            visit = library::history::record_visit(connection, workspace_id, sanitized, early_title.value_or(host.value_or(std::string())), app.clock());
        auto& started = STARTED_VISITS(app);
        std::lock_guard lock(started.mutex);
        if (visit)
            started.by_tab.insert_or_assign(std::string(tab_id), *visit);
        else
            started.by_tab.erase(std::string(tab_id));
    }
    if (!window)
        return;
    if (active) {
        app.emit("url-changed-" + *window, nlohmann::json(std::string(text)));
        on_main(app, [&app] { menu::sync_find_shortcut(app); });
    }
    (void)tabs::emit_tabs_changed(app, *window); // the tab list is sent again on the next change
}

void forget_failed_visit(App& app, std::string_view tab_id)
{
    std::optional<std::string> visit;
    {
        auto& started = STARTED_VISITS(app);
        std::lock_guard lock(started.mutex);
        if (auto found = started.by_tab.find(tab_id); found != started.by_tab.end()) {
            visit = found->second;
            started.by_tab.erase(found);
        }
    }
    auto* state = app.try_state<DbState>();
    if (!visit || !state)
        return;
    if (auto guard = state->db.lock_or_error())
        library::history::forget_visit(guard->connection(), *visit);
}

std::optional<std::string> tab_url(App& app, std::string_view tab_id)
{
    return tabs::read_field(app, "SELECT url FROM tabs WHERE id = ?1", tab_id);
}

std::optional<std::string> tab_group(App& app, std::string_view tab_id)
{
    return tabs::read_field(app, "SELECT window_id FROM tabs WHERE id = ?1", tab_id);
}

} // namespace tovelin::windows
