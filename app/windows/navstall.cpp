#include "windows/navstall.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/threads.h"
#include "tabs/tabs_records.h"
#include "web/web_auth.h"
#include "web/web_crash.h"
#include "web/web_engine.h"
#include "windows/workspaces_navigation.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspaces_window_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace tovelin::navstall {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct ReloadMark {
    std::string url;
    Clock::time_point at;
    std::uint64_t fuse { 0 };
};

struct NavState {
    std::string url;
    std::optional<ReloadMark> reload;
    std::uint64_t seq { 0 };
    std::uint32_t reloads { 0 };
    bool settled { false };
    bool responded { false };
    bool finished { false };
};

struct Nav {
    std::mutex mutex;
    std::map<std::string, NavState, std::less<>> tabs;
    Timing timing;
};

Nav& NAV()
{
    static auto* nav = new Nav;
    return *nav;
}

template<typename F>
auto with_state(std::string const& tab_id, F&& step)
{
    auto& nav = NAV();
    std::lock_guard lock(nav.mutex);
    return step(nav.tabs[tab_id]);
}

Clock::time_point now()
{
    auto& nav = NAV();
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(nav.mutex);
        clock = nav.timing.now;
    }
    return clock ? clock() : Clock::now();
}

void sleep_for(std::chrono::milliseconds span)
{
    auto& nav = NAV();
    std::function<void(std::chrono::milliseconds)> sleeper;
    {
        std::lock_guard lock(nav.mutex);
        sleeper = nav.timing.sleep;
    }
    if (sleeper)
        sleeper(span);
    else
        std::this_thread::sleep_for(span);
}

std::string cut(std::string_view url) { return std::string(url.substr(0, 120)); }

// "ws_" and the workspace id with every "-" as "_".
std::string window_label_of(std::string_view workspace_id)
{
    std::string label = "ws_" + std::string(workspace_id);
    std::replace(label.begin(), label.end(), '-', '_');
    return label;
}

void give_up(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::uint64_t fuse)
{
    debug::logf("NAVSTALL {} still dead after reload - giving up url={}", tab_id, cut(url));
    app.emit("tab-stalled", Json { { "tabId", tab_id }, { "url", url } });
    with_state(tab_id, [](NavState& state) { state.reload.reset(); });
    emit_telemetry(app, workspace_id, tab_id, url, fuse, std::nullopt, "");
}

// The tab's view went away while its navigation was watched.
void view_gone(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& target)
{
    with_state(tab_id, [](NavState& state) { state.reload.reset(); });
    bool window_open = false;
    (void)workspace_store::run_on_main_sync(app, [&] { window_open = app.shell().has_window(window_label_of(workspace_id)); });
    bool user_closed = !window_open;
    if (!user_closed) {
        if (auto* state = app.try_state<DbState>()) {
            auto guard = state->db.lock_or_error();
            if (guard) {
                auto row = guard->connection().query_i64("SELECT 1 FROM tabs WHERE id = ?1", tab_id);
                user_closed = !row || !*row;
            }
        }
    }
    if (user_closed) {
        debug::logf("NAVSTALL {} recovery: webview gone after user close - ignored", tab_id);
        return;
    }
    debug::logf("NAVSTALL {} recovery: webview gone - reporting unrecovered", tab_id);
    app.emit("tab-stalled", Json { { "tabId", tab_id }, { "url", target } });
    emit_telemetry(app, workspace_id, tab_id, target, 7, std::nullopt, " [webview-gone]");
    workspace_store::write_repair_pending(app, workspace_id);
}

void fuse_thread(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& label, std::string const& url,
    std::uint64_t seq)
{
    sleep_for(5s);
    if (done(tab_id, seq))
        return;
    bool responded = with_state(tab_id, [](NavState& state) { return state.responded; });
    if (!responded) {
        app.emit("tab-stall-waiting", Json { { "tabId", tab_id }, { "url", url } });
        debug::logf("NAVSTALL {} quiet 5s - wait note shown url={}", tab_id, cut(url));
    }
    sleep_for(2s);
    if (done(tab_id, seq))
        return;
    responded = with_state(tab_id, [](NavState& state) { return state.responded; });
    std::uint64_t fuse = 7;
    if (webkit::is_auth_popup_url(url) || url.find("/_forms/") != std::string::npos || responded) {
        sleep_for(13s);
        if (done(tab_id, seq))
            return;
        fuse = 20;
    }
    auto spent = with_state(tab_id, [](NavState& state) { return state.reloads++; });
    if (spent > 0)
        return give_up(app, workspace_id, tab_id, url, fuse);

    debug::logf("NAVSTALL {} no response in {}s{} - reloading url={}", tab_id, fuse, fuse == 7 ? " (total silence)" : "", cut(url));
    auto mark_at = now();
    auto target = with_state(tab_id, [&](NavState& state) {
        state.reload = ReloadMark { url, mark_at, fuse };
        return state.url.empty() ? url : state.url;
    });
    bool present = false;
    (void)workspace_store::run_on_main_sync(app, [&] {
        present = app.shell().has_webview(label);
        if (!present)
            return;
        if (!workspace_store::parse_url(target)) {
            debug::logf("NAVSTALL {} recovery: bad url - {}", tab_id, "not an absolute address");
            return;
        }
        if (auto navigated = app.shell().navigate(label, target); navigated)
            debug::logf("NAVSTALL {} recovery: navigate issued", tab_id);
        else
            debug::logf("NAVSTALL {} recovery: navigate FAILED - {}", tab_id, navigated.error());
    });
    if (!present)
        view_gone(app, workspace_id, tab_id, target);
}

} // namespace

