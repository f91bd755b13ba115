#pragma once

#include "driven.h"
#include "shell.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// The in-memory shell: windows, web views, history, events, dialogs and the menu live in memory,
// every request is recorded, and a test (or `tovelin --headless`) drives what a user, a page or the
// engine would do. The main thread is the thread that created the shell (see
// adopt_current_thread_as_main); posted work runs when that thread runs the loop.
namespace tovelin::headless {

using shell::AlertSpec;
using shell::CloseDecision;
using shell::Expected;
using shell::FileChooserSpec;
using shell::MenuItem;
using shell::Rect;
using shell::ViewKind;
using shell::WebViewSpec;
using shell::WindowEvent;
using shell::WindowEventKind;
using shell::WindowSpec;

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct EmittedEvent {
    std::string name;
    std::string target; // a label for emit_to, "*" for emit
    std::string payload; // JSON text
    std::string source;  // the emitting view's label, "" for native code
};

struct ScriptRecord {
    std::string label;
    std::string script;
    std::chrono::system_clock::time_point at;
    bool isolated { false }; // asked with evaluate_script_isolated
};

struct AlertRecord {
    AlertSpec spec;
    int answer { 0 };
};

struct FileChooserRecord {
    FileChooserSpec spec;
    std::vector<std::filesystem::path> answer;
};

struct NotificationRecord {
    std::string title;
    std::string body;
};

// A window as the headless shell keeps it.
struct WindowState {
    WindowSpec spec;
    std::string title;
    Rect bounds;
    bool visible { true };
    bool focused { false };
    bool minimized { false };
    bool maximized { false };
    bool fullscreen { false };
    bool dark { false };
    std::uintptr_t handle { 0 };
    std::vector<std::string> views; // bottom to top
};

// A web view as the headless shell keeps it.
struct WebViewState {
    WebViewSpec spec;
    std::string window;
    Rect bounds;
    bool visible { true };
    bool focused { false };
    double zoom { 1.0 };
    std::optional<std::string> title;
    std::vector<std::string> history; // addresses visited, oldest first
    std::size_t history_index { 0 };
    int reloads { 0 };
    bool loading { false };
    bool muted { false };
    shell::CaptureState capture; // what the engine last reported the page captures
    int capture_stops { 0 };     // stop_capture calls
    bool inspector_open { false };
    bool showing_pdf { false };            // set by a test: the view shows a PDF document
    std::optional<std::string> error_page; // the last error page the engine delegate gave it
    std::optional<std::string> html;       // the last document given with load_html
};

class HeadlessShell final : public shell::Shell, public shell::Driven {
public:
    HeadlessShell();
    ~HeadlessShell() override;
    HeadlessShell(HeadlessShell const&) = delete;
    HeadlessShell& operator=(HeadlessShell const&) = delete;

    // shell::Shell -------------------------------------------------------------------------
    Expected<void> create_window(WindowSpec const&) override;
    [[nodiscard]] bool has_window(std::string_view label) const override;
    [[nodiscard]] std::vector<std::string> window_labels() const override;
    Expected<void> close_window(std::string_view label) override;
    Expected<void> destroy_window(std::string_view label) override;
    Expected<void> show_window(std::string_view label) override;
    Expected<void> hide_window(std::string_view label) override;
    Expected<void> unminimize_window(std::string_view label) override;
    Expected<void> unmaximize_window(std::string_view label) override;
    Expected<void> set_window_position(std::string_view label, int x, int y) override;
    Expected<void> focus_window(std::string_view label) override;
    Expected<void> set_window_title(std::string_view label, std::string_view title) override;
    Expected<void> set_window_bounds(std::string_view label, Rect bounds) override;
    [[nodiscard]] Expected<Rect> window_bounds(std::string_view label) const override;
    [[nodiscard]] bool is_window_focused(std::string_view label) const override;
    [[nodiscard]] bool is_window_visible(std::string_view label) const override;
    [[nodiscard]] bool is_window_maximized(std::string_view label) const override;
    Expected<void> set_window_fullscreen(std::string_view label, bool fullscreen) override;
    [[nodiscard]] Expected<bool> is_window_fullscreen(std::string_view label) const override;
    Expected<void> set_window_dark(std::string_view label, bool dark) override;
    [[nodiscard]] std::uintptr_t native_handle(std::string_view label) const override;
    void set_window_event_handler(std::string_view label, shell::WindowEventHandler) override;

