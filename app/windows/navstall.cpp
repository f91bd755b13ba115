/*
 * Notices tab navigations that get no answer, reloads the page once and reports the tab as stalled
 * if that fails too. on_event keeps each tab's state and starts a chain of checks, after_five,
 * after_seven and after_twenty, for every http or https start; a commit, finish or failure settles
 * the state, and the next check then stops. A sequence number ties each check to its navigation.
 * Apart from that chain, on_dom_ready releases the spinner of a page that is usable but unfinished
 * and runs evidence_script, and on_evidence reports what such a script found. One mutex guards all
 * tab states.
 */
#include "windows/navstall.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/window_labels.h"
#include "tabs/tabs_loading.h"
#include "tabs/tabs_records.h"
#include "web/web_auth.h"
#include "web/web_crash.h"
#include "web/web_engine.h"
#include "web/web_page_records.h"
#include "windows/windows_state.h"
#include "windows/workspaces_navigation.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspaces_window_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tovelin::windows::navstall {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

NavStallState& nav_of(App& app) { return windows::window_books(app).navstall; }

// Runs the step on the tab's state with the lock held and returns its result by value, so nothing
// refers to the state afterwards. An unknown tab gets a fresh entry. A step must not call
// with_state itself, as that would take the same lock again.
template<typename F>
auto with_state(App& app, std::string const& tab_id, F&& step)
{
    auto& nav = nav_of(app);
    std::lock_guard lock(nav.mutex);
    return step(nav.tabs[tab_id]);
}

// Keeps log lines short: at most the first 120 bytes, and a shorter address whole.
std::string cut(std::string_view url) { return std::string(url.substr(0, 120)); }

std::string window_label_of(std::string_view workspace_id) { return window_labels::main_window(workspace_id); }

// One watched navigation.
struct Watch {
    std::string workspace_id;
    std::string tab_id;
    std::string label;
    std::string url;
    // The tab's sequence number when this navigation started; once the state holds another number,
    // the watch is over.
    std::uint64_t seq { 0 };
};

void give_up(App& app, Watch const& watch, std::uint64_t fuse)
{
    debug::logf("NAVSTALL {} still dead after reload - giving up url={}", watch.tab_id, cut(watch.url));
    app.emit("tab-stalled", Json { { "tabId", watch.tab_id }, { "url", watch.url } });
    // Without its mark, a load that finishes later is not reported as a recovery.
    with_state(app, watch.tab_id, [](NavState& state) { state.reload.reset(); });
    emit_telemetry(app, watch.workspace_id, watch.tab_id, watch.url, fuse, std::nullopt, "");
}

// The tab's view went away while its navigation was watched. Main thread.
void view_gone(App& app, Watch const& watch, std::string const& target)
{
    with_state(app, watch.tab_id, [](NavState& state) { state.reload.reset(); });
    // A missing main window means the user closed the workspace. With the window still there, the
    // tab's row decides: no row, or a failed query, also counts as closed by the user. If the
    // database cannot be reached at all, the tab is reported as stalled.
    bool user_closed = !app.shell().has_window(window_label_of(watch.workspace_id));
    if (!user_closed) {
        if (auto* state = app.try_state<DbState>()) {
            auto guard = state->db.lock_or_error();
            if (guard) {
                auto row = guard->connection().query_i64("SELECT 1 FROM tabs WHERE id = ?1", watch.tab_id);
                user_closed = !row || !*row;
            }
        }
    }
    if (user_closed) {
        debug::logf("NAVSTALL {} recovery: webview gone after user close - ignored", watch.tab_id);
        return;
    }
    debug::logf("NAVSTALL {} recovery: webview gone - reporting unrecovered", watch.tab_id);
    app.emit("tab-stalled", Json { { "tabId", watch.tab_id }, { "url", target } });
    emit_telemetry(app, watch.workspace_id, watch.tab_id, target, 7, std::nullopt, " [webview-gone]");
    workspaces::write_repair_pending(app, watch.workspace_id);
}

