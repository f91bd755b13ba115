#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The only door from the application to windows and web views. Two implementations exist:
// webview-layer/gtk (GTK 4 + WebKitGTK 6) and webview-layer/headless (in memory, for tests and
// `--headless`). Every method must be called on the main thread unless its comment says otherwise.
// JSON crosses this interface as text; the application parses it.
namespace tovelin::shell {

// A result must be looked at: dropping one fails the build unless it is cast to void with the
// reason beside it.
template<typename T>
class [[nodiscard]] Expected : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

public:
    using Base::Base;
    Expected() = default;
    Expected(Base const& other)
        : Base(other)
    {
    }
    Expected(Base&& other)
        : Base(std::move(other))
    {
    }
};

struct Rect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(Rect const&) const = default;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    std::optional<int> x; // position; honoured where the windowing system allows it
    std::optional<int> y;
    bool visible { true };
    bool maximized { false };
    bool decorations { true };
    bool dark_background { false };
    // When set, the window holds one full-size application view of the same label showing this
    // page of the embedded front end (for example "index.html?view=history&ws=1").
    std::optional<std::string> app_page;
    // The window this one belongs to (kept above it by the window manager); it must exist.
    std::optional<std::string> parent;
    // The application view reports its navigations through EngineHooks::navigation, as a tab
    // view does (for a window whose app view is sent on to outside pages).
    bool report_navigation { false };
};

enum class ViewKind {
    App, // the embedded front end; gets the IPC bridge
    Tab, // a web page; gets only the page-message handlers
};

// What a view shows where its page draws nothing.
enum class ViewBackground {
    Theme,       // the application's light or dark colour (dark_background)
    Page,        // white, as a browser draws a page without a background of its own
    Transparent, // nothing: the window and the views below show through
};

struct WebViewSpec {
    std::string label;
    std::string window; // label of the parent window
    ViewKind kind { ViewKind::App };
    std::string url; // app views: a page of the embedded front end; tabs: any address
    Rect bounds;
    bool visible { true };
    bool dark_background { false };
    ViewBackground background { ViewBackground::Theme };
    // Web data store: empty = the application's own store; otherwise a profile folder.
    std::optional<std::filesystem::path> data_folder;
    bool ephemeral { false }; // private tabs
    double zoom { 1.0 };
    std::optional<std::string> user_agent;
    bool autofill { false }; // tab views: also inject the page scripts marked `autofill`
    // Off: files dragged onto the view are refused; its page never receives them.
    bool file_drops { true };
    // App views: report navigations through EngineHooks::navigation (tab views always do).
    bool report_navigation { false };
};

// One cookie of a web data store.
enum class SameSite { None, Lax, Strict };
struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // as the store gives it, for example with a leading dot
    std::string path;
    bool secure { false };
    bool http_only { false };
    SameSite same_site { SameSite::None };
    bool session { true }; // no expiry date: discarded when the session ends
    bool operator==(Cookie const&) const = default;
};

// A monitor in logical units, with its scale factor (physical pixels per logical unit).
struct Monitor {
    Rect geometry;
    double scale { 1.0 };
    // What windows may cover: the geometry less panels and docks. Empty when the windowing system
    // does not tell; usable_area() then answers the whole monitor.
    Rect work_area;
    std::string name; // the connector or model name; empty when unknown
    bool primary { false };

    [[nodiscard]] Rect usable_area() const { return work_area.width > 0 && work_area.height > 0 ? work_area : geometry; }
};

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
    Focused,
    Unfocused,
    Moved,
    Resized,
    Minimized,
    Restored,
};

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    Rect bounds; // for Moved and Resized
};

enum class CloseDecision { Allow, Prevent };

// Returned by window-event handlers; only CloseRequested looks at it.
using WindowEventHandler = std::function<CloseDecision(WindowEvent const&)>;

// One IPC call from an application view. `respond` must be called exactly once, from any thread;
// the shell delivers the answer on the main thread.
struct Invocation {
    std::string command;
    std::string args_json; // always a JSON object text
    std::string from;      // label of the calling view
    std::function<void(bool ok, std::string json_or_error)> respond;
};

using CommandHandler = std::function<bool(Invocation&&)>;

