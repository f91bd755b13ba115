/*
 * Sits between the shell's engine and the web code. EngineBridge receives the callbacks, drops
 * them or falls back to a default while m_forwarding is off, and otherwise passes them on, in
 * several cases after turning the view's label into its tab through the registry. It also keeps
 * the renderer name and decides which caller gets the probe for it. The free functions keep the
 * registry and the marks for crash and error pages. Those marks are set before the page they
 * describe starts loading, because on_navigation uses them up at the Started event.
 */
#include "web/web_engine.h"

#include "core/debug_log.h"
#include "web/page_scripts.h"
#include "web/web_bridge.h"
#include "web/web_crash.h"
#include "web/downloads_flow.h"
#include "web/web_downloads.h"
#include "web/web.h"
#include "web/web_hooks.h"
#include "web/web_media.h"
#include "web/web_navigation.h"
#include "web/web_permissions.h"
#include "web/web_popups.h"
#include "web/web_print.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace tovelin::web {

namespace {

// Whether the navigation starting in the view is the crash page we asked for (then forgotten).
bool take_expected_crash_page(App& app, std::string const& label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.crash_mutex);
    // erase returns how many labels it removed, so reading and using up the mark is one step: the
    // next start finds nothing and counts as an ordinary load.
    return pages.crash_expected.erase(label) > 0;
}

// The error page that replaces a failed load starts showing with its own navigation start. True
// when this start is another load leaving an error page that is still painted.
bool note_error_page_start(App& app, std::string const& label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.error_mutex);
    // EngineBridge::error_page leaves the label in error_pending when a load fails. The next start
    // moves it to error_showing and answers false, as that is the error page itself; the start
    // after that removes it and answers true. A label in neither set answers false.
    if (pages.error_pending.erase(label) > 0) {
        pages.error_showing.insert(label);
        return false;
    }
    return pages.error_showing.erase(label) > 0;
}

} // namespace

void on_navigation(App& app, std::string const& label, shell::NavEvent const& event)
{
    if (event.kind == shell::NavEventKind::Started) {
        // Runs on each start, so leaving the crash page clears its showing mark just as loading it
        // sets one.
        set_showing_crash_page(app, label, take_expected_crash_page(app, label));
        // The engine keeps the old document painted until the new one commits, which for a slow
        // or failing address takes seconds: the error page would go on saying the old address
        // failed. Its text goes at once; a document that already replaced it is left alone.
        if (note_error_page_start(app, label))
            (void)app.shell().evaluate_script_isolated(label, navigation::clear_error_page_script()); // fails only when the view closed
    }
    if (event.kind == shell::NavEventKind::Committed) {
        if (auto tab = tab_of_webview(app, label))
            on_document_committed(app, tab->tab_id);
    }
    auto& web = app.state<web::Web>();
    web.windows().navigation(app, label, event);
    on_popup_navigation(app, label, event);
    on_print_window_navigation(app, label, event);
}

EngineBridge::EngineBridge(App& app, EngineEvents& events)
    : m_app(app)
    , m_events(events)
    , m_tab_scripts(page_scripts::tab_scripts(true))
    , m_waiting_tab_scripts(page_scripts::tab_scripts(false))
    , m_popup_scripts(page_scripts::popup_print_scripts())
    , m_renderer_probe(page_scripts::renderer_probe_script())
{
}

std::optional<std::string> EngineBridge::renderer_probe()
{
    std::lock_guard lock(m_scripts_mutex);
    // The probe goes out only while the renderer is unknown and no other caller holds the task.
    // m_prober_made is shared with tab_scripts, so whichever runs first takes it.
    if (m_renderer_probe.empty() || !m_renderer.empty() || m_prober_made)
        return std::nullopt;
    m_prober_made = true;
    return m_renderer_probe;
}

std::vector<shell::PageScript> EngineBridge::tab_scripts() const
{
    std::lock_guard lock(m_scripts_mutex);
    // The exchange sets the flag while reading its old value: with no renderer known, the first
    // call sees false and returns m_tab_scripts, later calls see true and get
    // m_waiting_tab_scripts. Once the renderer is known, the left side decides and the flag is not
    // touched.
    if (!m_renderer.empty() || std::exchange(m_prober_made, true))
        return m_waiting_tab_scripts;
    return m_tab_scripts;
}