// The fuse burnt down: reload once, or give up when the reload stayed silent too.
void reload_or_give_up(App& app, Watch const& watch, std::uint64_t fuse)
{
    // Yields the count before the increase: the first silent navigation reads 0 and reloads, the
    // next reads 1 and gives up. The reload's own start keeps the count, because on_event resets
    // it only when the address changes.
    auto spent = with_state(app, watch.tab_id, [](NavState& state) { return state.reloads++; });
    if (spent > 0)
        return give_up(app, watch, fuse);

    debug::logf("NAVSTALL {} no response in {}s{} - reloading url={}", watch.tab_id, fuse, fuse == 7 ? " (total silence)" : "", cut(watch.url));
    // Taken before the work is posted, so the reported recovery time includes the wait for the
    // main thread.
    auto mark_at = app.clock().steady_now();
    auto target = with_state(app, watch.tab_id, [&](NavState& state) {
        // The mark is set before the reload is issued, so that the finish of the reload finds it
        // and can report the recovery.
        state.reload = ReloadMark { watch.url, mark_at, fuse };
        return state.url.empty() ? watch.url : state.url;
    });
    // False only when the loop is gone at shutdown.
    (void)app.shell().post_to_main([&app, watch, target] {
        // The view may have closed between the check and this step, so its presence is tested
        // here, on the main thread.
        if (!app.shell().has_webview(watch.label))
            return view_gone(app, watch, target);
        if (!workspaces::parse_url(target)) {
            debug::logf("NAVSTALL {} recovery: bad url - {}", watch.tab_id, "not an absolute address");
            return;
        }
        if (auto navigated = app.shell().navigate(watch.label, target); navigated)
            debug::logf("NAVSTALL {} recovery: navigate issued", watch.tab_id);
        else
            debug::logf("NAVSTALL {} recovery: navigate FAILED - {}", watch.tab_id, navigated.error());
    });
}

bool over(App& app, Watch const& watch) { return done(app, watch.tab_id, watch.seq); }

// Schedules `step` as the tab's one pending check, unless a newer navigation took its place.
void schedule_check(App& app, Watch const& watch, std::chrono::milliseconds delay, void (*step)(App&, Watch const&))
{
    auto& nav = nav_of(app);
    std::lock_guard lock(nav.mutex);
    auto& state = nav.tabs[watch.tab_id];
    // A navigation that started meanwhile owns the check slot, and an older chain must not take it
    // over.
    if (state.seq != watch.seq)
        return;
    if (state.check != 0)
        app.scheduler().cancel(state.check);
    // The lock is still held while the id is stored. A check that fires at once waits for it in
    // with_state, so it cannot clear the id before it is written.
    state.check = app.scheduler().after(delay, "navstall", [&app, watch, step] {
        with_state(app, watch.tab_id, [&](NavState& current) {
            // A newer navigation may have stored its own id here, which must stay. The step itself
            // runs after the lock is released, because it takes the lock again.
            if (current.seq == watch.seq)
                current.check = 0;
        });
        step(app, watch);
    });
}

// The last link of the chain: 5 s, 2 s and 13 s add up to the 20 s passed on as the fuse.
void after_twenty(App& app, Watch const& watch)
{
    if (!over(app, watch))
        reload_or_give_up(app, watch, 20);
}

void after_seven(App& app, Watch const& watch)
{
    if (over(app, watch))
        return;
    bool responded = with_state(app, watch.tab_id, [](NavState& state) { return state.responded; });
    // A sign-in address, a "/_forms/" address or a navigation that was already redirected is given
    // 13 s more instead of a reload now. Only the others are reloaded on the 7 s fuse.
    if (web::is_auth_popup_url(watch.url) || watch.url.find("/_forms/") != std::string::npos || responded)
        return schedule_check(app, watch, 13s, after_twenty);
    reload_or_give_up(app, watch, 7);
}

void after_five(App& app, Watch const& watch)
{
    if (over(app, watch))
        return;
    bool responded = with_state(app, watch.tab_id, [](NavState& state) { return state.responded; });
    // A redirect within the first 5 s suppresses the wait note, yet the chain goes on, since no
    // page has been committed.
    if (!responded) {
        app.emit("tab-stall-waiting", Json { { "tabId", watch.tab_id }, { "url", watch.url } });
        debug::logf("NAVSTALL {} quiet 5s - wait note shown url={}", watch.tab_id, cut(watch.url));
    }
    schedule_check(app, watch, 2s, after_seven);
}

} // namespace

void forget(App& app, std::string const& tab_id)
{
    auto& nav = nav_of(app);
    std::lock_guard lock(nav.mutex);
    auto found = nav.tabs.find(tab_id);
    if (found == nav.tabs.end())
        return;
    // Both checks are cancelled before the entry goes, because their ids are kept nowhere else.
    app.scheduler().cancel(found->second.check);
    app.scheduler().cancel(found->second.load_check);
    nav.tabs.erase(found);
}

bool done(App& app, std::string const& tab_id, std::uint64_t seq)
{
    // A newer navigation ends the older watch even while it is unsettled itself: for a watch with
    // number 4 and a state at 5, the answer is true.
    return with_state(app, tab_id, [&](NavState& state) { return state.seq != seq || state.settled; });
}

std::size_t pending_checks(App& app, std::string const& tab_id)
{
    // An id of 0 means that no check is scheduled, so the result lies between 0 and 2.
    return with_state(app, tab_id, [](NavState& state) { return std::size_t(state.check != 0) + std::size_t(state.load_check != 0); });
}