// An event listener; payload is JSON text, source is the emitting view's label or "" for native.
using EventListener = std::function<void(std::string const& payload, std::string const& source)>;
using ListenerId = std::uint64_t;

enum class AlertLevel { Info, Warning, Error };

struct AlertSpec {
    std::string title;
    std::string text;
    AlertLevel level { AlertLevel::Info };
    std::vector<std::string> buttons { "OK" }; // one or two; index 0 is the default
    std::optional<std::string> parent;         // window label
};

struct FileChooserSpec {
    enum class Mode { Open, OpenMultiple, Save, SelectFolder };
    Mode mode { Mode::Open };
    std::string title;
    std::optional<std::string> parent;
    std::optional<std::filesystem::path> initial_folder;
    std::optional<std::string> suggested_name;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters; // name, patterns
};

struct MenuItem {
    std::string id;    // empty for a separator
    std::string title;
    std::optional<std::string> accelerator; // GTK syntax, for example "<Primary>t"
    std::vector<std::string> more_accelerators; // further keys that fire the item (not shown)
    bool enabled { true };
    std::vector<MenuItem> children; // non-empty for a submenu
};

// Web-engine events of every web view, named by view label. The shell raises them on the main
// thread; a slot left empty drops its event (the media request is then denied, never granted).
enum class NavEventKind { Started, Redirect, Committed, Finished, Failed };

struct NavEvent {
    NavEventKind kind { NavEventKind::Started };
    std::string url;        // Started: the view's current address ("" when it has none)
    std::int64_t code { 0 }; // Failed: the engine error's code (a cancelled load is -999)
    bool operator==(NavEvent const&) const = default;
};

// A message a page script posted to "tovelin" (popups: "tovelinpopup"). The handlers live in an
// isolated script world, so only the program's own injected scripts can post; `main_frame` is
// what the posting script saw in that world (false when unknown).
struct PageMessage {
    std::string label; // the tab view; for a popup message the popup's opener tab view
    std::string body;  // the posted text, untrusted JSON
    bool popup { false };
    bool main_frame { false };
};

enum class ScriptWorld {
    Isolated, // sees the page's DOM, not its scripts; may post page messages
    Page,     // the page's own world; cannot post, relays through DOM events only
};

// A script injected at document start into every tab view (or popup, see EngineHooks).
struct PageScript {
    std::string source;
    bool main_frame_only { false };
    ScriptWorld world { ScriptWorld::Isolated };
    bool autofill { false }; // only into views built with WebViewSpec::autofill
    // Only into documents at these addresses (engine patterns such as "*://host/*"); empty: all.
    // A script for a few sites is then not even parsed elsewhere.
    std::vector<std::string> only_on;
    // Not injected when named: a frame's own isolated-world script runs it in that frame's
    // isolated world when first needed, with window.__tovelinLoad(name) (true once it ran), so
    // frames that never need it never parse it. Isolated world only, for pages of the same kind.
    std::string on_demand;
};

// What a failed navigation looked like, for the error page.
struct LoadFailure {
    std::string url;         // the failing address ("" when unknown)
    std::string domain;      // "NSURLErrorDomain" for a cancelled load, "WebKitErrorDomain" for 102/204
    std::int64_t code { 0 };
    std::string description;
};

// One engine download of a tab view, from its request to its end. `id` is the shell's own number
// for it, unique for the run, so two downloads of one address in one view stay apart.
struct DownloadStart {
    std::uint64_t id { 0 };
    std::string label;
    std::string url;            // the request's address as the engine reports it
    std::string suggested_name; // the engine's suggestion, taken from the page: untrusted
};

struct DownloadEnd {
    std::uint64_t id { 0 };
    std::string label;
    std::string url;
    std::optional<std::filesystem::path> path; // the file the engine wrote to, when it had one
    bool ok { false };
};

// The answer to a DownloadStart: the file to write, or none to cancel. Called once, on the main
// thread, during the hook or later (after asking the user).
using DownloadAnswer = std::move_only_function<void(std::optional<std::filesystem::path>)>;

// The decision of a camera or microphone request: call it once (true allows).
using MediaDecision = std::move_only_function<void(bool allow)>;

