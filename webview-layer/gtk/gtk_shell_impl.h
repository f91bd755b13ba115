#pragma once

#include "gtk_shell.h"
#include "gobject_ptr.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Returns the error of an Expected from the enclosing function, else yields its value.
#define TV_SHELL_TRY(expr)                                   \
    __extension__({                                          \
        auto tv_shell_result_ = (expr);                      \
        if (!tv_shell_result_)                               \
            return std::unexpected(tv_shell_result_.error()); \
        std::move(*tv_shell_result_);                        \
    })

namespace tovelin::gtk {

class GtkShell;
struct ChooserRun; // a file chooser on screen, answered once

// Shows an application view's alert, confirm or prompt as our own dialog, titled by
// page_dialog_title (the engine's own dialog names the page's full address).
gboolean app_page_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer);

// A popup window the engine asked for; it lives as long as the popup's view.
struct PopupRecord {
    GtkShell* shell; // none once the shell is torn down
    std::string opener; // label of the opener tab view (for a popup's popup: the tab behind it)
    GtkWindow* window { nullptr };
    std::string url; // the address the page asked for
    std::string label; // given by the application; empty until then
    std::string asked_by; // the view whose page asked: the opener tab, or the popup it opened from
    bool from_popup { false };
    GtkWindow* frame { nullptr }; // the window built for it, until that window says "destroy"
};

struct WindowRecord {
    GtkShell* shell { nullptr };
    std::string label;
    GtkWindow* window { nullptr }; // owned by GTK (the toplevel list) until destroyed
    GtkWidget* canvas { nullptr };
    shell::WindowEventHandler handler;
    bool destroyed { false };
    bool menu_bar { true }; // shows the application's menu bar once there is one
};

struct ViewRecord {
    GtkShell* shell { nullptr };
    std::string label;
    std::string window;
    shell::ViewKind kind { shell::ViewKind::App };
    bool own_process { false }; // an App view in a web process of its own
    shell::ViewBackground background { shell::ViewBackground::Theme };
    std::string token; // the bridge secret of an application view
    WebKitWebView* view { nullptr }; // shown by its canvas; kept alive by `hold`
    GObjectPtr<WebKitWebView> hold;   // so the record can still disconnect after its window went
    WebKitUserContentManager* content { nullptr };
    bool load_failed { false }; // the FINISHED that follows a failure is not a finished load
    bool autofill { false };    // tab views: the autofill scripts are injected
    shell::CaptureState capture; // tab views: the engine's capture state last reported
    unsigned keys_given { 0 };   // application views: key presses given to the document shown
    // Application views: whether the document shown has loaded, and the text typed before it had
    // ("\b" for Backspace, "\n" for Enter), handed to it once its start-up script took them
    // (see count_keys_for_page).
    bool page_loaded { false };
    bool handing { false }; // a hand-over of keys_held is on its way to the page
    unsigned document { 0 }; // counts the documents committed, so a late answer of an old one is known
    std::string keys_held;
    // The latest key presses counted, held so that a press the engine hands back to the widgets
    // (one the page did not handle) is known again and not counted twice.
    std::deque<std::unique_ptr<GdkEvent, decltype(&gdk_event_unref)>> keys_counted;
};

// Page kinds for our web-process extension (tab views "tab", popups "popup"; nullptr forgets),
// by the view's page id, in every web process of the view's context. A context is first made to
// load the extension with watch_page_kinds, before any of its web processes starts.
void watch_page_kinds(WebKitWebContext* context, std::function<void(std::string const&)> const& log);
void announce_page(WebKitWebView* view, char const* kind);
// Hands every web process of the context the WebGL renderer's name (when it is new and not empty).
void share_renderer(WebKitWebContext* context, std::string const& name);


struct MenuAction {
    std::string id;
    GObjectPtr<GSimpleAction> action;
    std::string action_name; // "app.<name>"
    std::optional<std::string> accelerator;
    GObjectPtr<GtkShortcut> shortcut; // in m_shortcuts; its trigger follows `accelerator`
    std::vector<std::string> more_accelerators; // fixed when built; each has a shortcut in m_shortcuts
};

class GtkShell final : public shell::Shell, public shell::Driven {
public:
    GtkShell(GtkApplication* app, RunOptions options, std::vector<std::string> arguments);
    ~GtkShell() override;

