#include "web/web_page_messages.h"

#include "platform/colorpick.h"
#include "core/debug_log.h"
#include "tabs/tabs_audio.h"
#include "tabs/tabs_from_pages.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_row_reads.h"
#include "web/downloads_flow.h"
#include "web/web.h"
#include "web/web_autofill.h"
#include "web/web_crash.h"
#include "web/web_engine.h"
#include "web/web_find.h"
#include "web/web_print.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace tovelin::web {

namespace {

using Json = nlohmann::json;

// A message as its kind reads it, or why it was dropped.
template<typename Message>
using Read = std::expected<Message, std::string>;

// A field of the wrong type counts as missing.
std::optional<std::string> text_field(Json const& message, char const* key)
{
    auto found = message.find(key);
    if (found == message.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string text_or(Json const& message, char const* key, char const* fallback) { return text_field(message, key).value_or(fallback); }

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

std::int64_t integer_field(Json const& message, char const* key, std::int64_t fallback)
{
    auto found = message.find(key);
    return found != message.end() && found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

std::string number_text(double value) { return fmt::format("{}", value); }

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

void refuse(std::string_view name, std::string_view tab_id, std::string_view why)
{
    debug::logf("engine(linux): page message '{}' refused for tab {}: {}", name, tab_id, why);
}

void drop(std::string_view name, std::string_view tab_id, std::string_view why)
{
    debug::logf("engine(linux): page message '{}' dropped for tab {}: {}", name, tab_id, why);
}

// True for the first readiness report of the tab's current document.
bool first_ready_report(App& app, std::string const& tab_id)
{
    auto& bridge = app.state<Web>().bridge();
    std::lock_guard lock(bridge.ready_mutex);
    return bridge.ready_tabs.insert(tab_id).second;
}

// ---- The messages: one struct per kind and per context-menu action, with its reader ----

struct NoFields { };
Read<NoFields> read_nothing(Json const&) { return NoFields {}; }

// "tvdpr": the page's view of its device pixel ratio, for the log.
struct DprReport {
    double ratio, visual_viewport, inner_width, inner_height, screen_width, screen_height;
    double canvases, widest_canvas, canvas_ratio, cores;
    std::string backing, css, gl, visibility, focus, why, hash;
};
Read<DprReport> read_dpr_report(Json const& message)
{
    auto focus = message.contains("foc") && message["foc"].is_boolean() ? (message["foc"].get<bool>() ? "true" : "false") : "?";
    return DprReport { .ratio = number_field(message, "dpr", 0),
        .visual_viewport = number_field(message, "vv", 0),
        .inner_width = number_field(message, "iw", 0),
        .inner_height = number_field(message, "ih", 0),
        .screen_width = number_field(message, "sw", 0),
        .screen_height = number_field(message, "sh", 0),
        .canvases = number_field(message, "cn", 0),
        .widest_canvas = number_field(message, "cw", 0),
        .canvas_ratio = number_field(message, "cr", 0),
        .cores = number_field(message, "hc", 0),
        .backing = text_or(message, "cb", "?"),
        .css = text_or(message, "cs", "?"),
        .gl = text_or(message, "gl", "?"),
        .visibility = text_or(message, "vis", "?"),
        .focus = focus,
        .why = text_or(message, "why", "?"),
        .hash = text_or(message, "h", "") };
}

// "tvdprt": a trace step; every field but "h", "k" and "t" is logged as it came, each text cut
// to 400 bytes.
struct DprTrace {
    std::string key;
    std::string hash;
    std::string fields;
};
Read<DprTrace> read_dpr_trace(Json const& message)
{
    std::string fields;
    for (auto const& [name, value] : message.items()) { // nlohmann's object keeps its keys sorted
        if (name == "h" || name == "k" || name == "t")
            continue;
        auto shown = value.is_string() ? value.get<std::string>().substr(0, 400) : value.dump();
        fields += (fields.empty() ? "" : " ") + name + "=" + shown;
    }
    return DprTrace { text_or(message, "k", ""), text_or(message, "h", ""), std::move(fields) };
}

// "tvdiag", and the context menu's "log": a line for the log.
struct LogLine {
    std::string text;
};
Read<LogLine> read_diagnostic(Json const& message)
{
    auto text = text_field(message, "msg");
    if (!text)
        return std::unexpected("no text");
    return LogLine { *text };
}
Read<LogLine> read_frames_log(Json const& message) { return LogLine { text_or(message, "msg", "") }; }

struct FindCount {
    std::int64_t count;
};
Read<FindCount> read_find_count(Json const& message) { return FindCount { integer_field(message, "count", 0) }; }

// "tvfound" ("found"), "tvaudio" ("on"): one switch, off unless it is true.
struct Switch {
    bool on;
};
Read<Switch> read_found(Json const& message) { return Switch { bool_field(message, "found", false) }; }
Read<Switch> read_audible(Json const& message) { return Switch { bool_field(message, "on", false) }; }

struct CaptureReport {
    bool camera;
    bool microphone;
};
Read<CaptureReport> read_capture(Json const& message) { return CaptureReport { bool_field(message, "cam", false), bool_field(message, "mic", false) }; }

// "newtab", and the context menu's "opentab", "openprivate" and "saveas": an address they cannot
// go without.
struct Address {
    std::string url;
};
Read<Address> read_address(Json const& message)
{
    auto url = text_field(message, "url");
    if (!url)
        return std::unexpected("no address");
    return Address { *url };
}
// A download has nothing to fetch from an empty address either.
Read<Address> read_download_address(Json const& message)
{
    auto url = text_field(message, "url");
    if (!url || url->empty())
        return std::unexpected("no address");
    return Address { *url };
}

// "tvloadstall": the page's load evidence, which the stall watch reads field by field.
struct LoadEvidence {
    Json report;
};
Read<LoadEvidence> read_load_evidence(Json const& message) { return LoadEvidence { message }; }

struct PopupHooked {
    bool top;
    std::string error;
};
Read<PopupHooked> read_popup_hooked(Json const& message) { return PopupHooked { bool_field(message, "top", true), text_or(message, "err", "") }; }

// "print": the print module reads its own fields (web_print.h).
struct PrintRequest {
    Json message;
};
Read<PrintRequest> read_print(Json const& message) { return PrintRequest { message }; }

struct NoteText {
    std::string text;
};
Read<NoteText> read_note(Json const& message) { return NoteText { text_or(message, "text", "") }; }

struct SearchText {
    std::string text;
};
Read<SearchText> read_search(Json const& message)
{
    auto text = text_or(message, "text", "");
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
        return std::unexpected("nothing to search for");
    return SearchText { std::move(text) };
}

// The context menu's "ghost": a click the page saw, for the log.
struct GhostClick {
    bool trusted;
    std::string pointer;
    std::int64_t button;
    double x;
    double y;
    std::string active;
    bool focus;
    bool frame;
    bool drawn;
};
Read<GhostClick> read_ghost(Json const& message)
{
    return GhostClick { .trusted = bool_field(message, "trusted", false),
        .pointer = text_or(message, "pt", ""),
        .button = integer_field(message, "b", -9),
        .x = number_field(message, "x", -1),
        .y = number_field(message, "y", -1),
        .active = text_or(message, "ae", ""),
        .focus = bool_field(message, "focus", false),
        .frame = bool_field(message, "frame", false),
        .drawn = bool_field(message, "drawn", true) };
}

struct InspectRequest {
    bool by_key;
};
Read<InspectRequest> read_inspect(Json const& message) { return InspectRequest { text_field(message, "via") == "key" }; }

// The context menu's actions the window chrome carries out ("bookmark", "sticky", "fill-login").
struct ChromeAction {
    std::string url;
    std::string title;
};
Read<ChromeAction> read_chrome_action(Json const& message) { return ChromeAction { text_or(message, "url", ""), text_or(message, "title", "") }; }

// ---- What each message does ----

// `name` is the kind, or "ctx <action>" for the context menu's actions.
void on_chrome_blur(App& app, PageSource const& source, std::string_view, NoFields const&)
{
    if (auto window = tabs::tab_window(app, source.tab_id))
        app.emit(fmt::format("chrome-blur-{}", *window), nullptr);
}

void on_dpr_report(App& app, PageSource const& source, std::string_view, DprReport const& report)
{
    auto inner = fmt::format("{}x{}", number_text(report.inner_width), number_text(report.inner_height));
    auto screen = fmt::format("{}x{}", number_text(report.screen_width), number_text(report.screen_height));
    auto canvases = fmt::format("canvases={} widest={}px ratio={}", number_text(report.canvases), number_text(report.widest_canvas),
        number_text(report.canvas_ratio));
    auto backing = fmt::format("backing={} css={} gl={} cores={} vis={} focus={}", report.backing, report.css, report.gl,
        number_text(report.cores), report.visibility, report.focus);
    if (!app.shell().has_webview(tabs::tab_label(source.tab_id)))
        return;
    // Only the top document runs the report; its renderer's name spares later tabs the probe.
    if (source.frame == Frame::Main)
        app.state<Web>().learn_renderer(report.gl);
    // The shell reports monitors, not the scale of the view's own window; without that scale
    // no mismatch is claimed.
    auto monitors = app.shell().monitors();
    double main_scale = monitors.empty() ? 0 : monitors.front().scale;
    debug::logf("DPR {}: page={} window={} main-screen={} screens={} zoom={} vv={} inner={} screen={} {} {} ({}) {}", source.tab_id,
        number_text(report.ratio), 0, number_text(main_scale), monitors.size(), 0, number_text(report.visual_viewport), inner, screen,
        canvases, backing, report.why, report.hash);
}

void on_dpr_trace(App&, PageSource const& source, std::string_view, DprTrace const& trace)
{
    auto line = fmt::format("DPR-TRACE {}: {} {} {}", source.tab_id, trace.key, trace.hash, trace.fields);
    debug::log(line.substr(0, 900));
}

void on_diagnostic(App&, PageSource const&, std::string_view, LogLine const& line) { debug::logf("TVOPEN {}", line.text); }

void on_find_count(App& app, PageSource const& source, std::string_view, FindCount const& found)
{
    find_note_count(app, source.tab_id, found.count);
}

void on_find_step(App& app, PageSource const& source, std::string_view, Switch const& found) { find_note_found(app, source.tab_id, found.on); }

void on_capture_report(App&, PageSource const& source, std::string_view, CaptureReport const& report)
{
    // Noted only: the live captures come from the engine's own state, never from a page.
    debug::logf("MEDIA msg tab={} cam={} mic={} (page report, not used)", source.tab_id, report.camera, report.microphone);
}

void on_audible(App& app, PageSource const& source, std::string_view, Switch const& audible) { tabs::set_tab_audible(app, source.tab_id, audible.on); }

void on_new_tab(App& app, PageSource const& source, std::string_view name, Address const& address)
{
    if (!is_web_address(address.url))
        return refuse(name, source.tab_id, "not a web address");
    tabs::start_open_in_new_tab(app, source.tab_id, address.url);
}

void on_dom_ready(App& app, PageSource const& source, std::string_view, NoFields const&)
{
    // One readiness report per document of the main frame: a repeat would only restart the
    // stall watch.
    if (!first_ready_report(app, source.tab_id))
        return;
    app.state<Web>().windows().dom_ready(app, source.tab_id);
}

void on_load_evidence(App& app, PageSource const& source, std::string_view, LoadEvidence const& evidence)
{
    app.state<Web>().windows().load_evidence(app, source.workspace_id, source.tab_id, evidence.report);
}

void on_crash_reload(App& app, PageSource const& source, std::string_view, NoFields const&) { crash_reload(app, source.tab_id); }

void on_crash_repair(App& app, PageSource const& source, std::string_view, NoFields const&)
{
    auto workspace = tabs::tab_workspace(app, source.tab_id);
    if (!workspace)
        return;
    debug::logf("crash repair requested tab={} ws={}", source.tab_id, *workspace);
    app.state<Web>().windows().repair_storage(app, *workspace);
}

void on_popup_hooked(App&, PageSource const& source, std::string_view, PopupHooked const& hooked)
{
    debug::logf("print: popup hook installed top={}{} (tab={})", hooked.top, hooked.error.empty() ? "" : " err=" + hooked.error, source.tab_id);
}

void on_print(App& app, PageSource const& source, std::string_view, PrintRequest const& request)
{
    on_print_message(app, source.tab_id, request.message, false, source.frame == Frame::Main);
}

void on_popup_print_message(App& app, PageSource const& source, std::string_view, PrintRequest const& request)
{
    on_print_message(app, source.tab_id, request.message, true, source.frame == Frame::Main);
}

void on_popup_print(App& app, PageSource const& source, std::string_view, NoFields const&) { print_requested_from(app, source.tab_id); }

void on_autofill(App& app, PageSource const& source, std::string_view name, Json const& message)
{
    autofill::on_message(app, source, name, message);
}

void on_frames_log(App&, PageSource const& source, std::string_view, LogLine const& line) { debug::logf("CTX-FRAMES {}: {}", source.tab_id, line.text); }

void on_note(App& app, PageSource const& source, std::string_view, NoteText const& note)
{
    app.state<Web>().notes().append_note(app, source.workspace_id, note.text);
}

void on_pick(App& app, PageSource const& source, std::string_view, NoFields const&) { platform::colorpick::pick_native(app, source.tab_id); }

void on_ghost(App&, PageSource const& source, std::string_view, GhostClick const& click)
{
    debug::logf("CTX-GHOST {}: trusted={} pointer={} button={} at ({},{}) active={} focus={} frame={} drawn={}", source.tab_id, click.trusted,
        Json(click.pointer).dump(), click.button, number_text(click.x), number_text(click.y), click.active, click.focus, click.frame,
        click.drawn);
}

void on_save_as(App& app, PageSource const& source, std::string_view, Address const& address)
{
    save_url_to_disk(app, source.workspace_id, tabs::tab_url(app, source.tab_id), address.url);
}

void on_search(App& app, PageSource const& source, std::string_view, SearchText const& search)
{
    if (!tabs::tab_window(app, source.tab_id))
        return;
    tabs::start_search_from(app, source.tab_id, source.workspace_id, search.text);
}

void on_open_tab(App& app, PageSource const& source, std::string_view name, Address const& address)
{
    if (!is_web_address(address.url))
        return refuse(name, source.tab_id, "not a web address");
    tabs::start_open_in_new_tab(app, source.tab_id, address.url);
}

void on_open_private_tab(App& app, PageSource const& source, std::string_view name, Address const& address)
{
    if (!is_web_address(address.url))
        return refuse(name, source.tab_id, "not a web address");
    tabs::start_open_private_tab_from(app, source.tab_id, address.url);
}

void on_view_source(App& app, PageSource const& source, std::string_view, NoFields const&) { tabs::start_open_view_source_from(app, source.tab_id); }

void on_inspect(App& app, PageSource const& source, std::string_view name, InspectRequest const& request)
{
    // The keyboard shortcut is taken in the main frame only; the menu's item may come from any frame.
    if (source.frame != Frame::Main && request.by_key)
        return refuse(name, source.tab_id, "a key of a sub-frame");
    toggle_inspector(app, tabs::tab_label(source.tab_id), source.tab_id);
}

void on_chrome_action(App& app, PageSource const& source, std::string_view name, ChromeAction const& action)
{
    auto window = tabs::tab_window(app, source.tab_id);
    if (!window)
        return;
    auto action_name = name.substr(name.find(' ') + 1); // "ctx bookmark" -> "bookmark"
    app.emit(fmt::format("ctx-action-{}", *window),
        Json { { "action", action_name }, { "ws", source.workspace_id }, { "url", action.url }, { "title", action.title } });
}

// ---- The tables ----

// Who may send a kind: any frame, the main frame only, or the program's own crash page only (its
// buttons).
enum class Senders { AnyFrame, MainFrame, CrashPage };

using Run = void (*)(App&, PageSource const&, std::string_view name, Json const&);

struct Route {
    std::string_view name;
    Senders senders;
    Run run;
};

// Reads the message as its kind's struct, then acts on it; a message its kind cannot read is
// logged and dropped.
template<typename Message, Read<Message> (*read)(Json const&), void (*act)(App&, PageSource const&, std::string_view, Message const&)>
void read_then(App& app, PageSource const& source, std::string_view name, Json const& json)
{
    auto message = read(json);
    if (!message)
        return drop(name, source.tab_id, message.error());
    act(app, source, name, *message);
}

void on_context_menu(App&, PageSource const&, std::string_view, Json const&);

constexpr Route KINDS[] = {
    { "cb", Senders::AnyFrame, read_then<NoFields, read_nothing, on_chrome_blur> },
    { "ctx", Senders::AnyFrame, on_context_menu },
    { "tvdpr", Senders::AnyFrame, read_then<DprReport, read_dpr_report, on_dpr_report> },
    { "tvdprt", Senders::AnyFrame, read_then<DprTrace, read_dpr_trace, on_dpr_trace> },
    { "tvdiag", Senders::AnyFrame, read_then<LogLine, read_diagnostic, on_diagnostic> },
    { "tvfind", Senders::AnyFrame, read_then<FindCount, read_find_count, on_find_count> },
    { "tvfound", Senders::AnyFrame, read_then<Switch, read_found, on_find_step> },
    { "tvmedia", Senders::MainFrame, read_then<CaptureReport, read_capture, on_capture_report> },
    { "tvaudio", Senders::AnyFrame, read_then<Switch, read_audible, on_audible> },
    { "newtab", Senders::MainFrame, read_then<Address, read_address, on_new_tab> },
    { "tvdomready", Senders::MainFrame, read_then<NoFields, read_nothing, on_dom_ready> },
    { "tvloadstall", Senders::AnyFrame, read_then<LoadEvidence, read_load_evidence, on_load_evidence> },
    { "crashreload", Senders::CrashPage, read_then<NoFields, read_nothing, on_crash_reload> },
    { "crashrepair", Senders::CrashPage, read_then<NoFields, read_nothing, on_crash_repair> },
    { "popup-hooked", Senders::AnyFrame, read_then<PopupHooked, read_popup_hooked, on_popup_hooked> },
    { "print", Senders::AnyFrame, read_then<PrintRequest, read_print, on_print> },
    { "popup-print", Senders::AnyFrame, read_then<NoFields, read_nothing, on_popup_print> },
    // The password manager's kinds: any frame may post, and the handler hears only frames of the
    // tab's own origin (web_autofill.h).
    { "scan", Senders::AnyFrame, on_autofill },
    { "scan-parked", Senders::AnyFrame, on_autofill },
    { "filled", Senders::AnyFrame, on_autofill },
    { "submit", Senders::AnyFrame, on_autofill },
    { "pwgen", Senders::AnyFrame, on_autofill },
};

// Popups are heard for printing only.
constexpr Route POPUP_KINDS[] = {
    { "print", Senders::AnyFrame, read_then<PrintRequest, read_print, on_popup_print_message> },
};

// The context menu's actions ("ctx" with "action"), named "ctx <action>" in the log.
constexpr Route CONTEXT_ACTIONS[] = {
    { "ctx log", Senders::AnyFrame, read_then<LogLine, read_frames_log, on_frames_log> },
    { "ctx note", Senders::MainFrame, read_then<NoteText, read_note, on_note> },
    { "ctx pick", Senders::AnyFrame, read_then<NoFields, read_nothing, on_pick> },
    { "ctx ghost", Senders::AnyFrame, read_then<GhostClick, read_ghost, on_ghost> },
    { "ctx saveas", Senders::MainFrame, read_then<Address, read_download_address, on_save_as> },
    { "ctx search", Senders::AnyFrame, read_then<SearchText, read_search, on_search> },
    { "ctx opentab", Senders::AnyFrame, read_then<Address, read_address, on_open_tab> },
    { "ctx openprivate", Senders::AnyFrame, read_then<Address, read_address, on_open_private_tab> },
    { "ctx viewsource", Senders::AnyFrame, read_then<NoFields, read_nothing, on_view_source> },
    { "ctx inspect", Senders::AnyFrame, read_then<InspectRequest, read_inspect, on_inspect> },
    { "ctx bookmark", Senders::AnyFrame, read_then<ChromeAction, read_chrome_action, on_chrome_action> },
    { "ctx sticky", Senders::AnyFrame, read_then<ChromeAction, read_chrome_action, on_chrome_action> },
    { "ctx fill-login", Senders::AnyFrame, read_then<ChromeAction, read_chrome_action, on_chrome_action> },
};

template<std::size_t N>
constexpr bool names_unique(Route const (&routes)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = i + 1; k < N; ++k)
            if (routes[i].name == routes[k].name)
                return false;
    return true;
}
static_assert(names_unique(KINDS) && names_unique(POPUP_KINDS) && names_unique(CONTEXT_ACTIONS), "a kind has one row");

template<std::size_t N>
Route const* find_route(Route const (&routes)[N], std::string_view name)
{
    auto found = std::find_if(std::begin(routes), std::end(routes), [&](Route const& route) { return route.name == name; });
    return found == std::end(routes) ? nullptr : found;
}

// Whether the sender is the tab's own top document. A document of an opaque origin (a page served
// with a sandbox policy, a data: or sandboxed srcdoc document) speaks for no site, though it sits
// in the main frame: its messages are a frame's.
bool tabs_own_document(PageSource const& source) { return source.frame == Frame::Main && source.frame_origin != "null"; }

// Runs the route when the sender may ask for it.
void follow(App& app, PageSource const& source, Route const& route, Json const& message)
{
    switch (route.senders) {
    case Senders::AnyFrame:
        break;
    case Senders::MainFrame:
        if (source.frame != Frame::Main)
            return refuse(route.name, source.tab_id, "not from the main frame");
        if (!tabs_own_document(source))
            return refuse(route.name, source.tab_id, "from a document of an opaque origin");
        break;
    case Senders::CrashPage:
        if (!tabs_own_document(source) || !showing_crash_page(app, tabs::tab_label(source.tab_id)))
            return refuse(route.name, source.tab_id, "the tab does not show the crash page");
        break;
    }
    route.run(app, source, route.name, message);
}

void on_context_menu(App& app, PageSource const& source, std::string_view, Json const& message)
{
    auto action = text_or(message, "action", "");
    auto const* route = find_route(CONTEXT_ACTIONS, "ctx " + action);
    if (!route)
        return not_yet(fmt::format("context-menu action {}", action));
    follow(app, source, *route, message);
}

// A page's address and title. A frame's document, or one of an opaque origin, is not the tab's
// page: its address and title stay out of the tab. A page without a title has nothing to report; neither is logged, as
// pages report on every load.
void on_title_report(App& app, PageSource const& source, Json const& message)
{
    if (!tabs_own_document(source))
        return;
    auto url = text_or(message, "url", "");
    auto title = text_or(message, "title", "");
    if (!url.empty() && !title.empty())
        on_title(app, source.workspace_id, source.tab_id, url, title);
}

} // namespace

void dispatch_page_message(App& app, PageSource const& source, Json const& message, bool popup)
{
    auto kind = text_or(message, "t", "");
    if (popup) {
        if (auto const* route = find_route(POPUP_KINDS, kind))
            follow(app, source, *route, message);
        return;
    }
    if (kind.empty())
        return on_title_report(app, source, message);
    auto const* route = find_route(KINDS, kind);
    if (!route)
        return once_per_kind(app, kind);
    follow(app, source, *route, message);
}

} // namespace tovelin::web