// What a view's page captures right now, as the engine itself keeps it: a page cannot forge or
// hide it. A muted device still counts as captured (the page holds it).
struct CaptureState {
    bool camera { false };
    bool microphone { false };
    bool display { false }; // a screen or window
    bool operator==(CaptureState const&) const = default;
};

// A page asked for a new window (window.open, a link aiming at a new window). `label` is the
// asking view: a tab view, or a popup built from an earlier answer (`from_popup`).
struct NewWindowRequest {
    std::string label;
    std::string url;            // "" when the page gave none
    std::optional<int> width;   // the inner size the page asked for, when it asked for one
    std::optional<int> height;
    bool from_popup { false };
};

// The answer that makes a request a popup: a window of its own holding one view, both named
// `label`, sharing the opener's web session and keeping window.opener. Its page posts only to
// "tovelinpopup"; its events (navigation, title, window.close()) arrive under `label`. `built`
// is called once on the main thread with the result of building it.
struct PopupSpec {
    std::string label;
    std::string title;
    int width { 480 };
    int height { 640 };
    std::move_only_function<void(Expected<void> const&)> built;
};

struct EngineHooks {
    std::function<void(std::string const& label, NavEvent const&)> navigation;
    // origin "scheme://host[:port]" of the view's page; kind "camera", "microphone" or
    // "camera+microphone". The target owns the decision.
    std::function<void(std::string const& label, std::string const& origin, std::string const& kind, MediaDecision)> media_permission;
    // The engine's capture state of a tab view changed; raised once per change.
    std::function<void(std::string const& label, CaptureState const&)> capture_changed;
    std::function<void(std::string const& label)> process_terminated;
    std::function<void(std::string const& label)> did_close; // the page called window.close()
    std::function<void(std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name,
        std::string const& mime_type, std::string const& url)> save_data;
    std::function<void(std::string const& line)> log; // the layer's own diagnostic lines
    std::function<void(PageMessage const&)> page_message;
    std::function<void(std::string const& label, std::string const& title)> title_changed;
    // A script asked of a view that shows a PDF document: the address to load instead, or none.
    std::function<std::optional<std::string>(std::string const& label, std::string const& script)> pdf_script_target;
    // The error page (HTML) for a failed navigation, or none to leave the view as it is.
    std::function<std::optional<std::string>(std::string const& label, LoadFailure const&)> error_page;
    // A download of a tab view: the file to write, or none to cancel it.
    std::function<std::optional<std::filesystem::path>(std::string const& label, std::string const& url,
        std::string const& suggested_name)> download_destination;
    std::function<void(std::string const& label, std::string const& url, std::filesystem::path const& path, bool ok)> download_finished;
    // The answering form of the two above; when set, the shell uses it in their place. Every
    // download the request answers with a path later reaches download_ended exactly once.
    std::function<void(DownloadStart const&, DownloadAnswer)> download_requested;
    std::function<void(DownloadEnd const&)> download_ended;
    // A page asked for a new window (window.open, target=_blank the scripts did not catch).
    std::function<void(std::string const& label, std::string const& url)> new_window;
    // The answering form of new_window: a popup to build, or none to deny the engine's window
    // (the target may open a tab instead). When set, new_window is not called.
    std::function<std::optional<PopupSpec>(NewWindowRequest const&)> new_window_request;
    std::vector<PageScript> tab_scripts;   // injected into every tab view, in order
    std::vector<PageScript> popup_scripts; // injected into popups (post only to "tovelinpopup")
};

class Shell {
public:
    virtual ~Shell() = default;