void on_event(App& app, std::string const& label, shell::NavEvent const& event)
{
    auto tab = web::tab_of_webview(app, label);
    if (!tab)
        return;
    auto const& tab_id = tab->tab_id;
    switch (event.kind) {
    case shell::NavEventKind::Redirect:
        // The server has answered but no page has come yet: the navigation stays unsettled, and
        // after_seven grants it the longer fuse.
        with_state(app, tab_id, [](NavState& state) { state.responded = true; });
        break;
    case shell::NavEventKind::Committed:
        // The pending check is not cancelled here; it fires, finds the navigation settled and does
        // nothing.
        with_state(app, tab_id, [](NavState& state) { state.settled = state.responded = true; });
        app.emit("tab-stall-clear", Json { { "tabId", tab_id } });
        break;
    case shell::NavEventKind::Finished: {
        auto at = app.clock().steady_now();
        auto recovered = with_state(app, tab_id, [&](NavState& state) -> std::optional<ReloadMark> {
            state.settled = state.finished = true;
            // Taking the mark out lets one reload be reported once. A mark for another address is
            // dropped without a report, since the tab has moved on. For a reload marked at 7.0 s
            // and finished at 9.5 s, the recovery time is 2500 ms.
            auto mark = std::exchange(state.reload, std::nullopt);
            if (mark && mark->url == state.url)
                return mark;
            return std::nullopt;
        });
        if (recovered) {
            auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - recovered->at).count());
            debug::logf("NAVSTALL {} recovered in {}ms url={}", tab_id, ms, cut(recovered->url));
            emit_telemetry(app, tab->workspace_id, tab_id, recovered->url, recovered->fuse, ms, "");
        }
        break;
    }
    case shell::NavEventKind::Failed:
        with_state(app, tab_id, [](NavState& state) { state.settled = state.responded = state.finished = true; });
        // Code -999 settles the navigation like other failures but is left out of the log.
        if (event.code != -999)
            debug::logf("NAVSTALL {} navigation failed code={}", tab_id, event.code);
        // An error page takes the failed page's place: the visit its start recorded goes, in
        // order after that record.
        if (web::error_page_pending(app, label))
            web::queue_page_record(app, [&app, tab_id] { forget_failed_visit(app, tab_id); });
        break;
    case shell::NavEventKind::Started: {
        auto seq = with_state(app, tab_id, [&](NavState& state) {
            // The new number ends the checks of the earlier navigation, even when the address is
            // the same. Only another address gives the tab its one reload back.
            ++state.seq;
            if (event.url != state.url) {
                state.url = event.url;
                state.reloads = 0;
            }
            state.settled = state.responded = state.finished = false;
            return state.seq;
        });
        if (!event.url.starts_with("http://") && !event.url.starts_with("https://")) {
            // Other kinds of address are not watched. The leftover check is cancelled and its id
            // set to 0, so pending_checks no longer counts it.
            with_state(app, tab_id, [&](NavState& state) {
                app.scheduler().cancel(std::exchange(state.check, 0));
            });
            break;
        }
        // The row follows off the main thread, in order with the tab's other page records.
        web::queue_page_record(app, [&app, workspace_id = tab->workspace_id, tab_id, url = event.url] {
            note_navigation_start(app, workspace_id, tab_id, url);
        });
        schedule_check(app, Watch { tab->workspace_id, tab_id, tab->label, event.url, seq }, 5s, after_five);
        break;
    }
    }
}

void on_dom_ready(App& app, std::string const& tab_id)
{
    auto& nav = nav_of(app);
    std::lock_guard lock(nav.mutex);
    auto& state = nav.tabs[tab_id];
    auto seq = state.seq;
    // One check per navigation: a page repeating the signal changes nothing.
    if (state.load_check != 0 && state.load_check_seq == seq)
        return;
    // This check belongs to an earlier navigation and gives way to the current one.
    if (state.load_check != 0)
        app.scheduler().cancel(state.load_check);
    state.load_check_seq = seq;
    state.load_check = app.scheduler().after(6s, "loadstall", [&app, tab_id, seq] {
        bool finished = with_state(app, tab_id, [&](NavState& current) {
            if (current.load_check_seq == seq)
                current.load_check = 0;
            // Finished differs from settled: a commit settles a navigation, but only a finish or a
            // failure ends its load. A page that was committed and is still loading after 6 s
            // therefore goes on to the spinner release.
            return current.seq != seq || current.finished;
        });
        if (finished)
            return;
        debug::logf("LOADSTALL {} usable (dom-content-loaded) - spinner released after {}ms, finish still pending", tab_id, 6000);
        tabs::emit_tab_loading(app, tab_id, false);
        auto label = tabs::tab_label(tab_id);
        // False only when the loop is gone at shutdown.
        (void)app.shell().post_to_main([&app, label] {
            if (app.shell().has_webview(label))
                (void)app.shell().evaluate_script_isolated(label, evidence_script()); // fails only when the view closed meanwhile
        });
    });
}