std::string EngineBridge::page_renderer() const
{
    std::lock_guard lock(m_scripts_mutex);
    return m_renderer;
}

void EngineBridge::learn_renderer(std::string_view gl)
{
    std::lock_guard lock(m_scripts_mutex);
    if (!page_scripts::renderer_worth_keeping(gl)) {
        // The answer "err" gives the task back, so the next renderer_probe or tab_scripts call can
        // hand it out again. Other refused answers leave the flag as it is.
        if (gl == "err" && m_renderer.empty())
            m_prober_made = false;
        return;
    }
    if (m_renderer.empty())
        m_renderer = std::string(gl);
}

void EngineBridge::navigation(std::string const& label, shell::NavEvent const& event)
{
    if (!m_forwarding)
        return;
    m_events.navigation(m_app, label, event);
}

void EngineBridge::media_permission(std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision)
{
    // The request carries a callback waiting for an answer, so with forwarding off it goes to the
    // base class instead of being dropped.
    if (!m_forwarding)
        return shell::EngineDelegate::media_permission(label, origin, kind, std::move(decision));
    // Answered at most once, however many copies of the answer the handlers keep.
    auto held = std::make_shared<shell::MediaDecision>(std::move(decision));
    // The copies share one held decision. It is emptied before being called, so a second answer,
    // even one given from inside the call, finds nothing to run.
    auto answer = [held](bool allow) {
        if (*held)
            std::exchange(*held, nullptr)(allow);
    };
    m_events.media_permission(m_app, label, origin, kind, shell::MediaDecision(answer));
}

void EngineBridge::capture_changed(std::string const& label, shell::CaptureState const& state)
{
    if (!m_forwarding)
        return;
    media::on_capture_changed(m_app, label, state);
}

void EngineBridge::process_terminated(std::string const& label)
{
    if (!m_forwarding)
        return;
    m_events.process_terminated(m_app, label);
}

void EngineBridge::did_close(std::string const& label)
{
    if (!m_forwarding)
        return;
    m_events.did_close(m_app, label);
}

void EngineBridge::save_data(std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name,
    std::string const& mime_type, std::string const& url)
{
    if (!m_forwarding)
        return;
    m_events.save_data(m_app, label, std::move(data), suggested_name, mime_type, url);
}

void EngineBridge::log(std::string const& line)
{
    if (!m_forwarding)
        return;
    m_events.log(m_app, line);
}

void EngineBridge::page_message(shell::PageMessage const& message)
{
    if (!m_forwarding)
        return;
    // Messages from a view with no tab record end here, since the workspace and tab ids come from
    // the record, not from the message.
    auto tab = tab_of_webview(m_app, message.label);
    if (!tab)
        return;
    on_page_message(m_app, tab->workspace_id, tab->tab_id, message.body, message.popup, message.main_frame ? Frame::Main : Frame::Sub,
        message.frame_origin);
}

void EngineBridge::title_changed(std::string const& label, std::string const& title)
{
    if (!m_forwarding)
        return;
    // Runs before the tab lookup, so popups get their title without a tab record.
    on_popup_title(m_app, label, title);
    auto tab = tab_of_webview(m_app, label);
    auto url = m_app.shell().webview_url(label);
    if (tab && url && !url->empty() && !title.empty())
        on_title(m_app, tab->workspace_id, tab->tab_id, *url, title);
}

std::optional<std::string> EngineBridge::pdf_script_target(std::string const&, std::string const& script)
{
    if (!m_forwarding)
        return std::nullopt;
    return pdf_navigation_target(script, true);
}

std::optional<std::string> EngineBridge::error_page(std::string const& label, shell::LoadFailure const& failure)
{
    if (!m_forwarding)
        return std::nullopt;
    auto page = navigation::error_page(failure);
    // Marked before the page is returned, so the label is already pending when the error page's
    // own start arrives. Without a page there is no such start to wait for, and no mark.
    if (page) {
        auto& pages = m_app.state<web::Web>().program_pages();
        std::lock_guard lock(pages.error_mutex);
        pages.error_pending.insert(label);
    }
    return page;
}

void EngineBridge::download_requested(shell::DownloadStart const& start, shell::DownloadAnswer answer)
{
    if (!m_forwarding)
        return shell::EngineDelegate::download_requested(start, std::move(answer));
    on_download_requested(m_app, start, std::move(answer));
}

