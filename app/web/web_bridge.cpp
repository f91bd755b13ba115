#include "web/web_bridge.h"

#include "core/colorpick.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "library/history.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_audio.h"
#include "tabs/tabs_from_pages.h"
#include "tabs/tabs_records.h"
#include "web/downloads_flow.h"
#include "web/web_crash.h"
#include "web/web_print.h"
#include "web/web_engine.h"
#include "web/web_find.h"
#include "web/web_page_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace tovelin::workspaces {

namespace {

struct RepairSlot {
    std::mutex mutex;
    StorageRepair repair;
    StallHooks stall;
    NoteSink note;
};

RepairSlot& REPAIR(App& app) { return app.states().ensure<RepairSlot>(); }

StallHooks stall_hooks(App& app)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    return slot.stall;
}

NoteSink note_sink(App& app)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    return slot.note;
}

StorageRepair storage_repair(App& app)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    return slot.repair;
}


using Json = nlohmann::json;

// The kinds logged once, and the features noted once, in this App's run.
struct SeenKinds {
    std::mutex mutex; // guards kinds
    std::set<std::string, std::less<>> kinds;
};
struct NotedFeatures : SeenKinds { };

SeenKinds& SEEN(App& app) { return app.states().ensure<SeenKinds>(); }

SeenKinds& NOTED(App& app) { return app.states().ensure<NotedFeatures>(); }

struct TitleLast {
    std::mutex mutex; // guards last
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> last;
};

TitleLast& TITLE_LAST(App& app) { return app.states().ensure<TitleLast>(); }

// Tabs whose current document has reported ready; a new document of the tab clears its entry.
struct ReadyDocuments {
    std::mutex mutex; // guards tabs
    std::set<std::string, std::less<>> tabs;
};

ReadyDocuments& READY_DOCUMENTS(App& app) { return app.states().ensure<ReadyDocuments>(); }

// True for the first readiness report of the tab's current document.
bool first_ready_report(App& app, std::string const& tab_id)
{
    auto& ready = READY_DOCUMENTS(app);
    std::lock_guard lock(ready.mutex);
    return ready.tabs.insert(tab_id).second;
}

// Pages may ask for new tabs of web addresses only: other schemes (file:, data:, javascript:,
// the application's own) never reach a tab from a page. The scheme is compared without case.
bool is_web_address(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//");
}