void on_evidence(App& app, std::string const& workspace_id, std::string const& tab_id, Json const& report)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    std::string url;
    std::vector<std::string> urls;
    {
        // The database lock lasts for this block only and is released before the logging and the
        // event. A tab without a stored address leaves url empty.
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& db = guard->connection();
        if (auto found = db.query_text("SELECT url FROM tabs WHERE id = ?1", tab_id); found && *found)
            url = **found;
        if (auto statement = db.prepare("SELECT url FROM tabs WHERE workspace_id = ?1"); statement && statement->bind_all(workspace_id)) {
            while (true) {
                auto row = statement->step();
                // A failed step ends the loop like the last row does, and the addresses read so
                // far are used.
                if (!row || !*row)
                    break;
                urls.push_back(statement->column_text(0));
            }
        }
    }
    auto [origin, path] = workspaces::stall_origin_path(url);
    auto index = workspaces::google_account_index(url);
    auto accounts = workspaces::google_account_facts(urls).size();

    // The script's error report carries no ready state, which shows up as "?" here and as zero
    // counts below.
    std::string ready = report.contains("ready") && report["ready"].is_string() ? report["ready"].get<std::string>() : "?";
    auto count = [&](char const* key) -> std::uint64_t {
        // Fractions, texts and negative numbers count as 0, so a report with 2.5 or -1 cannot fail
        // the conversion.
        if (report.contains(key) && report[key].is_number_integer() && report[key].get<std::int64_t>() >= 0)
            return report[key].get<std::uint64_t>();
        return 0;
    };
    auto total = count("total");
    // The full number, whereas the script names at most five: with 12 resources pending, the count
    // is 12 and the list holds five entries.
    auto pending_count = count("pendingCount");
    std::vector<std::string> pending;
    if (report.contains("pending") && report["pending"].is_array()) {
        for (auto const& item : report["pending"]) {
            if (item.is_string())
                pending.push_back(item.get<std::string>());
        }
    }
    std::string joined;
    for (auto const& item : pending)
        joined += (joined.empty() ? "" : " | ") + item;
    debug::logf("LOADSTALL-EVIDENCE {} {}{}: readyState={}, {} of {} resources pending [{}]; Google account {} of {} in this Workspace", tab_id,
        origin, path, ready, pending_count, total, joined, index ? fmt::format("u/{}", *index) : std::string("-"), accounts);
    app.emit("loadstall-telemetry",
        Json { { "workspaceId", workspace_id }, { "origin", origin }, { "path", path }, { "readyState", ready }, { "total", total },
            { "pendingCount", pending_count }, { "pending", pending }, { "googleAccountIndex", index ? Json(*index) : Json(nullptr) },
            { "googleAccounts", accounts } });
}

void emit_telemetry(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::uint64_t fuse,
    std::optional<std::uint64_t> recovered_ms, std::string_view note)
{
    auto [origin, path] = workspaces::stall_origin_path(url);
    // An address without an origin yields no event. The note is appended to the path, and a
    // missing recovery time is sent as null.
    if (origin.empty())
        return;
    app.emit("stall-telemetry",
        Json { { "workspaceId", workspace_id }, { "origin", origin }, { "path", path + std::string(note) }, { "fuse", fuse },
            { "recoveredMs", recovered_ms ? Json(*recovered_ms) : Json(nullptr) }, { "extCount", 0 }, { "extNames", Json::array() },
            { "renderCrashes", web::render_crash_count(app, tab_id) } });
}

std::string_view evidence_script()
{
    // Collects the addresses of scripts, style sheets and iframes and treats those without a
    // resource timing entry as pending, since an entry appears only when the fetch has ended.
    // Names are cut to the host and 70 characters of path, without the query; an address that does
    // not parse is cut to 80 characters. An exception is sent as an error report instead.
    return R"JS((function(){var m;try{var done={};performance.getEntriesByType('resource').forEach(function(e){done[e.name]=1;});
var want=[];document.querySelectorAll('script[src]').forEach(function(s){want.push(s.src);});
document.querySelectorAll('link[rel="stylesheet"][href]').forEach(function(l){want.push(l.href);});
document.querySelectorAll('iframe[src]').forEach(function(f){want.push(f.src);});
var pending=want.filter(function(u){return !done[u];});
function short(u){try{var p=new URL(u);return p.host+p.pathname.slice(0,70);}catch(e){return String(u).slice(0,80);}}
m={t:'tvloadstall',ready:document.readyState,total:want.length,pendingCount:pending.length,pending:pending.slice(0,5).map(short)};}
catch(e){m={t:'tvloadstall',error:String(e)};}
try{window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify(m));}catch(e){}})();)JS";
}

} // namespace tovelin::windows::navstall