    // Lifecycle, used by run().
    void on_activate(shell::SetupStep const& setup);
    // The loop has ended: posts to the main thread are refused from now on.
    void end_loop() { m_loop_alive = false; }
    void tear_down();
    [[nodiscard]] int exit_status() const { return m_exit_status.load(); }
    [[nodiscard]] bool exit_requested() const { return m_exit_requested.load(); }
    void log(std::string const& line) const;
    // A step of the start-up and page-load trace: "trace: <phase> (monotonic <ms>)", on the
    // system-wide clock, so that a program that started this one can line it up with its own.
    void trace(std::string_view phase) const;
    // The spare page process: started a moment after a tab has loaded or a screen has closed, while
    // there is none and no screen is open; dropped when its process ends or the shell goes.
    void schedule_spare_page();
    [[nodiscard]] bool screen_open() const; // an application view of a process of its own
    void start_spare_page();
    void drop_spare_page();

    // Windows.
    shell::Expected<void> create_window(shell::WindowSpec const&) override;
    [[nodiscard]] bool has_window(std::string_view label) const override;
    [[nodiscard]] std::vector<std::string> window_labels() const override;
    shell::Expected<void> close_window(std::string_view label) override;
    shell::Expected<void> destroy_window(std::string_view label) override;
    shell::Expected<void> show_window(std::string_view label) override;
    shell::Expected<void> hide_window(std::string_view label) override;
    shell::Expected<void> unminimize_window(std::string_view label) override;
    shell::Expected<void> unmaximize_window(std::string_view label) override;
    shell::Expected<void> set_window_position(std::string_view label, int x, int y) override;
    shell::Expected<void> focus_window(std::string_view label) override;
    shell::Expected<void> set_window_title(std::string_view label, std::string_view title) override;
    shell::Expected<void> set_window_bounds(std::string_view label, shell::Rect bounds) override;
    [[nodiscard]] shell::Expected<shell::Rect> window_bounds(std::string_view label) const override;
    [[nodiscard]] int window_content_top(std::string_view label) const override;
    [[nodiscard]] bool is_window_focused(std::string_view label) const override;
    [[nodiscard]] bool is_window_visible(std::string_view label) const override;
    [[nodiscard]] bool is_window_maximized(std::string_view label) const override;
    shell::Expected<void> set_window_fullscreen(std::string_view label, bool fullscreen) override;
    [[nodiscard]] shell::Expected<bool> is_window_fullscreen(std::string_view label) const override;
    shell::Expected<void> set_window_dark(std::string_view label, bool dark) override;
    [[nodiscard]] std::uintptr_t native_handle(std::string_view label) const override;
    void set_window_event_handler(std::string_view label, shell::WindowEventHandler) override;

