#include "web/web_engine.h"

#include "core/debug_log.h"
#include "core/menu.h"
#include "web/page_scripts.h"
#include "web/web_bridge.h"
#include "web/web_crash.h"
#include "web/downloads_flow.h"
#include "web/web_downloads.h"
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

namespace tovelin::webkit {

namespace {

struct Registry {
    std::mutex mutex; // guards records
    std::vector<TabOfView> records;
};

Registry& REG(App& app) { return app.states().ensure<Registry>(); }

struct CrashPages {
    std::mutex mutex; // guards labels and expected
    std::set<std::string, std::less<>> labels;
    std::set<std::string, std::less<>> expected; // the crash page is on its way into these views
};

CrashPages& CRASH_PAGES(App& app) { return app.states().ensure<CrashPages>(); }

// Whether the navigation starting in the view is the crash page we asked for (then forgotten).
bool take_expected_crash_page(App& app, std::string const& label)
{
    auto& pages = CRASH_PAGES(app);
    std::lock_guard lock(pages.mutex);
    return pages.expected.erase(label) > 0;
}

// The same bookkeeping for the error page that replaces a failed load.
struct ErrorPages {
    std::mutex mutex; // guards pending and showing
    std::set<std::string, std::less<>> pending;
    std::set<std::string, std::less<>> showing;
};

ErrorPages& ERROR_PAGES(App& app) { return app.states().ensure<ErrorPages>(); }

void note_error_page_start(App& app, std::string const& label)
{
    auto& pages = ERROR_PAGES(app);
    std::lock_guard lock(pages.mutex);
    if (pages.pending.erase(label) > 0)
        pages.showing.insert(label);
    else
        pages.showing.erase(label);
}

struct NavigationObservers {
    std::mutex mutex; // guards list
    std::vector<std::function<void(App&, std::string const&, shell::NavEvent const&)>> list;
};

NavigationObservers& OBSERVERS(App& app) { return app.states().ensure<NavigationObservers>(); }

// Hook targets. The modules that act on these events (the navigation-stall watch, crash recovery,
// the camera and microphone prompt, downloads) decide what happens to tabs; until they exist
// each event is noted once.
void on_navigation(App& app, std::string const& label, tovelin_hooks::NavEvent const& event)
{
    if (event.kind == tovelin_hooks::NavEventKind::Started) {
        set_showing_crash_page(app, label, take_expected_crash_page(app, label));
        note_error_page_start(app, label);
    }
    if (event.kind == tovelin_hooks::NavEventKind::Committed) {
        if (auto tab = tab_of_webview(app, label))
            workspaces::on_document_committed(app, tab->tab_id);
    }
    std::vector<std::function<void(App&, std::string const&, shell::NavEvent const&)>> observers;
    {
        auto& all = OBSERVERS(app);
        std::lock_guard lock(all.mutex);
        observers = all.list;
    }
    for (auto const& observer : observers)
        observer(app, label, event);
    on_popup_navigation(app, label, event);
    on_print_window_navigation(app, label, event);
}

shell::EngineHooks shell_hooks(App& app)
{
    App* handle = &app;
    shell::EngineHooks hooks;
    hooks.navigation = [handle](std::string const& label, shell::NavEvent const& event) { tovelin_hooks::navigation(*handle, label, event); };
    hooks.media_permission = [handle](std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision) {
        auto held = std::make_shared<shell::MediaDecision>(std::move(decision));
        auto answer = [held](bool allow) {
            if (*held)
                std::exchange(*held, nullptr)(allow);
        };
        if (!tovelin_hooks::media_permission(*handle, label, origin, kind, shell::MediaDecision(answer)))
            answer(false); // no hook: deny
    };
    hooks.capture_changed = [handle](std::string const& label, shell::CaptureState const& state) { media::on_capture_changed(*handle, label, state); };
    hooks.process_terminated = [handle](std::string const& label) { tovelin_hooks::process_terminated(*handle, label); };
    hooks.did_close = [handle](std::string const& label) { tovelin_hooks::did_close(*handle, label); };
    hooks.save_data = [handle](std::string const& label, std::vector<std::uint8_t> data, std::string const& name, std::string const& mime,
                          std::string const& url) { tovelin_hooks::save_data(*handle, label, std::move(data), name, mime, url); };
    hooks.log = [handle](std::string const& line) { tovelin_hooks::log(*handle, line); };
    hooks.page_message = [handle](shell::PageMessage const& message) {
        auto tab = tab_of_webview(*handle, message.label);
        if (!tab)
            return;
        workspaces::on_page_message(*handle, tab->workspace_id, tab->tab_id, message.body, message.popup,
            message.main_frame ? workspaces::Frame::Main : workspaces::Frame::Sub);
    };
    hooks.title_changed = [handle](std::string const& label, std::string const& title) {
        on_popup_title(*handle, label, title);
        auto tab = tab_of_webview(*handle, label);
        auto url = handle->shell().webview_url(label);
        if (tab && url && !url->empty() && !title.empty())
            workspaces::on_title(*handle, tab->workspace_id, tab->tab_id, *url, title);
    };
    hooks.pdf_script_target = [](std::string const&, std::string const& script) { return tovelin_hooks::pdf_navigation_target(script, true); };
    hooks.error_page = [handle](std::string const& label, shell::LoadFailure const& failure) {
        auto page = navigation::error_page(failure);
        if (page) {
            auto& pages = ERROR_PAGES(*handle);
            std::lock_guard lock(pages.mutex);
            pages.pending.insert(label);
        }
        return page;
    };
    hooks.download_requested = [handle](shell::DownloadStart const& start, shell::DownloadAnswer answer) {
        on_download_requested(*handle, start, std::move(answer));
    };
    hooks.download_ended = [handle](shell::DownloadEnd const& end) { on_download_ended(*handle, end); };
    hooks.new_window_request = [handle](shell::NewWindowRequest const& request) { return on_new_window(*handle, request); };
    hooks.tab_scripts = page_scripts::tab_scripts();
    hooks.popup_scripts = page_scripts::popup_print_scripts();
    return hooks;
}

} // namespace

void install_hooks(App& app)
{
    App* handle = &app;
    tovelin_hooks::set_media_permission_hook(
        app, [handle](std::string const& label, std::string const& origin, std::string const& kind, tovelin_hooks::MediaDecision decision) {
            permissions::on_media_request(*handle, label, origin, kind, std::move(decision));
        });
    tovelin_hooks::set_process_terminated_hook(app, [handle](std::string const& label) { on_process_terminated(*handle, label); });
    tovelin_hooks::set_did_close_hook(app, [handle](std::string const& label) { on_did_close(*handle, label); });
    tovelin_hooks::set_save_data_hook(app, [handle](std::string const& label, std::vector<std::uint8_t> data, std::string const& name,
                                          std::string const& mime, std::string const& url) { on_save_data(*handle, label, data, name, mime, url); });
    tovelin_hooks::set_log_hook(app, [](std::string const& line) { debug::log("lumo: " + line); });
    tovelin_hooks::set_navigation_hook(
        app, [handle](std::string const& label, tovelin_hooks::NavEvent event) { on_navigation(*handle, label, event); });
    debug::log("engine(linux): lumo hooks installed");
    app.shell().set_engine_hooks(shell_hooks(app));
    menu::set_hooks(app, [handle](menu::Hooks& hooks) { hooks.download_current = [handle](std::string const& label) { download_current(*handle, label); }; });
}

void add_navigation_observer(App& app, std::function<void(App&, std::string const& label, shell::NavEvent const&)> observer)
{
    auto& all = OBSERVERS(app);
    std::lock_guard lock(all.mutex);
    all.list.push_back(std::move(observer));
}

void inspector_starts_detached() { }

void register_tab_webview(App& app, std::string const& label, std::string const& tab_id, std::string const& workspace_id)
{
    auto& registry = REG(app);
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.records, [&](TabOfView const& record) { return record.label == label; });
    registry.records.push_back(TabOfView { tab_id, workspace_id, label });
}