// A field of the wrong type counts as missing.
std::optional<std::string> text_field(Json const& message, char const* key)
{
    auto found = message.find(key);
    if (found == message.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool true_field(Json const& message, char const* key)
{
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

// "true"/"false" for a boolean field, else the default given.
bool bool_field(Json const& message, char const* key, bool fallback)
{
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

double number_field(Json const& message, char const* key, double fallback)
{
    auto found = message.find(key);
    return found != message.end() && found->is_number() ? found->get<double>() : fallback;
}

// The window a tab shows in (its `window_id`), or none.
std::optional<std::string> tab_group(App& app, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto window = (*guard)->query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id);
    if (!window || !*window || (*window)->empty())
        return std::nullopt;
    return **window;
}

std::string number_text(double value)
{
    return fmt::format("{}", value);
}

void log_dpr(App& app, std::string const& tab_id, Json const& message)
{
    auto text = [&](char const* key, char const* fallback) { return text_field(message, key).value_or(fallback); };
    auto focus = message.contains("foc") && message["foc"].is_boolean() ? (message["foc"].get<bool>() ? "true" : "false") : "?";
    auto inner = fmt::format("{}x{}", number_text(number_field(message, "iw", 0)), number_text(number_field(message, "ih", 0)));
    auto screen = fmt::format("{}x{}", number_text(number_field(message, "sw", 0)), number_text(number_field(message, "sh", 0)));
    auto canvases = fmt::format("canvases={} widest={}px ratio={}", number_text(number_field(message, "cn", 0)),
        number_text(number_field(message, "cw", 0)), number_text(number_field(message, "cr", 0)));
    auto backing = fmt::format("backing={} css={} gl={} cores={} vis={} focus={}", text("cb", "?"), text("cs", "?"), text("gl", "?"),
        number_text(number_field(message, "hc", 0)), text("vis", "?"), focus);
    auto label = tabs::tab_label(tab_id);
    if (!app.shell().has_webview(label))
        return;
    // The shell reports monitors, not the scale of the view's own window; without that scale
    // no mismatch is claimed.
    auto monitors = app.shell().monitors();
    double main_scale = monitors.empty() ? 0 : monitors.front().scale;
    debug::logf("DPR {}: page={} window={} main-screen={} screens={} zoom={} vv={} inner={} screen={} {} {} ({}) {}", tab_id,
        number_text(number_field(message, "dpr", 0)), 0, number_text(main_scale), monitors.size(), 0,
        number_text(number_field(message, "vv", 0)), inner, screen, canvases, backing, text("why", "?"), text("h", ""));
}

void log_dpr_trace(std::string const& tab_id, Json const& message)
{
    std::string fields;
    for (auto const& [name, value] : message.items()) { // nlohmann's object keeps its keys sorted
        if (name == "h" || name == "k" || name == "t")
            continue;
        auto shown = value.is_string() ? value.get<std::string>().substr(0, 400) : value.dump();
        fields += (fields.empty() ? "" : " ") + name + "=" + shown;
    }
    auto line = fmt::format("DPR-TRACE {}: {} {} {}", tab_id, text_field(message, "k").value_or(""), text_field(message, "h").value_or(""), fields);
    debug::log(line.substr(0, 900));
}

void refuse(std::string_view kind, std::string_view tab_id, std::string_view why)
{
    debug::logf("engine(linux): page message '{}' refused for tab {}: {}", kind, tab_id, why);
}

void on_ctx(App& app, std::string const& workspace_id, std::string const& tab_id, Json const& message, Frame frame)
{
    auto action = text_field(message, "action").value_or("");
    if (action == "log") {
        debug::logf("CTX-FRAMES {}: {}", tab_id, text_field(message, "msg").value_or(""));
    } else if (action == "note") {
        if (frame != Frame::Main)
            return refuse("ctx note", tab_id, "not from the main frame");
        if (auto sink = note_sink(app))
            sink(app, workspace_id, text_field(message, "text").value_or(""));
        else
            not_yet_once(app, "notes into the running time entry");
    } else if (action == "pick") {
        colorpick::pick_native(app, tab_id);
    } else if (action == "ghost") {
        auto button = message.contains("b") && message["b"].is_number_integer() ? message["b"].get<std::int64_t>() : -9;
        debug::logf("CTX-GHOST {}: trusted={} pointer={} button={} at ({},{}) active={} focus={} frame={} drawn={}", tab_id,
            bool_field(message, "trusted", false), Json(text_field(message, "pt").value_or("")).dump(), button,
            number_text(number_field(message, "x", -1)), number_text(number_field(message, "y", -1)), text_field(message, "ae").value_or(""),
            bool_field(message, "focus", false), bool_field(message, "frame", false), bool_field(message, "drawn", true));
    } else if (action == "saveas") {
        if (frame != Frame::Main)
            return refuse("ctx saveas", tab_id, "not from the main frame");
        auto url = text_field(message, "url").value_or("");
        if (url.empty())
            return;
        std::optional<std::string> referrer;
        if (auto* state = app.try_state<DbState>()) {
            if (auto guard = state->db.lock_or_error()) {
                if (auto stored = (*guard)->query_text("SELECT url FROM tabs WHERE id = ?1", tab_id))
                    referrer = *stored;
            }
        }
        webkit::save_url_to_disk(app, workspace_id, referrer, url);
    } else if (action == "search") {
        auto text = text_field(message, "text").value_or("");
        auto first = text.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string::npos)
            return;
        if (!tab_group(app, tab_id))
            return;
        tabs::start_search_from(app, tab_id, workspace_id, text);
    } else if (action == "opentab" || action == "openprivate") {
        auto url = text_field(message, "url");
        if (!url)
            return;
        if (!is_web_address(*url))
            return refuse("ctx " + action, tab_id, "not a web address");
        if (action == "opentab")
            tabs::start_open_in_new_tab(app, tab_id, *url);
        else
            tabs::start_open_private_tab_from(app, tab_id, *url);
    } else if (action == "viewsource") {
        tabs::start_open_view_source_from(app, tab_id);
    } else if (action == "inspect") {
        // The keyboard shortcut is taken in the main frame only; the menu's item may come from any frame.
        if (frame != Frame::Main && text_field(message, "via") == "key")
            return refuse("ctx inspect", tab_id, "a key of a sub-frame");
        webkit::toggle_inspector(app, tabs::tab_label(tab_id), tab_id);
    } else if (action == "bookmark" || action == "sticky" || action == "fill-login") {
        auto window = tab_group(app, tab_id);
        if (!window)
            return;
        app.emit(fmt::format("ctx-action-{}", *window),
            Json { { "action", action }, { "ws", workspace_id }, { "url", text_field(message, "url").value_or("") },
                { "title", text_field(message, "title").value_or("") } });
    } else {
        not_yet(fmt::format("context-menu action {}", action));
    }
}

void on_kind(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& kind, Json const& message, Frame frame)
{
    if (kind == "cb") {
        if (auto window = tab_group(app, tab_id))
            app.emit(fmt::format("chrome-blur-{}", *window), nullptr);
    } else if (kind == "ctx") {
        on_ctx(app, workspace_id, tab_id, message, frame);
    } else if (kind == "tvdpr") {
        log_dpr(app, tab_id, message);
    } else if (kind == "tvdprt") {
        log_dpr_trace(tab_id, message);
    } else if (kind == "tvdiag") {
        if (auto text = text_field(message, "msg"))
            debug::logf("TVOPEN {}", *text);
    } else if (kind == "tvfind") {
        auto count = message.find("count");
        webkit::find_note_count(app, tab_id, count != message.end() && count->is_number_integer() ? count->get<std::int64_t>() : 0);
    } else if (kind == "tvfound") {
        webkit::find_note_found(app, tab_id, true_field(message, "found"));
    } else if (kind == "tvmedia") {
        if (frame != Frame::Main)
            return refuse(kind, tab_id, "not from the main frame");
        // Noted only: the live captures come from the engine's own state, never from a page.
        debug::logf("MEDIA msg tab={} cam={} mic={} (page report, not used)", tab_id, bool_field(message, "cam", false),
            bool_field(message, "mic", false));
    } else if (kind == "tvaudio") {
        tabs::set_tab_audible(app, tab_id, true_field(message, "on"));
    } else if (kind == "newtab") {
        if (frame != Frame::Main)
            return refuse(kind, tab_id, "not from the main frame");
        auto url = text_field(message, "url");
        if (!url)
            return;
        if (!is_web_address(*url))
            return refuse(kind, tab_id, "not a web address");
        tabs::start_open_in_new_tab(app, tab_id, *url);
    } else if (kind == "tvdomready" || kind == "tvloadstall") {
        // One readiness report per document of the main frame: a repeat would only restart the
        // stall watch.
        if (kind == "tvdomready" && frame != Frame::Main)
            return refuse(kind, tab_id, "not from the main frame");
        if (kind == "tvdomready" && !first_ready_report(app, tab_id))
            return;
        auto hooks = stall_hooks(app);
        if (kind == "tvdomready" && hooks.dom_ready)
            hooks.dom_ready(app, tab_id);
        else if (kind == "tvloadstall" && hooks.evidence)
            hooks.evidence(app, workspace_id, tab_id, message);
        else
            not_yet_once(app, "navigation-stall watch");
    } else if (kind == "crashreload" || kind == "crashrepair") {
        // Only the program's own crash page offers these, and only its buttons may ask.
        if (frame != Frame::Main || !webkit::showing_crash_page(app, tabs::tab_label(tab_id)))
            return refuse(kind, tab_id, "the tab does not show the crash page");
        if (kind == "crashreload")
            return webkit::crash_reload(app, tab_id);
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        std::optional<std::string> workspace;
        {
            auto guard = state->db.lock_or_error();
            if (!guard)
                return;
            auto row = (*guard)->query_text("SELECT workspace_id FROM tabs WHERE id = ?1", tab_id);
            if (!row || !*row)
                return;
            workspace = **row;
        }
        debug::logf("crash repair requested tab={} ws={}", tab_id, *workspace);
        auto repair = storage_repair(app);
        if (repair)
            repair(app, *workspace);
        else
            not_yet_once(app, "workspace storage repair");
    } else if (kind == "popup-hooked") {
        auto err = text_field(message, "err").value_or("");
        debug::logf("print: popup hook installed top={}{} (tab={})", bool_field(message, "top", true), err.empty() ? "" : " err=" + err, tab_id);
    } else {
        once_per_kind(app, kind);
    }
}

} // namespace

void set_stall_hooks(App& app, StallHooks hooks)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    slot.stall = std::move(hooks);
}