    Expected<void> create_webview(WebViewSpec const&) override;
    [[nodiscard]] bool has_webview(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_window(std::string_view label) const override;
    Expected<void> close_webview(std::string_view label) override;
    Expected<void> set_webview_bounds(std::string_view label, Rect bounds) override;
    [[nodiscard]] Expected<Rect> webview_bounds(std::string_view label) const override;
    Expected<void> set_webview_visible(std::string_view label, bool visible) override;
    Expected<void> raise_webview(std::string_view label) override;
    Expected<void> reparent_webview(std::string_view label, std::string_view window) override;
    Expected<void> focus_webview(std::string_view label) override;
    Expected<void> navigate(std::string_view label, std::string_view url) override;
    Expected<void> reload(std::string_view label) override;
    Expected<void> stop_loading(std::string_view label) override;
    Expected<void> go_back(std::string_view label) override;
    Expected<void> go_forward(std::string_view label) override;
    [[nodiscard]] bool can_go_back(std::string_view label) const override;
    [[nodiscard]] bool can_go_forward(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_url(std::string_view label) const override;
    [[nodiscard]] std::optional<std::string> webview_title(std::string_view label) const override;
    Expected<void> set_zoom(std::string_view label, double factor) override;
    Expected<void> evaluate_script(std::string_view label, std::string_view script) override;
    Expected<void> load_html(std::string_view label, std::string_view html) override;
    [[nodiscard]] bool attach_engine(std::shared_ptr<shell::EngineDelegate>) override;
    Expected<void> set_muted(std::string_view label, bool muted) override;
    // Counts the call, then reports the page's capture as ended, as the engine does.
    Expected<void> stop_capture(std::string_view label) override;
    [[nodiscard]] bool is_inspector_open(std::string_view label) const override;
    Expected<void> set_inspector_open(std::string_view label, bool open) override;
    [[nodiscard]] std::optional<std::string> focused_webview_label() const override;
    Expected<void> evaluate_script_isolated(std::string_view label, std::string_view script) override;
    Expected<void> print_webview(std::string_view label) override;

    void read_cookies(std::string_view view_label, std::function<void(Expected<std::vector<shell::Cookie>>)> done) override;
    Expected<std::size_t> add_session_cookies(std::filesystem::path const& data_folder, std::vector<shell::Cookie> const& cookies) override;
    void clear_site_data(std::string_view view_label, std::string_view host, std::function<void(Expected<std::size_t>)> done) override;
    void remove_data_store(std::filesystem::path const& data_folder, std::function<void(Expected<void>)> done) override;
    [[nodiscard]] std::vector<shell::Monitor> monitors() const override;
    // The monitor that holds the centre of the window's bounds.
    [[nodiscard]] std::optional<std::size_t> window_monitor(std::string_view label) const override;

    void emit(std::string_view event, std::string_view payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
    shell::ListenerId listen(std::string_view event, shell::EventListener) override;
    void unlisten(shell::ListenerId) override;

    void set_command_handler(shell::CommandHandler) override;

    bool post_to_main(std::function<void()>) override;
    [[nodiscard]] bool is_main_thread() const override;

    int alert_modal(AlertSpec const&) override;
    void choose_files(FileChooserSpec const&, std::function<void(std::vector<std::filesystem::path>)> done) override;

    void notify(std::string_view title, std::string_view body) override;
    Expected<void> open_uri(std::string_view uri) override;
    Expected<void> reveal_file(std::filesystem::path const& path) override;
    Expected<void> download_uri(std::string_view label, std::string_view url) override;
    Expected<void> set_clipboard_text(std::string_view text) override;

    Expected<void> set_menu(std::vector<MenuItem> const& menus, std::function<void(std::string const& id)> on_activate) override;
    void set_menu_item_enabled(std::string_view id, bool enabled) override;
    void set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator) override;

    void exit(int status) override;
    void restart() override;

    // The loop ------------------------------------------------------------------------------
    // Makes the calling thread the main thread (the constructor's thread is the default).
    void adopt_current_thread_as_main();
    // Runs posted work on the calling (main) thread until the queue is empty. Returns how many
    // tasks ran.
    std::size_t run_until_idle();
    // Runs posted work until `done` holds, exit is requested or `timeout` passes; true when `done`
    // held (checked after every task and whenever the queue is empty).
    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout);
    // Runs posted work until exit is requested; the exit status, or none on time-out.
    std::optional<int> run_until_exit(std::chrono::milliseconds timeout = std::chrono::hours(24 * 365));
    // After shutdown post_to_main answers false and queued work is dropped.
    void shutdown();

    // Driving it as a user, page or engine would ---------------------------------------------
    // Delivers a window event to the window's handler. CloseRequested closes the window unless the
    // handler prevents it; Focused and Unfocused update the focus record first; Resized and Moved
    // update the bounds first. Returns the handler's decision (Allow without a handler).
    CloseDecision fire_window_event(WindowEvent const&);
    // An IPC call from `from`. The answer reaches `answer` on the main thread. A name the command
    // handler refuses is answered "Command {name} not found".
    void invoke(std::string_view from, std::string_view command, std::string_view args_json,
                std::function<void(bool ok, std::string json_or_error)> answer);
    // An event emitted by a page: recorded, then delivered to the native listeners.
    void page_emit(std::string_view from, std::string_view event, std::string_view payload_json);
    // The page of `label` finished loading, with this title.
    Expected<void> finish_load(std::string_view label, std::optional<std::string> title = std::nullopt);
    // The next alerts answer these button indexes, in order; afterwards an alert answers its last
    // button (the declining one of a question), so an unattended run never consents to anything.
    void queue_alert_answers(std::vector<int> answers);
    // The next file choosers answer these selections (an empty one is a cancel).
    void queue_file_answers(std::vector<std::vector<std::filesystem::path>> answers);
    // Activates a menu item as a click would: false for an unknown or disabled item.
    bool activate_menu_item(std::string_view id);
    // Blocks the main thread for this long the next time it runs the loop.
    void block_main_for(std::chrono::milliseconds duration);
    // Replaces the wall clock used to stamp records.
    void set_clock(Clock clock);
    [[nodiscard]] std::chrono::system_clock::time_point now() const;
    // Called on the main thread for every emitted event, after it is recorded.
    void set_event_observer(std::function<void(EmittedEvent const&)> observer);

    // The same for a driver that works with either shell.
    void set_driven_observer(std::function<void(shell::DrivenEvent const&)> observer) override;
    void driven_invoke(std::string_view from, std::string_view command, std::string_view args_json,
        std::function<void(bool ok, std::string json_or_error)> respond) override
    {
        invoke(from, command, args_json, std::move(respond));
    }
    CloseDecision driven_close_request(std::string_view label) override
    {
        return fire_window_event(WindowEvent { shell::WindowEventKind::CloseRequested, std::string(label), {} });
    }
    void driven_page_emit(std::string_view from, std::string_view event, std::string_view payload_json) override
    {
        page_emit(from, event, payload_json);
    }

    // Web data stores (headless_datastore.cpp): a page of `view_label` stores a cookie, or
    // leaves data of the site named `record` (a website-data record's display name).
    Expected<void> page_set_cookie(std::string_view view_label, shell::Cookie cookie);
    Expected<void> page_add_site_record(std::string_view view_label, std::string record);
    // The store key of a view: its data folder, or "private:<label>" / "app" for the others.
    [[nodiscard]] std::optional<std::string> store_of(std::string_view view_label) const;
    [[nodiscard]] std::vector<shell::Cookie> store_cookies(std::string const& store) const;
    [[nodiscard]] std::vector<std::string> store_records(std::string const& store) const;
    [[nodiscard]] std::vector<std::string> removed_stores() const;
    // Replaces the monitors (one 1920 x 1080 monitor at scale 1 until then).
    void set_monitors(std::vector<shell::Monitor> monitors);
    // The user minimises or maximises the window (or undoes it).
    Expected<void> set_window_state(std::string_view label, bool minimized, bool maximized);
    // The next remove_data_store fails with this message.
    void fail_next_store_removal(std::string message);

    // Driving the web engine (headless_engine.cpp). Each raises what the engine would, through
    // the attached delegate; without one the event is dropped.
    [[nodiscard]] bool has_engine() const;
    // The page scripts the delegate gives tab views (empty without one).
    [[nodiscard]] std::vector<shell::PageScript> tab_scripts() const;
    // What the delegate says the page renderer is (empty without one).
    [[nodiscard]] std::string page_renderer() const;
    // The shell's own renderer probe, as the real shell asks before a tab view's scripts: the
    // delegate's script for it (none without one), and the probe's answer handed back.
    [[nodiscard]] std::optional<std::string> renderer_probe();
    void fire_renderer_probed(std::string const& gl);
    void fire_navigation(std::string_view label, shell::NavEvent const& event);
    // A failed load: asks the delegate for the error page (kept in the view's `error_page`), then
    // raises Failed with the code.
    void fire_load_failure(std::string_view label, shell::LoadFailure const& failure);
    // A camera or microphone request; `answered` gets the decision (false at once without a delegate).
    void request_media(std::string_view label, std::string_view origin, std::string_view kind, std::function<void(bool)> answered);
    // The engine's capture state of the view: kept on the view and reported when it changed.
    void fire_capture(std::string_view label, shell::CaptureState const& state);
    void fire_process_terminated(std::string_view label);
    void fire_did_close(std::string_view label);
    void fire_save_data(std::string_view label, std::vector<std::uint8_t> data, std::string_view suggested_name,
        std::string_view mime_type, std::string_view url);
    void fire_engine_log(std::string_view line);
    void fire_page_message(shell::PageMessage const& message);
    // The page's title changed: stored on the view, then reported.
    void fire_title(std::string_view label, std::string_view title);
    // A download of the view begins and asks the delegate for its file; returns the download's id.
    // Without a delegate it is cancelled at once.
    std::uint64_t begin_download(std::string_view label, std::string_view url, std::string_view suggested_name);
    // What the delegate answered for the download: none while unanswered, an empty path inside for
    // a cancel.
    [[nodiscard]] std::optional<std::optional<std::filesystem::path>> download_answer(std::uint64_t id) const;
    // The engine ends a download that was given a file (a cancelled or unanswered one does not
    // end): reports it with that file, or with `reported` when given.
    void end_download(std::uint64_t id, bool ok, std::optional<std::filesystem::path> reported = std::nullopt);
    // Addresses download_uri was asked to download, as "label url".
    [[nodiscard]] std::vector<std::string> uri_downloads() const;
    [[nodiscard]] std::vector<std::filesystem::path> revealed_files() const;
    // A page asks for a new window through the delegate: a popup answer is built here (a
    // window and one view under the popup's label) and reported to its `built`. Answers the
    // popup's label, or none for a denial.
    std::optional<std::string> request_window(shell::NewWindowRequest const& request);
    // The next popup build fails with `error`.
    void fail_next_popup_build(std::string error);
    // Labels print_webview was asked to print, in order.
    [[nodiscard]] std::vector<std::string> prints() const;
    Expected<void> set_showing_pdf(std::string_view label, bool showing);

    // Reading what happened -----------------------------------------------------------------
    [[nodiscard]] std::vector<EmittedEvent> events() const;
    [[nodiscard]] std::vector<std::string> scripts_for(std::string_view label) const;
    [[nodiscard]] std::vector<ScriptRecord> scripts() const;
    [[nodiscard]] std::vector<AlertRecord> alerts() const;
    [[nodiscard]] std::vector<FileChooserRecord> file_choosers() const;
    [[nodiscard]] std::vector<NotificationRecord> notifications() const;
    [[nodiscard]] std::vector<std::string> opened_uris() const;
    [[nodiscard]] std::optional<std::string> clipboard_text() const;
    [[nodiscard]] std::vector<MenuItem> menu() const;
    [[nodiscard]] std::optional<MenuItem> menu_item(std::string_view id) const;
    [[nodiscard]] std::optional<WindowState> window(std::string_view label) const;
    [[nodiscard]] std::optional<WebViewState> webview(std::string_view label) const;
    // Views of a window from bottom to top.
    [[nodiscard]] std::vector<std::string> webviews_of(std::string_view window) const;
    [[nodiscard]] std::optional<std::string> focused_window() const;
    [[nodiscard]] std::optional<std::string> focused_webview() const;
    [[nodiscard]] std::optional<int> exit_status() const;
    [[nodiscard]] bool restart_requested() const;
    [[nodiscard]] std::size_t pending_tasks() const;
    // Tasks ever posted to the main thread in this run.
    [[nodiscard]] std::size_t posted_tasks() const;

private:
    struct Listener {
        std::string event;
        std::shared_ptr<shell::EventListener> callback;
    };

    WindowState* find_window(std::string_view label);
    WindowState const* find_window(std::string_view label) const;
    WebViewState* find_view(std::string_view label);
    WebViewState const* find_view(std::string_view label) const;
    void detach_view(WebViewState& view);
    void remove_window(std::string const& label);
    void set_focus(std::optional<std::string> label);
    CloseDecision deliver(WindowEvent const& event);
    void record_event(EmittedEvent event);
    void notify_listeners(std::string_view event, std::string_view payload, std::string_view source);
    bool run_one(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<shell::EngineDelegate> engine() const;
    std::optional<std::string> m_popup_build_error; // guarded by m_state_mutex
    std::vector<std::string> m_prints;               // guarded by m_state_mutex
    std::optional<std::string> pdf_reroute(std::string_view label, std::string_view script);

    // Shell state; touched on the main thread, guarded so tests may read it from anywhere.
    mutable std::recursive_mutex m_state_mutex;
    std::map<std::string, WindowState, std::less<>> m_windows;
    std::vector<std::string> m_window_order; // creation order
    std::map<std::string, WebViewState, std::less<>> m_views;
    std::map<std::string, shell::WindowEventHandler, std::less<>> m_handlers;
    std::optional<std::string> m_focused_window;
    std::optional<std::string> m_focused_view;
    std::uintptr_t m_next_handle { 0x1000 };
    shell::CommandHandler m_command_handler;
    std::vector<EmittedEvent> m_events;
    std::function<void(EmittedEvent const&)> m_event_observer;
    std::vector<ScriptRecord> m_scripts;
    std::vector<AlertRecord> m_alerts;
    std::deque<int> m_alert_answers;
    std::vector<FileChooserRecord> m_file_choosers;
    std::deque<std::vector<std::filesystem::path>> m_file_answers;
    std::vector<NotificationRecord> m_notifications;
    std::vector<std::string> m_opened_uris;
    std::vector<std::filesystem::path> m_revealed;
    std::vector<std::string> m_uri_downloads;
    struct Download {
        std::string label;
        std::string url;
        std::optional<std::optional<std::filesystem::path>> answer;
        bool ended { false };
    };
    std::map<std::uint64_t, Download> m_downloads;
    std::uint64_t m_next_download { 1 };
    std::optional<std::string> m_clipboard;
    std::vector<MenuItem> m_menu;
    std::shared_ptr<std::function<void(std::string const&)>> m_menu_callback;
    Clock m_clock;
    std::shared_ptr<shell::EngineDelegate> m_engine; // set once by attach_engine

    std::mutex m_listener_mutex; // guards m_listeners and m_next_listener
    std::map<shell::ListenerId, Listener> m_listeners;
    shell::ListenerId m_next_listener { 1 };

    // Web data stores, keyed as store_of answers; guarded by m_state_mutex.
    struct DataStore {
        std::vector<shell::Cookie> cookies;
        std::vector<std::string> records;
    };
    std::map<std::string, DataStore, std::less<>> m_stores;
    std::vector<std::string> m_removed_stores;
    std::optional<std::string> m_store_removal_failure;
    std::vector<shell::Monitor> m_monitors { shell::Monitor { .geometry = Rect { 0, 0, 1920, 1080 }, .scale = 1.0, .primary = true } };

    // The loop.
    mutable std::mutex m_queue_mutex; // guards m_queue, m_shut_down, m_exit_status, m_restart
    std::condition_variable m_queue_ready;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_posted { 0 }; // guarded by m_queue_mutex
    bool m_shut_down { false };
    std::optional<int> m_exit_status;
    bool m_restart { false };
    std::atomic<std::thread::id> m_main_thread;
};

} // namespace tovelin::headless