void set_timing(Timing timing)
{
    auto& nav = NAV();
    std::lock_guard lock(nav.mutex);
    nav.timing = std::move(timing);
}

void reset()
{
    auto& nav = NAV();
    std::lock_guard lock(nav.mutex);
    nav.tabs.clear();
}

bool done(std::string const& tab_id, std::uint64_t seq)
{
    return with_state(tab_id, [&](NavState& state) { return state.seq != seq || state.settled; });
}

void on_event(App& app, std::string const& label, shell::NavEvent const& event)
{
    auto tab = webkit::tab_of_webview(app, label);
    if (!tab)
        return;
    auto const& tab_id = tab->tab_id;
    switch (event.kind) {
    case shell::NavEventKind::Redirect:
        with_state(tab_id, [](NavState& state) { state.responded = true; });
        break;
    case shell::NavEventKind::Committed:
        with_state(tab_id, [](NavState& state) { state.settled = state.responded = true; });
        app.emit("tab-stall-clear", Json { { "tabId", tab_id } });
        break;
    case shell::NavEventKind::Finished: {
        auto at = now();
        auto recovered = with_state(tab_id, [&](NavState& state) -> std::optional<ReloadMark> {
            state.settled = state.finished = true;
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
        with_state(tab_id, [](NavState& state) { state.settled = state.responded = state.finished = true; });
        if (event.code != -999)
            debug::logf("NAVSTALL {} navigation failed code={}", tab_id, event.code);
        break;
    case shell::NavEventKind::Started: {
        auto seq = with_state(tab_id, [&](NavState& state) {
            ++state.seq;
            if (event.url != state.url) {
                state.url = event.url;
                state.reloads = 0;
            }
            state.settled = state.responded = state.finished = false;
            return state.seq;
        });
        if (!event.url.starts_with("http://") && !event.url.starts_with("https://"))
            break;
        workspaces::note_navigation_start(app, tab->workspace_id, tab_id, event.url);
        App* handle = &app;
        auto thread = spawn_thread("navstall", [handle, ws = tab->workspace_id, tab_id, label = tab->label, url = event.url, seq](std::stop_token) {
            fuse_thread(*handle, ws, tab_id, label, url, seq);
        });
        thread.detach();
        break;
    }
    }
}

void on_dom_ready(App& app, std::string const& tab_id)
{
    auto seq = with_state(tab_id, [](NavState& state) { return state.seq; });
    App* handle = &app;
    auto thread = spawn_thread("loadstall", [handle, tab_id, seq](std::stop_token) {
        sleep_for(6s);
        bool over = with_state(tab_id, [&](NavState& state) { return state.seq != seq || state.finished; });
        if (over)
            return;
        debug::logf("LOADSTALL {} usable (dom-content-loaded) - spinner released after {}ms, finish still pending", tab_id, 6000);
        workspace_store::emit_tab_loading(*handle, tab_id, false);
        auto label = tabs::tab_label(tab_id);
        (void)handle->shell().post_to_main([handle, label] {
            if (handle->shell().has_webview(label))
                (void)handle->shell().evaluate_script_isolated(label, evidence_script());
        });
    });
    thread.detach();
}

void on_evidence(App& app, std::string const& workspace_id, std::string const& tab_id, Json const& report)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    std::string url;
    std::vector<std::string> urls;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& db = guard->connection();
        if (auto found = db.query_text("SELECT url FROM tabs WHERE id = ?1", tab_id); found && *found)
            url = **found;
        if (auto statement = db.prepare("SELECT url FROM tabs WHERE workspace_id = ?1"); statement && statement->bind_all(workspace_id)) {
            while (true) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                urls.push_back(statement->column_text(0));
            }
        }
    }
    auto [origin, path] = workspace_store::stall_origin_path(url);
    auto index = workspace_store::google_account_index(url);
    auto accounts = workspace_store::google_account_facts(urls).size();

    std::string ready = report.contains("ready") && report["ready"].is_string() ? report["ready"].get<std::string>() : "?";
    auto count = [&](char const* key) -> std::uint64_t {
        if (report.contains(key) && report[key].is_number_integer() && report[key].get<std::int64_t>() >= 0)
            return report[key].get<std::uint64_t>();
        return 0;
    };
    auto total = count("total");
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
    auto [origin, path] = workspace_store::stall_origin_path(url);
    if (origin.empty())
        return;
    app.emit("stall-telemetry",
        Json { { "workspaceId", workspace_id }, { "origin", origin }, { "path", path + std::string(note) }, { "fuse", fuse },
            { "recoveredMs", recovered_ms ? Json(*recovered_ms) : Json(nullptr) }, { "extCount", 0 }, { "extNames", Json::array() },
            { "renderCrashes", webkit::render_crash_count(tab_id) } });
}

std::string_view evidence_script()
{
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

} // namespace tovelin::navstall
