/*
 * Sends a menu shortcut from a tab to whatever must act on it, and tells whether a tab's address
 * belongs to an editor with its own Ctrl+F search. A shortcut is first resolved from tab to
 * window, under a database lock that is released before the shell is called or an event is sent.
 * Find, fullscreen and print end in their own branches; the remaining actions share the event
 * path. The editor test reduces the stored address to a bare host and matches it against a fixed
 * list.
 */
#include "tabs/tabs_shortcuts.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_fullscreen.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "workspaces/download_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <variant>

namespace tovelin::tabs {

namespace {

std::optional<std::string> window_of_tab(App& app, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto locked = state->db.lock();
    auto* guard = std::get_if<DbGuard>(&locked);
    if (!guard)
        return std::nullopt;
    auto found = guard->connection().query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id);
    if (!found || !*found)
        return std::nullopt;
    return **found;
}

} // namespace

// A torn-off id keeps its prefix and its dashes, so "torn_a-1" gives "torntoolbar_torn_a-1", while
// "a-1" gives "toolbar_a_1". A view created under a label spelled differently would not be found
// by dispatch_shortcut.
std::string chrome_view_label(std::string_view window_id)
{
    if (window_id.starts_with("torn_"))
        return "torntoolbar_" + std::string(window_id);
    std::string safe(window_id);
    std::replace(safe.begin(), safe.end(), '-', '_');
    return "toolbar_" + safe;
}

void dispatch_shortcut(App& app, std::string_view tab_id, std::string_view action, PagePrinter& printer)
{
    auto window = window_of_tab(app, tab_id);
    if (!window)
        return;
    debug::logf("shortcut {} group={}", action, *window);
    auto& shell = app.shell();
    auto chrome = chrome_view_label(*window);
    if (action == "find") {
        // The key was pressed over the page; the find bar's field can only take the typing that
        // follows once its own view has the keyboard.
        note_chrome_asked(app, *window);
        if (shell.has_webview(chrome))
            (void)shell.focus_webview(chrome); // fails only when the view closed meanwhile
        app.emit("find-open-" + *window, nullptr);
        return;
    }
    if (action == "fullscreen") {
        tabs::toggle_group_fullscreen(app, *window);
        return;
    }
    if (action == "print") {
        debug::logf("print: shortcut tab={} system={}", tab_id, false);
        workspaces::print_mark_shown(app, tab_id);
        printer.print(app, tabs::tab_label(tab_id));
        return;
    }
    // Unlike find, this action does not end here: the keyboard moves to the chrome first, and the
    // shortcut event below still follows.
    if (action == "focus-address")
        note_chrome_asked(app, *window);
    if (action == "focus-address" && shell.has_webview(chrome))
        (void)shell.focus_webview(chrome); // fails only when the view closed meanwhile
    app.emit("shortcut-" + *window, std::string(action));
    if (window->starts_with("torn_") && shell.has_webview(chrome)) {
        // Dumping the action as JSON yields a quoted, escaped script literal, so it can be placed
        // straight into the call. The && in the script skips a toolbar page that has not defined
        // the function.
        auto literal = nlohmann::json(std::string(action)).dump();
        // Fails only when the view closed meanwhile.
        (void)shell.evaluate_script(chrome, "window.__tovelinShortcut&&window.__tovelinShortcut(" + literal + ")");
    }
}

namespace {

// Online editors that bind Ctrl+F to their own search: Google Docs, Sheets and Slides; Office on
// the web (its web-apps host and its Word, Excel and PowerPoint editors); Notion.
constexpr std::array<std::string_view, 9> EDITOR_HOSTS = {
    "docs.google.com",
    "sheets.google.com",
    "slides.google.com",
    "officeapps.live.com",
    "word-edit.officeapps.live.com",
    "excel.officeapps.live.com",
    "powerpoint.officeapps.live.com",
    "notion.so",
    "notion.site",
};

// The order of the cuts matters: scheme, then everything from the path on, then user info, then
// port. With the path gone first, an @ or a colon inside it is not taken for part of the host:
// "Docs.Google.com:443/d/@x" becomes "docs.google.com".
std::string host_of(std::string_view url)
{
    auto rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    rest = rest.substr(0, rest.find(':'));
    std::string host(rest);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return host;
}

} // namespace

bool url_owns_find(std::string_view url)
{
    auto host = host_of(url);
    return std::any_of(EDITOR_HOSTS.begin(), EDITOR_HOSTS.end(), [&](std::string_view editor) {
        if (host == editor)
            return true;
        // The length test keeps the index in range, and the dot keeps out look-alikes: for
        // "app.notion.so" the index is 13 - 9 - 1 = 3, a dot, while "mynotion.so" has a 'y' at
        // index 1.
        return host.size() > editor.size() && host.ends_with(editor) && host[host.size() - editor.size() - 1] == '.';
    });
}

bool tab_page_owns_find(App& app, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return false;
    auto guard = state->db.try_lock();
    if (!guard)
        return false;
    auto url = guard->connection().query_text("SELECT url FROM tabs WHERE id = ?1", tab_id);
    if (!url || !*url)
        return false;
    return url_owns_find(**url);
}

} // namespace tovelin::tabs