void set_note_sink(App& app, NoteSink sink)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    slot.note = std::move(sink);
}

void set_storage_repair(App& app, StorageRepair repair)
{
    auto& slot = REPAIR(app);
    std::lock_guard lock(slot.mutex);
    slot.repair = std::move(repair);
}

void not_yet(std::string_view what) { debug::logf("engine(linux): {} - not implemented yet", what); }

void not_yet_once(App& app, std::string_view what)
{
    auto& noted = NOTED(app);
    std::lock_guard lock(noted.mutex);
    if (noted.kinds.insert(std::string(what)).second)
        not_yet(what);
}

void once_per_kind(App& app, std::string_view kind)
{
    auto& seen = SEEN(app);
    std::lock_guard lock(seen.mutex);
    if (seen.kinds.insert(std::string(kind)).second)
        not_yet(fmt::format("page message kind '{}'", kind));
}

void on_page_message(App& app, std::string const& workspace_id, std::string const& tab_id, std::string_view text, bool popup, Frame frame)
{
    if (text.size() > MAX_PAGE_MESSAGE_BYTES)
        return;
    auto message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return;
    auto kind = text_field(message, "t").value_or("");
    if (popup) {
        if (kind == "print")
            webkit::on_print_message(app, tab_id, message, true, frame == Frame::Main);
        return;
    }
    if (kind.empty()) {
        // A frame's document is not the tab's page: its address and title stay out of the tab.
        if (frame != Frame::Main)
            return;
        auto url = text_field(message, "url").value_or("");
        auto title = text_field(message, "title").value_or("");
        if (!url.empty() && !title.empty())
            on_title(app, workspace_id, tab_id, url, title);
        return;
    }
    static constexpr std::string_view AUTOFILL[] = { "scan", "scan-parked", "filled", "submit", "pwgen" };
    if (std::find(std::begin(AUTOFILL), std::end(AUTOFILL), kind) != std::end(AUTOFILL))
        return not_yet_once(app, "autofill");
    if (kind == "print")
        return webkit::on_print_message(app, tab_id, message, false, frame == Frame::Main);
    if (kind == "popup-print")
        return webkit::print_requested_from(app, tab_id);
    on_kind(app, workspace_id, tab_id, kind, message, frame);
}

