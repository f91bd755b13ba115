/*
 * Turns what a tab's page reports into program state. A message text becomes a JSON object and
 * goes on to the dispatcher; a title report is checked against the tab's last one, then passed as
 * a job to page_record_in_order, which carries the history, tab-row and mail updates. The sets and
 * maps used here live on the Web object's bridge, with a separate mutex for titles, seen kinds,
 * noted features and ready tabs.
 */
#include "web/web_bridge.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "library/history.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_row_reads.h"
#include "web/web.h"
#include "web/web_engine.h"
#include "web/web_page_messages.h"
#include "web/web_page_records.h"
#include "web/web_print.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace tovelin::web {

void not_yet(std::string_view what) { debug::logf("engine(linux): {} - not implemented yet", what); }

void not_yet_once(App& app, std::string_view what)
{
    auto& bridge = app.state<web::Web>().bridge();
    std::lock_guard lock(bridge.noted_mutex);
    // insert reports whether the name was new, so the test and the marking are one step under the
    // lock and two threads cannot both log it.
    if (bridge.noted_features.insert(std::string(what)).second)
        not_yet(what);
}

void once_per_kind(App& app, std::string_view kind)
{
    auto& bridge = app.state<web::Web>().bridge();
    std::lock_guard lock(bridge.seen_mutex);
    if (bridge.seen_kinds.insert(std::string(kind)).second)
        not_yet(fmt::format("page message kind '{}'", kind));
}

void on_page_message(App& app, std::string const& workspace_id, std::string const& tab_id, std::string_view text, bool popup, Frame frame,
    std::string const& frame_origin)
{
    // Size is checked before parsing, so an oversized text costs no parse. A text of exactly
    // 262144 bytes still passes.
    if (text.size() > MAX_PAGE_MESSAGE_BYTES)
        return debug::logf("engine(linux): page message dropped for tab {}: longer than {} bytes", tab_id, MAX_PAGE_MESSAGE_BYTES);
    // With exceptions off, broken JSON comes back as a discarded value. Text such as [1] parses
    // well but is refused as a non-object.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return debug::logf("engine(linux): page message dropped for tab {}: not a JSON object", tab_id);
    web::dispatch_page_message(app, web::PageSource { workspace_id, tab_id, frame, frame_origin }, message, popup);
}

void on_title(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::string const& title)
{
    {
        // The inner block frees title_mutex before the job is handed over. Only the last pair per
        // tab is kept, so reports A, A, B, A go through as A, B, A.
        auto& bridge = app.state<web::Web>().bridge();
        std::lock_guard lock(bridge.title_mutex);
        auto pair = std::make_pair(url, title);
        auto found = bridge.last_title.find(tab_id);
        if (found != bridge.last_title.end() && found->second == pair)
            return;
        bridge.last_title[tab_id] = std::move(pair);
    }
    // After the records of the page's start, so the title lands on its visit and stays on its row.
    page_record_in_order(app, [&app, workspace_id, tab_id, url, title] {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        std::optional<std::string> window;
        std::vector<std::pair<std::string, std::uint64_t>> mail_alerts;
        auto& events = app.state<web::Web>().windows();
        {
            auto guard = state->db.lock_or_error();
            if (!guard)
                return;
            auto& db = **guard;
            // The newest visit of the address takes the title; an error page's title ("... can't be
            // reached") would name the site by its failure.
            if (!showing_error_page(app, tabs::tab_label(tab_id)))
                library::history::set_recent_title(db, workspace_id, url, title);
            window = tabs::set_title_from_page(db, tab_id, title);
            mail_alerts = events.mail_title(app, db, workspace_id, tab_id, url, title);
        }
        // The row's window is announced here, after the block has released the database guard.
        if (window)
            (void)tabs::emit_tabs_changed(app, *window); // the tab list is sent again on the next change
        // Alerts consult the focus state, which takes the database lock itself.
        if (!mail_alerts.empty())
            events.mail_announce(app, mail_alerts);
    });
}

std::optional<std::string> reported_title(App& app, std::string const& tab_id, std::string const& url)
{
    auto& bridge = app.state<web::Web>().bridge();
    std::lock_guard lock(bridge.title_mutex);
    auto found = bridge.last_title.find(tab_id);
    if (found == bridge.last_title.end() || found->second.first != url)
        return std::nullopt;
    return found->second.second;
}

void on_document_committed(App& app, std::string const& tab_id)
{
    auto& bridge = app.state<web::Web>().bridge();
    std::lock_guard lock(bridge.ready_mutex);
    bridge.ready_tabs.erase(tab_id);
}

void bridge::install(App& app, std::string const& label, std::string const& workspace_id, std::string const& tab_id)
{
    // The two ids swap places in this call: register_tab_webview takes the tab before the
    // workspace. Both are strings, so the compiler would not catch a mix-up.
    register_tab_webview(app, label, tab_id, workspace_id);
}

} // namespace tovelin::web