void register_chrome(App&, std::string const&)
{
    // Chrome views are known to the shell by label already and never enter the tab registry.
}

std::optional<TabOfView> tab_of_webview(App& app, std::string_view label)
{
    auto& registry = REG(app);
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.records, [&](TabOfView const& record) { return !app.shell().has_webview(record.label); });
    for (auto const& record : registry.records) {
        if (record.label == label)
            return record;
    }
    return std::nullopt;
}

bool error_page_pending(App& app, std::string_view label)
{
    auto& pages = ERROR_PAGES(app);
    std::lock_guard lock(pages.mutex);
    return pages.pending.contains(label);
}

bool showing_error_page(App& app, std::string_view label)
{
    auto& pages = ERROR_PAGES(app);
    std::lock_guard lock(pages.mutex);
    return pages.showing.contains(label);
}

void expect_crash_page(App& app, std::string const& label)
{
    auto& pages = CRASH_PAGES(app);
    std::lock_guard lock(pages.mutex);
    pages.expected.insert(label);
}

void set_showing_crash_page(App& app, std::string const& label, bool showing)
{
    auto& pages = CRASH_PAGES(app);
    std::lock_guard lock(pages.mutex);
    if (showing)
        pages.labels.insert(label);
    else
        pages.labels.erase(label);
}

bool showing_crash_page(App& app, std::string_view label)
{
    auto& pages = CRASH_PAGES(app);
    std::lock_guard lock(pages.mutex);
    return pages.labels.contains(label);
}

void focus_page(App& app, std::string const& label, std::string_view reason)
{
    auto& shell = app.shell();
    if (!shell.has_webview(label) || !shell.webview_window(label))
        return;
    bool focused = shell.focus_webview(label).has_value();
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
    bool open = shell.is_inspector_open(label);
    debug::logf("INSPECT {}: {}", tab_id, open ? "close" : "open (detached)");
    (void)shell.set_inspector_open(label, !open); // fails only when the view closed meanwhile
}

void clear_site_data(App& app, std::string const& label, std::string const& host)
{
    if (!app.shell().has_webview(label))
        return;
    app.shell().clear_site_data(label, host, [host](shell::Expected<std::size_t> removed) {
        if (removed)
            debug::logf("clear_site_data host={}: {} record(s)", host, *removed);
    });
}

} // namespace tovelin::webkit