void on_title(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::string const& title)
{
    {
        auto& titles = TITLE_LAST(app);
        std::lock_guard lock(titles.mutex);
        auto pair = std::make_pair(url, title);
        auto found = titles.last.find(tab_id);
        if (found != titles.last.end() && found->second == pair)
            return;
        titles.last[tab_id] = std::move(pair);
    }
    // After the records of the page's start, so the title lands on its visit and stays on its row.
    webkit::page_record_in_order(app, [&app, workspace_id, tab_id, url, title] {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        std::optional<std::string> window;
        {
            auto guard = state->db.lock_or_error();
            if (!guard)
                return;
            auto& db = **guard;
            // The newest visit of the address takes the title; an error page's title ("... can't be
            // reached") would name the site by its failure.
            if (!webkit::showing_error_page(app, tabs::tab_label(tab_id)))
                history::set_recent_title(db, workspace_id, url, title);
            auto updated = db.execute("UPDATE tabs SET title = ?2\n               WHERE id = ?1 AND url NOT LIKE 'tovelin://%' AND COALESCE(title, '') != ?2",
                tab_id, title);
            if (updated && db.changes() > 0) {
                auto found = db.query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id);
                if (found && *found)
                    window = **found;
            }
        }
        if (window)
            (void)tabs::emit_tabs_changed(app, *window); // the tab list is sent again on the next change
    });
}

std::optional<std::string> reported_title(App& app, std::string const& tab_id, std::string const& url)
{
    auto& titles = TITLE_LAST(app);
    std::lock_guard lock(titles.mutex);
    auto found = titles.last.find(tab_id);
    if (found == titles.last.end() || found->second.first != url)
        return std::nullopt;
    return found->second.second;
}

void on_document_committed(App& app, std::string const& tab_id)
{
    auto& ready = READY_DOCUMENTS(app);
    std::lock_guard lock(ready.mutex);
    ready.tabs.erase(tab_id);
}

void bridge::install(App& app, std::string const& label, std::string const& workspace_id, std::string const& tab_id)
{
    webkit::register_tab_webview(app, label, tab_id, workspace_id);
}

} // namespace tovelin::workspaces