    // Windows.
    virtual Expected<void> create_window(WindowSpec const&) = 0;
    [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
    // Asks to close: CloseRequested goes to the window's handler, which may prevent it.
    virtual Expected<void> close_window(std::string_view label) = 0;
    // Closes without asking.
    virtual Expected<void> destroy_window(std::string_view label) = 0;
    virtual Expected<void> show_window(std::string_view label) = 0;
    virtual Expected<void> hide_window(std::string_view label) = 0;
    virtual Expected<void> unminimize_window(std::string_view label) = 0;
    virtual Expected<void> unmaximize_window(std::string_view label) = 0;
    // Moves the window's top-left corner to the logical point on the screen; fails where the
    // windowing system leaves placement to the compositor.
    virtual Expected<void> set_window_position(std::string_view label, int x, int y) = 0;
    virtual Expected<void> focus_window(std::string_view label) = 0;
    virtual Expected<void> set_window_title(std::string_view label, std::string_view title) = 0;
    virtual Expected<void> set_window_bounds(std::string_view label, Rect bounds) = 0;
    [[nodiscard]] virtual Expected<Rect> window_bounds(std::string_view label) const = 0;
    [[nodiscard]] virtual bool is_window_focused(std::string_view label) const = 0;
    [[nodiscard]] virtual bool is_window_visible(std::string_view label) const = 0;
    [[nodiscard]] virtual bool is_window_maximized(std::string_view label) const = 0;
    virtual Expected<void> set_window_fullscreen(std::string_view label, bool fullscreen) = 0;
    // Whether the window is in native fullscreen now. A request takes effect when the windowing
    // system has granted it, so the answer may lag a set_window_fullscreen just made.
    [[nodiscard]] virtual Expected<bool> is_window_fullscreen(std::string_view label) const = 0;
    virtual Expected<void> set_window_dark(std::string_view label, bool dark) = 0;
    // A pointer-sized number, stable while the window lives; 0 when there is no such window.
    [[nodiscard]] virtual std::uintptr_t native_handle(std::string_view label) const = 0;
    // One handler per window label; a second call replaces the first.
    virtual void set_window_event_handler(std::string_view label, WindowEventHandler) = 0;

    // Web views inside windows, placed at absolute bounds; later views are above earlier ones.
    virtual Expected<void> create_webview(WebViewSpec const&) = 0;
    [[nodiscard]] virtual bool has_webview(std::string_view label) const = 0;
    [[nodiscard]] virtual std::optional<std::string> webview_window(std::string_view label) const = 0;
    virtual Expected<void> close_webview(std::string_view label) = 0;
    virtual Expected<void> set_webview_bounds(std::string_view label, Rect bounds) = 0;
    [[nodiscard]] virtual Expected<Rect> webview_bounds(std::string_view label) const = 0;
    virtual Expected<void> set_webview_visible(std::string_view label, bool visible) = 0;
    virtual Expected<void> raise_webview(std::string_view label) = 0;
    // Moves a live view to another window; the page keeps its state.
    virtual Expected<void> reparent_webview(std::string_view label, std::string_view window) = 0;
    virtual Expected<void> focus_webview(std::string_view label) = 0;
    virtual Expected<void> navigate(std::string_view label, std::string_view url) = 0;
    virtual Expected<void> reload(std::string_view label) = 0;
    virtual Expected<void> stop_loading(std::string_view label) = 0;
    virtual Expected<void> go_back(std::string_view label) = 0;
    virtual Expected<void> go_forward(std::string_view label) = 0;
    [[nodiscard]] virtual bool can_go_back(std::string_view label) const = 0;
    [[nodiscard]] virtual bool can_go_forward(std::string_view label) const = 0;
    [[nodiscard]] virtual std::optional<std::string> webview_url(std::string_view label) const = 0;
    [[nodiscard]] virtual std::optional<std::string> webview_title(std::string_view label) const = 0;
    virtual Expected<void> set_zoom(std::string_view label, double factor) = 0;
    // Runs script in the view's page; the result is not returned.
    virtual Expected<void> evaluate_script(std::string_view label, std::string_view script) = 0;
    // Shows a document of ours in the view, with no base address (a blank origin).
    virtual Expected<void> load_html(std::string_view label, std::string_view html) = 0;

    // Web-engine integration. The first call installs the hooks for the whole run; later calls
    // are ignored. Tab views get the page-message handlers and `tab_scripts`; application views
    // never do.
    virtual void set_engine_hooks(EngineHooks) = 0;
    virtual Expected<void> set_muted(std::string_view label, bool muted) = 0;
    // Ends every camera, microphone and screen capture of the view's page through the engine; the
    // page is not asked. The new state then arrives through capture_changed.
    virtual Expected<void> stop_capture(std::string_view label) = 0;
    [[nodiscard]] virtual bool is_inspector_open(std::string_view label) const = 0;
    // Opens the web inspector in a window of its own, or closes it.
    virtual Expected<void> set_inspector_open(std::string_view label, bool open) = 0;
    // The label of the web view that has the keyboard focus in its window, or none.
    [[nodiscard]] virtual std::optional<std::string> focused_webview_label() const = 0;
    // Runs script in the view's main frame inside the program's isolated script world: the page's
    // own scripts cannot see or change it there, and it may post page messages like the injected
    // scripts. The result is not returned.
    virtual Expected<void> evaluate_script_isolated(std::string_view label, std::string_view script) = 0;
    // Shows the system print dialog for the view's page, over its window.
    virtual Expected<void> print_webview(std::string_view label)
    {
        return std::unexpected("printing is not available for " + std::string(label));
    }

    // Web data stores. A store is named by its profile folder (WebViewSpec::data_folder); a
    // private tab's store belongs to its view alone. Completions run later on the main thread.
    // All cookies of the store the view browses in.
    virtual void read_cookies(std::string_view view_label, std::function<void(Expected<std::vector<Cookie>>)> done) = 0;
    // Adds the cookies to the folder's store as session cookies (opening the store when no view
    // uses it yet); answers how many the store accepted.
    virtual Expected<std::size_t> add_session_cookies(std::filesystem::path const& data_folder, std::vector<Cookie> const& cookies) = 0;
    // Removes every kind of data of the site `host` (records named by the host or by one of its
    // parent domains) from the view's store, then reloads the view; answers how many records went.
    virtual void clear_site_data(std::string_view view_label, std::string_view host, std::function<void(Expected<std::size_t>)> done) = 0;
    // Throws the folder's store away: its data and its folder. Fails while a view still uses it.
    virtual void remove_data_store(std::filesystem::path const& data_folder, std::function<void(Expected<void>)> done) = 0;
    // The connected monitors; empty when the windowing system does not tell.
    [[nodiscard]] virtual std::vector<Monitor> monitors() const = 0;
    // The index in monitors() of the monitor that shows the window; none when there is no such
    // window or the windowing system does not tell.
    [[nodiscard]] virtual std::optional<std::size_t> window_monitor(std::string_view label) const = 0;

    // Events to application views (and native listeners of the same name).
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
    // Native listeners; called on the main thread. Any thread may register.
    virtual ListenerId listen(std::string_view event, EventListener) = 0;
    virtual void unlisten(ListenerId) = 0;

    // IPC: the dispatcher for calls from application views. False answers "Command {name} not found".
    virtual void set_command_handler(CommandHandler) = 0;

    // Threads. Safe from any thread. False when the loop is gone.
    virtual bool post_to_main(std::function<void()>) = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;

    // Dialogs. alert_modal blocks the caller until answered and returns the button index.
    virtual int alert_modal(AlertSpec const&) = 0;
    virtual void choose_files(FileChooserSpec const&, std::function<void(std::vector<std::filesystem::path>)> done) = 0;

    // Desktop services.
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual Expected<void> open_uri(std::string_view uri) = 0;
    // Shows the file selected in the file manager, without waiting for it.
    virtual Expected<void> reveal_file(std::filesystem::path const& path) = 0;
    // Starts a download of `url` in the view's web session; it reaches the download hooks like
    // any download of the view.
    virtual Expected<void> download_uri(std::string_view label, std::string_view url) = 0;
    virtual Expected<void> set_clipboard_text(std::string_view text) = 0;

    // Menu bar.
    virtual Expected<void> set_menu(std::vector<MenuItem> const& menus, std::function<void(std::string const& id)> on_activate) = 0;
    virtual void set_menu_item_enabled(std::string_view id, bool enabled) = 0;
    virtual void set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator) = 0;

    // Lifecycle. exit ends the event loop and the process with the status; safe from any thread.
    virtual void exit(int status) = 0;
    virtual void restart() = 0;
};

// Implemented by the application; the shell calls it on the main thread during start-up, after the
// window "main" exists and before any IPC call is served.
using SetupStep = std::function<Expected<void>(Shell&)>;

} // namespace tovelin::shell