    // Web views.
    shell::Expected<void> create_webview(shell::WebViewSpec const&) override;
    [[nodiscard]] bool has_webview(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_window(std::string_view label) const override;
    shell::Expected<void> close_webview(std::string_view label) override;
    shell::Expected<void> set_webview_bounds(std::string_view label, shell::Rect bounds) override;
    [[nodiscard]] shell::Expected<shell::Rect> webview_bounds(std::string_view label) const override;
    shell::Expected<void> set_webview_visible(std::string_view label, bool visible) override;
    shell::Expected<void> raise_webview(std::string_view label) override;
    shell::Expected<void> reparent_webview(std::string_view label, std::string_view window) override;
    shell::Expected<void> focus_webview(std::string_view label) override;
    shell::Expected<void> navigate(std::string_view label, std::string_view url) override;
    shell::Expected<void> reload(std::string_view label) override;
    shell::Expected<void> stop_loading(std::string_view label) override;
    shell::Expected<void> go_back(std::string_view label) override;
    shell::Expected<void> go_forward(std::string_view label) override;
    [[nodiscard]] bool can_go_back(std::string_view label) const override;
    [[nodiscard]] bool can_go_forward(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_url(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_title(std::string_view label) const override;
    shell::Expected<void> set_zoom(std::string_view label, double factor) override;
    shell::Expected<void> evaluate_script(std::string_view label, std::string_view script) override;
    shell::Expected<void> load_html(std::string_view label, std::string_view html) override;
    [[nodiscard]] bool attach_engine(std::shared_ptr<shell::EngineDelegate>) override;
    shell::Expected<void> set_muted(std::string_view label, bool muted) override;
    shell::Expected<void> stop_capture(std::string_view label) override;
    [[nodiscard]] bool is_inspector_open(std::string_view label) const override;
    shell::Expected<void> set_inspector_open(std::string_view label, bool open) override;
    [[nodiscard]] std::optional<std::string> focused_webview_label() const override;
    shell::Expected<void> evaluate_script_isolated(std::string_view label, std::string_view script) override;
    shell::Expected<void> print_webview(std::string_view label) override;

    // Web-engine integration of tab views (gtk_engine.cpp).
    [[nodiscard]] shell::EngineDelegate* engine() const { return m_engine.get(); }
    void attach_engine(ViewRecord& view);
    // The WebGL renderer's name learnt in a hidden view of `context` that runs `script` (the
    // delegate's renderer_probe) and ends its process once answered (gtk_renderer_probe.cpp).
    void probe_renderer(WebKitWebContext* context, std::string script);
    // Picks GTK's renderer for the windows before the first is realised, and logs which one the
    // first realised window got and why (gtk_renderer_choice.cpp).
    void choose_window_renderer();
    void renderer_in_use(GtkWidget* window);
    // Only the navigation reports of attach_engine, for an application view that asked for them.
    void attach_navigation(ViewRecord& view);
    [[nodiscard]] bool reroute_pdf_script(ViewRecord& view, std::string_view script);
    [[nodiscard]] ViewRecord* view_of(WebKitWebView* view) const;
    // The tab view of `beside`'s data store that shows `address` (for "view-source:"), if any.
    [[nodiscard]] WebKitWebView* tab_showing(WebKitWebView* beside, std::string_view address) const;
    void watch_downloads(WebKitNetworkSession* session);

    // Web data stores (gtk_datastore.cpp).
    void read_cookies(std::string_view view_label, std::function<void(shell::Expected<std::vector<shell::Cookie>>)> done) override;
    shell::Expected<std::size_t> add_session_cookies(std::filesystem::path const& data_folder, std::vector<shell::Cookie> const& cookies) override;
    void clear_site_data(std::string_view view_label, std::string_view host, std::function<void(shell::Expected<std::size_t>)> done) override;
    void remove_data_store(std::filesystem::path const& data_folder, std::function<void(shell::Expected<void>)> done) override;
    [[nodiscard]] std::vector<shell::Monitor> monitors() const override;
    [[nodiscard]] std::optional<std::size_t> window_monitor(std::string_view label) const override;

    // Events and IPC.
    void emit(std::string_view event, std::string_view payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
    shell::ListenerId listen(std::string_view event, shell::EventListener) override;
    void unlisten(shell::ListenerId) override;
    void set_command_handler(shell::CommandHandler) override;

    // Threads.
    bool post_to_main(std::function<void()>) override;
    [[nodiscard]] bool is_main_thread() const override;

    // Dialogs and desktop services.
    int alert_modal(shell::AlertSpec const&) override;
    void choose_files(shell::FileChooserSpec const&, std::function<void(std::vector<std::filesystem::path>)> done) override;
    // Answers every file chooser still on screen as cancelled, so nobody waits for a dialog that
    // can no longer be answered once the loop has ended.
    void cancel_open_choosers();
    void forget_chooser(ChooserRun* run) { m_open_choosers.erase(run); }
    void notify(std::string_view title, std::string_view body) override;
    shell::Expected<void> open_uri(std::string_view uri) override;
    shell::Expected<void> reveal_file(std::filesystem::path const& path) override;
    shell::Expected<void> download_uri(std::string_view label, std::string_view url) override;
    shell::Expected<void> set_clipboard_text(std::string_view text) override;

    // Menu bar.
    shell::Expected<void> set_menu(std::vector<shell::MenuItem> const& menus, std::function<void(std::string const& id)> on_activate) override;
    void set_menu_item_enabled(std::string_view id, bool enabled) override;
    void set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator) override;

    // Lifecycle.
    void exit(int status) override;
    void restart() override;

    // Driving (gtk_drive.cpp).
    void set_driven_observer(std::function<void(shell::DrivenEvent const&)> observer) override;
    void driven_invoke(std::string_view from, std::string_view command, std::string_view args_json,
        std::function<void(bool ok, std::string json_or_error)> respond) override;
    shell::CloseDecision driven_close_request(std::string_view label) override;
    void driven_page_emit(std::string_view from, std::string_view event, std::string_view payload_json) override;

    // Called from GTK signal trampolines.
    shell::CloseDecision fire_window_event(WindowRecord& window, shell::WindowEventKind kind, shell::Rect bounds = {});
    void forget_window(WindowRecord& window);
    void window_resized(std::string const& label, int width, int height);
    // False once this shell is torn down; work queued on the main context checks it first.
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> alive_token() const { return m_posts_alive; }
    void handle_bridge_message(ViewRecord& view, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_view_loaded(ViewRecord& view);
    void activate_menu_item(std::string const& id);

    // Popup windows the application accepted, by their label (main thread): their window and
    // view, or none once the window is gone. Each shell keeps its own.
    [[nodiscard]] GtkWindow* popup_window(std::string_view label) const;
    [[nodiscard]] WebKitWebView* popup_view(std::string_view label) const;
    // Whether a popup window opened from the tab view `opener` is still open (it shares its web
    // process).
    [[nodiscard]] bool has_open_popup_of(std::string_view opener) const;
    void name_popup(std::string const& label, PopupRecord* popup) { m_popups[label] = popup; }
    // Only while the label still names this popup (a newer one may have the label now).
    void forget_popup(std::string_view label, PopupRecord const* popup)
    {
        if (auto found = m_popups.find(label); found != m_popups.end() && found->second == popup)
            m_popups.erase(found);
    }

private:
    WindowRecord* find_window(std::string_view label) const;
    ViewRecord* find_view(std::string_view label) const;
    shell::Expected<WindowRecord*> require_window(std::string_view label) const;
    shell::Expected<ViewRecord*> require_view(std::string_view label) const;
    shell::Expected<void> create_view(shell::WebViewSpec const& spec, bool fill);
    WebKitNetworkSession* session_for(shell::WebViewSpec const& spec);
    void setup_web_context();
    void deliver_event(ViewRecord& view, std::string const& script);
    void call_native_listeners(std::string_view event, std::string const& payload, std::string const& source);
    void emit_from(std::string_view source, std::string_view event, std::string_view payload_json);
    void serve_invoke(ViewRecord& view, std::string command, std::string args, std::function<void(bool, std::string)> respond);
    void forget_view(ViewRecord& view);
    static void set_view_background(ViewRecord& view, bool dark);
    void install_window_shortcuts(GtkWindow* window);
    void run_smoke_probe(ViewRecord& view);

    GtkApplication* m_app;
    RunOptions m_options;
    std::vector<std::string> m_arguments;
    std::string m_program_path;
    std::vector<GMainLoop*> m_modal_loops; // nested loops of open alerts, innermost last
    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_alive { true };
    // Shared with every posted task: a task still queued when this shell is torn down finds it
    // false and does not run (the default main context outlives the shell).
    std::shared_ptr<std::atomic<bool>> m_posts_alive { std::make_shared<std::atomic<bool>>(true) };
    std::atomic<bool> m_exit_requested { false };
    std::atomic<int> m_exit_status { 0 };
    bool m_started { false };
    bool m_quit_sent { false };
    bool m_ipc_ready { false };
    bool m_smoke { false };
    bool m_smoke_probed { false };
    std::string m_renderer_reason; // until the first window is realised
    bool m_renderer_env_set { false };
    std::vector<std::function<void()>> m_held_until_setup;
    std::set<ChooserRun*> m_open_choosers; // owned until answered

    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> m_views;
    std::map<std::string, PopupRecord*, std::less<>> m_popups; // owned by their views
    std::map<std::string, shell::WindowEventHandler, std::less<>> m_pending_handlers;

    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_app_session;
    std::map<std::string, GObjectPtr<WebKitNetworkSession>> m_folder_sessions;
    // The page process started ahead (RunOptions::spare_page_process): a view on an empty page, in
    // no window, with the content manager a screen's scripts are added to.
    GObjectPtr<WebKitWebView> m_spare_view;
    GObjectPtr<WebKitUserContentManager> m_spare_content;
    guint m_spare_timer { 0 };
    bool m_spare_ready { false }; // its empty page has loaded
    GObjectPtr<GtkCssProvider> m_css;
    std::shared_ptr<shell::EngineDelegate> m_engine; // set once by attach_engine

    shell::CommandHandler m_command_handler;
    std::function<void(shell::DrivenEvent const&)> m_driven_observer; // main thread
    std::shared_ptr<void> m_driver;                                   // released first at tear-down

    std::mutex m_listeners_mutex;
    struct NativeListener {
        std::string event;
        std::shared_ptr<shell::EventListener> fn;
    };
    std::map<shell::ListenerId, NativeListener> m_listeners; // guarded by m_listeners_mutex
    shell::ListenerId m_next_listener { 1 };                  // guarded by m_listeners_mutex

    std::vector<MenuAction> m_menu_actions;
    std::function<void(std::string const&)> m_menu_callback;
    GObjectPtr<GMenu> m_menubar;
    GObjectPtr<GListStore> m_shortcuts; // GtkShortcut items shared by every window's capture controller
};

} // namespace tovelin::gtk
