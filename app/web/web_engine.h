#pragma once

#include "core/app.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The application's side of the web engine: the engine delegate, the registry of tab views and the
// small operations on a labelled view. Views are named by label; the engine glue reports labels.
namespace tovelin::web {

class EngineEvents;

// The delegate this App attaches to its shell (`web::Web::connect_engine`): each engine event goes
// to the Web's `EngineEvents`, page messages and titles to the bridge, new windows to the popups.
class EngineBridge final : public shell::EngineDelegate {
public:
    EngineBridge(App& app, EngineEvents& events);

    // The App is going away (the shell may live on): every later event gets the delegate's
    // default answer (dropped, denied, cancelled, refused) and reaches nothing of the App.
    void stop_forwarding() { m_forwarding = false; }

    void navigation(std::string const& label, shell::NavEvent const& event) override;
    void media_permission(std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision) override;
    void capture_changed(std::string const& label, shell::CaptureState const& state) override;
    void process_terminated(std::string const& label) override;
    void did_close(std::string const& label) override;
    void save_data(std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name, std::string const& mime_type,
        std::string const& url) override;
    void log(std::string const& line) override;
    void page_message(shell::PageMessage const& message) override;
    void title_changed(std::string const& label, std::string const& title) override;
    [[nodiscard]] std::optional<std::string> pdf_script_target(std::string const& label, std::string const& script) override;
    [[nodiscard]] std::optional<std::string> error_page(std::string const& label, shell::LoadFailure const& failure) override;
    void download_requested(shell::DownloadStart const& start, shell::DownloadAnswer answer) override;
    void download_ended(shell::DownloadEnd const& end) override;
    [[nodiscard]] std::optional<shell::PopupSpec> new_window_request(shell::NewWindowRequest const& request) override;
    // The first tab view made (and the first after a failed probe) probes WebGL for the display
    // report, unless the shell's own page probes (renderer_probe); the others wait for the name
    // it reports (page_renderer).
    [[nodiscard]] std::vector<shell::PageScript> tab_scripts() const override;
    [[nodiscard]] std::string page_renderer() const override;
    // While no name is known and no tab view probes, the shell's own page probes instead: the
    // tab views made meanwhile wait for its name, and its web process does not stay for a
    // tab's whole life with the graphics stack WebGL started in it.
    [[nodiscard]] std::optional<std::string> renderer_probe() override;
    void renderer_probed(std::string const& gl) override { learn_renderer(gl); }
    // The renderer field of a tab's display report: the first one worth keeping becomes the
    // page renderer; a failed probe lets the next tab view probe.
    void learn_renderer(std::string_view gl);
    [[nodiscard]] std::span<shell::PageScript const> popup_scripts() const override { return m_popup_scripts; }

private:
    App& m_app;
    EngineEvents& m_events;
    std::atomic<bool> m_forwarding { true };
    mutable std::mutex m_scripts_mutex;
    mutable bool m_prober_made { false };
    std::string m_renderer;
    std::vector<shell::PageScript> m_tab_scripts;
    std::vector<shell::PageScript> m_waiting_tab_scripts;
    std::vector<shell::PageScript> m_popup_scripts;
    std::string m_renderer_probe;
};

// The engine's own handling of a view's navigation event: the crash and error page bookkeeping,
// a committed document's readiness, then the window layer (`web::WindowEvents`), popups and print
// windows. Main thread.
void on_navigation(App&, std::string const& label, shell::NavEvent const& event);

// Nothing to do on Linux: the shell always opens the inspector in a window of its own.
void inspector_starts_detached();

struct TabOfView {
    std::string tab_id;
    std::string workspace_id;
    std::string label;
    bool operator==(TabOfView const&) const = default;
};

// Registers a tab view, replacing any record with the same label. Any thread.
void register_tab_webview(App&, std::string const& label, std::string const& tab_id, std::string const& workspace_id);
// Window chrome (toolbar, rail) is known by label only and never a tab.
void register_chrome(App&, std::string const& label);
// The tab behind a view label, or none (not a tab, or its view is gone: the record is pruned).
[[nodiscard]] std::optional<TabOfView> tab_of_webview(App&, std::string_view label);

// Marks whether the view shows the program's own crash page; only then may the page ask to
// reload or repair (the crash page's buttons). Cleared by every navigation start.
void set_showing_crash_page(App&, std::string const& label, bool showing);
// The view is about to load the crash page: its next navigation start marks it as showing it.
void expect_crash_page(App&, std::string const& label);
[[nodiscard]] bool showing_crash_page(App&, std::string_view label);

// A failed load is being replaced by the program's error page: true from the failure until the
// view's next navigation start, which is the error page's own.
[[nodiscard]] bool error_page_pending(App&, std::string_view label);
// The view shows the program's error page (from its start to the next navigation start). Such a
// page is no visit: history neither records it nor takes its title.
[[nodiscard]] bool showing_error_page(App&, std::string_view label);

// Operations on a labelled view; each does nothing when no view has the label.
void focus_page(App&, std::string const& label, std::string_view reason);
void set_page_zoom(App&, std::string const& label, double factor);
void stop_loading(App&, std::string const& label);
void set_page_muted(App&, std::string const& label, bool muted);
void toggle_inspector(App&, std::string const& label, std::string_view tab_id);
void clear_site_data(App&, std::string const& label, std::string const& host);

} // namespace tovelin::web