void EngineBridge::download_ended(shell::DownloadEnd const& end)
{
    if (!m_forwarding)
        return;
    on_download_ended(m_app, end);
}

std::optional<shell::PopupSpec> EngineBridge::new_window_request(shell::NewWindowRequest const& request)
{
    if (!m_forwarding)
        return std::nullopt;
    return on_new_window(m_app, request);
}

void inspector_starts_detached() { }

void register_tab_webview(App& app, std::string const& label, std::string const& tab_id, std::string const& workspace_id)
{
    auto& registry = app.state<web::Web>().tab_views();
    std::lock_guard lock(registry.mutex);
    // Replaces an earlier record of the same label, which keeps labels unique in the list and lets
    // tab_of_webview stop at the first match.
    std::erase_if(registry.records, [&](TabOfView const& record) { return record.label == label; });
    registry.records.push_back(TabOfView { tab_id, workspace_id, label });
}

void register_chrome(App&, std::string const&)
{
    // Chrome views are known to the shell by label already and never enter the tab registry.
}

std::optional<TabOfView> tab_of_webview(App& app, std::string_view label)
{
    auto& registry = app.state<web::Web>().tab_views();
    std::lock_guard lock(registry.mutex);
    // Each lookup first sweeps out records whose view the shell no longer has. The answer is a
    // copy, so it stays usable after the lock is released.
    std::erase_if(registry.records, [&](TabOfView const& record) { return !app.shell().has_webview(record.label); });
    for (auto const& record : registry.records) {
        if (record.label == label)
            return record;
    }
    return std::nullopt;
}

bool error_page_pending(App& app, std::string_view label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.error_mutex);
    return pages.error_pending.contains(label);
}

bool showing_error_page(App& app, std::string_view label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.error_mutex);
    // True from the error page's start until the next start; on_title reads it to keep failure
    // titles out of history.
    return pages.error_showing.contains(label);
}

void expect_crash_page(App& app, std::string const& label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.crash_mutex);
    pages.crash_expected.insert(label);
}

void set_showing_crash_page(App& app, std::string const& label, bool showing)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.crash_mutex);
    if (showing)
        pages.crash_showing.insert(label);
    else
        pages.crash_showing.erase(label);
}

bool showing_crash_page(App& app, std::string_view label)
{
    auto& pages = app.state<web::Web>().program_pages();
    std::lock_guard lock(pages.crash_mutex);
    return pages.crash_showing.contains(label);
}

void focus_page(App& app, std::string const& label, std::string_view reason)
{
    auto& shell = app.shell();
    if (!shell.has_webview(label) || !shell.webview_window(label))
        return;
    bool focused = shell.focus_webview(label).has_value();
    // Read after the attempt, so the log shows who really holds the focus even when the call
    // failed.
    auto responder = shell.focused_webview_label().value_or("none");
    debug::logf("focus ({}) {}: makeFirstResponder={} first responder now={}", reason, label, focused, responder);
}

// Fails only when the view closed meanwhile.
void set_page_zoom(App& app, std::string const& label, double factor) { (void)app.shell().set_zoom(label, factor); }

// Fails only when the view closed meanwhile.
void stop_loading(App& app, std::string const& label) { (void)app.shell().stop_loading(label); }

// Fails only when the view closed meanwhile.
void set_page_muted(App& app, std::string const& label, bool muted) { (void)app.shell().set_muted(label, muted); }

void toggle_inspector(App& app, std::string const& label, std::string_view tab_id)
{
    auto& shell = app.shell();
    if (!shell.has_webview(label))
        return;
    // The shell is asked each time rather than a flag kept here, so an inspector closed by other
    // means is still read rightly.
    bool open = shell.is_inspector_open(label);
    debug::logf("INSPECT {}: {}", tab_id, open ? "close" : "open (detached)");
    (void)shell.set_inspector_open(label, !open); // fails only when the view closed meanwhile
}

void clear_site_data(App& app, std::string const& label, std::string const& host)
{
    if (!app.shell().has_webview(label))
        return;
    // The host is captured by value because the callback may run after this function has returned.
    // A failed clearing logs nothing.
    app.shell().clear_site_data(label, host, [host](shell::Expected<std::size_t> removed) {
        if (removed)
            debug::logf("clear_site_data host={}: {} record(s)", host, *removed);
    });
}

} // namespace tovelin::web
