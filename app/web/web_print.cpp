/*
 * Routes print reports from pages to a print dialog. on_print_message refuses reports that do not
 * fit the frame they came from; the tab and popup handlers then act on the decision of print_ask.
 * A copied frame document prints in two steps: print_html_document notes its label in
 * waiting_windows and opens the window, and on_print_window_navigation takes the label out at the
 * first finished load and starts the print. Popup requests that came too early, and the times
 * popups printed, sit in two timed lists that take_pending_print and printed_within read.
 */
#include "web/web_print.h"

#include "core/base64.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "tabs/tabs_records.h"
#include "web/web.h"
#include "workspaces/download_names.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

namespace tovelin::web {

namespace {

using Json = nlohmann::json;

constexpr std::size_t MIN_FRAME_DOCUMENT = 64;
constexpr auto PRINT_WINDOW_DELAY = std::chrono::milliseconds(600);

// A missing key and a value of another type both give the fallback, so a malformed report never
// makes get throw.
std::string text_or(Json const& message, char const* key, std::string fallback)
{
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool bool_or(Json const& message, char const* key, bool fallback)
{
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::string lower(std::string_view text)
{
    // The cast through unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char. Bytes are changed one for one, so an offset found in
    // the result also fits the original text.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The popup label of the tab, when its window is still open.
std::optional<std::string> live_popup(App& app, std::string const& tab_id)
{
    // popup_of_tab remembers the newest popup even after its window has closed, hence the second
    // check against the shell.
    auto label = popup_of_tab(app, tab_id);
    if (!label || !app.shell().has_window(*label))
        return std::nullopt;
    return label;
}

void on_tab_message(App& app, std::string const& tab_id, Json const& message)
{
    using workspaces::PrintDecision;
    switch (workspaces::print_ask(app, tab_id, message)) {
    case PrintDecision::Ignore:
        return;
    case PrintDecision::OtherWindow:
        return print_requested_from(app, tab_id);
    case PrintDecision::FrameDocument: {
        // The mark is set before the print starts, so it is already in place for reports that
        // arrive while the dialog is up.
        workspaces::print_mark_shown(app, tab_id);
        auto html = text_or(message, "html", "");
        if (html.size() < MIN_FRAME_DOCUMENT) {
            debug::logf("print: frame document empty - ignored (tab={})", tab_id);
            return;
        }
        return print_html_document(app, html, text_or(message, "base", ""), text_or(message, "title", ""));
    }
    case PrintDecision::PageCall:
    case PrintDecision::ScriptBeforePrint:
        debug::logf("print: page requested print tab={} top={} origin={} src={}", tab_id, bool_or(message, "top", true),
            text_or(message, "o", ""), text_or(message, "src", "call"));
        workspaces::print_mark_shown(app, tab_id);
        return print_label(app, tabs::tab_label(tab_id));
    }
}

void on_popup_message(App& app, std::string const& tab_id, Json const& message)
{
    auto label = live_popup(app, tab_id);
    if (!label) {
        debug::logf("print: popup message but no live popup for tab={}", tab_id);
        return;
    }
    // The prefix keeps the popup's print record apart from the record of its opener tab, which
    // on_tab_message keeps under the bare tab id.
    auto key = "popup:" + *label;
    using workspaces::PrintDecision;
    switch (workspaces::print_ask(app, key, message)) {
    case PrintDecision::Ignore:
        return;
    case PrintDecision::FrameDocument:
        workspaces::print_mark_shown(app, key);
        return print_html_document(app, text_or(message, "html", ""), text_or(message, "base", ""), text_or(message, "title", ""));
    // A popup has no further window to relay to, so this decision prints the popup itself, like a
    // call from the page.
    case PrintDecision::OtherWindow:
    case PrintDecision::PageCall:
    case PrintDecision::ScriptBeforePrint:
        debug::logf("print: popup requested print top={} origin={} src={}", bool_or(message, "top", true), text_or(message, "o", ""),
            text_or(message, "src", "call"));
        workspaces::print_mark_shown(app, key);
        return print_label(app, *label);
    }
}

} // namespace

void on_print_message(App& app, std::string const& tab_id, Json const& message, bool popup, bool main_frame)
{
    if (!message.is_object())
        return;
    // Frame prints come from the frame's own isolated script, which copied the frame's document
    // itself; the main frame never hands in a document, and frames send nothing else.
    auto src = text_or(message, "src", "call");
    // The two flags must differ. Source "frame" from the main frame compares true with true and is
    // refused; "call" from a sub-frame compares false with false and is refused too. A report
    // without a source counts as "call", so it passes from the main frame only.
    bool frame_report = src == "frame" || src == "frame-dropped";
    if (frame_report == main_frame) {
        debug::logf("print: '{}' report from {} refused (tab={})", src, main_frame ? "the main frame" : "a sub-frame", tab_id);
        return;
    }
    if (popup)
        on_popup_message(app, tab_id, message);
    else
        on_tab_message(app, tab_id, message);
}

void print_label(App& app, std::string const& label)
{
    if (app.shell().print_webview(label))
        debug::logf("print: panel shown for {}", label);
    // Only popup labels are timed, for printed_within; tab views and "print_" windows leave no
    // entry.
    if (label.starts_with("popup_"))
        app.state<web::Web>().print().printed_at.replace(label, popup_now(app));
}

std::string with_base_tag(std::string const& html, std::string const& base)
{
    auto lowered = lower(html);
    // The first base element of a document decides how its relative addresses resolve, so one
    // added ahead of the page's own would override it.
    if (base.empty() || base.starts_with("about:") || lowered.find("<base") != std::string::npos)
        return html;
    // Quotes are escaped so that a quote inside the base cannot end the href attribute early.
    std::string quoted;
    for (char c : base) {
        if (c == '"')
            quoted += "&quot;";
        else
            quoted += c;
    }
    auto tag = fmt::format("<base href=\"{}\">", quoted);
    // The position is searched in the lower-case copy and used in the original. If a bare head tag
    // starts the html, head is 0 and close is 5, so the base tag goes in at 6. Without a complete
    // head tag it goes in front of everything.
    auto head = lowered.find("<head");
    auto close = head == std::string::npos ? std::string::npos : lowered.find('>', head);
    if (close == std::string::npos)
        return tag + html;
    auto out = html;
    out.insert(close + 1, tag);
    return out;
}

std::string base64(std::string_view bytes) { return base64::encode(bytes); }

void print_html_document(App& app, std::string const& html, std::string const& base, std::string const& title)
{
    // The copy is loaded from a data address, against which relative links and images cannot
    // resolve; the base tag gives them the frame's own address back.
    auto document = with_base_tag(html, base);
    auto id = workspace_store::new_uuid();
    std::erase(id, '-');
    auto label = "print_" + lower(id);
    std::string name(text::trim(title));
    shell::WindowSpec window;
    window.label = label;
    window.title = name.empty() ? std::string("Print") : fmt::format("Print - {}", name);
    window.width = 960;
    window.height = 760;
    {
        // The label is noted before the window exists, so that even a very early finished load
        // finds it. The lock ends with this block and is not held during the shell calls.
        auto& windows = app.state<web::Web>().print();
        std::lock_guard lock(windows.windows_mutex);
        windows.waiting_windows.insert(label);
    }
    // The copy is a web page: it gets a page view, never the application's command bridge.
    auto built = app.shell().create_window(window);
    if (built) {
        built = app.shell().create_webview(shell::WebViewSpec { .label = label, .window = label, .kind = shell::ViewKind::Tab,
            .url = "data:text/html;base64," + base64(document), .bounds = shell::Rect { 0, 0, 960, 760 } });
        if (!built)
            (void)app.shell().destroy_window(label); // the window is half made; its build error is answered below
    }
    // Either failure, of the window or of its view, ends here. The label must leave
    // waiting_windows, since no finished load will come to remove it.
    if (!built) {
        auto& windows = app.state<web::Web>().print();
        std::lock_guard lock(windows.windows_mutex);
        windows.waiting_windows.erase(label);
        debug::logf("print: print window failed {}", built.error());
        return;
    }
    debug::logf("print: frame document -> print window {} ({} bytes)", label, html.size());
}

void on_print_window_navigation(App& app, std::string const& label, shell::NavEvent const& event)
{
    if (event.kind != shell::NavEventKind::Finished)
        return;
    {
        auto& windows = app.state<web::Web>().print();
        std::lock_guard lock(windows.windows_mutex);
        // Looking up and removing are one step under the lock, so a second finished load finds
        // nothing and cannot print again. Labels of other views also erase nothing and stop here.
        if (windows.waiting_windows.erase(label) == 0)
            return;
    }
    // The delayed step holds a copy of the label but only a pointer to the App, which must
    // therefore outlive the delay.
    App* handle = &app;
    run_after(app, PRINT_WINDOW_DELAY, [handle, label] {
        print_label(*handle, label);
        (void)handle->shell().close_window(label); // fails only when the window closed meanwhile
    });
}

void print_requested_from(App& app, std::string const& tab_id)
{
    if (auto label = live_popup(app, tab_id)) {
        debug::logf("print: popup print relayed to window {} (tab={})", *label, tab_id);
        return print_label(app, *label);
    }
    debug::logf("print: popup print pending - window not up yet (tab={})", tab_id);
    // Asking again replaces the tab's earlier entry, so its age counts from the latest request.
    app.state<web::Web>().print().pending.replace(tab_id, popup_now(app));
}

bool take_pending_print(App& app, std::string const& tab_id, PopupClock::time_point now, std::chrono::seconds fresh)
{
    auto& list = app.state<web::Web>().print().pending;
    std::lock_guard lock(list.mutex);
    // The age is read before the entries are removed, and both happen under one lock, so a request
    // is taken once. With a limit of 10 s, one 9.9 s old gives true and one exactly 10 s old gives
    // false; the stale one is removed as well.
    bool young = std::any_of(list.entries.begin(), list.entries.end(),
        [&](auto const& entry) { return entry.first == tab_id && now - entry.second < fresh; });
    std::erase_if(list.entries, [&](auto const& entry) { return entry.first == tab_id; });
    return young;
}

bool printed_within(App& app, std::string_view label, PopupClock::time_point now, std::chrono::seconds within)
{
    auto& list = app.state<web::Web>().print().printed_at;
    std::lock_guard lock(list.mutex);
    return std::any_of(list.entries.begin(), list.entries.end(), [&](auto const& entry) {
        // The cast drops the fraction: with a limit of 5 s, a print 4.9 s ago counts as 4 and is
        // within, one 5.0 s ago is not.
        return entry.first == label && std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) < within;
    });
}

tabs::PagePrinter& tab_printer()
{
    class TabPrinter final : public tabs::PagePrinter {
    public:
        void print(App& app, std::string const& view_label) override { print_label(app, view_label); }
    };
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static TabPrinter printer;
    return printer;
}

} // namespace tovelin::web
