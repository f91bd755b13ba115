#pragma once

#include "shell_basics.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The views role of the shell: web views inside windows, and the web engine's events of every view
// (EngineDelegate). Main thread only.
namespace tovelin::shell {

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
    // App views: report navigations through EngineDelegate::navigation (tab views always do).
    bool report_navigation { false };
    // App views: a web process of the view's own, which ends with it, instead of the one the
    // windows' own views share (a screen in a tab gives its memory back when the tab closes).
    bool own_process { false };
};

// Web-engine events of every web view, named by view label, raised through the EngineDelegate.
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
    // The origin of the posting frame's document as the engine knows it ("null" for an opaque
    // one); empty when the shell cannot tell.
    std::string frame_origin;
};

enum class ScriptWorld {
    Isolated, // sees the page's DOM, not its scripts; may post page messages
    Page,     // the page's own world; cannot post, relays through DOM events only
};

// A script injected at document start into every tab view (or popup, see EngineDelegate).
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
// thread, during the delegate's call or later (after asking the user).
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

// What a web engine tells the program that drives it, by view label. One delegate is attached to a
// shell at a time (`Views::attach_engine`); the shell calls it on the main thread. Each method's
// default is what happens when nobody listens: the event is dropped, the media request denied (never
// granted), the download cancelled and the page's new window refused.
class EngineDelegate {
public:
    virtual ~EngineDelegate() = default;

    virtual void navigation(std::string const& /*label*/, NavEvent const&) { }
    // origin "scheme://host[:port]" of the view's page; kind "camera", "microphone" or
    // "camera+microphone". The delegate owns the decision.
    virtual void media_permission(std::string const& /*label*/, std::string const& /*origin*/, std::string const& /*kind*/,
        MediaDecision decision)
    {
        decision(false);
    }
    // The engine's capture state of a tab view changed; raised once per change.
    virtual void capture_changed(std::string const& /*label*/, CaptureState const&) { }
    virtual void process_terminated(std::string const& /*label*/) { }
    virtual void did_close(std::string const& /*label*/) { } // the page called window.close()
    virtual void save_data(std::string const& /*label*/, std::vector<std::uint8_t> /*data*/, std::string const& /*suggested_name*/,
        std::string const& /*mime_type*/, std::string const& /*url*/)
    {
    }
    virtual void log(std::string const& /*line*/) { } // the layer's own diagnostic lines
    virtual void page_message(PageMessage const&) { }
    virtual void title_changed(std::string const& /*label*/, std::string const& /*title*/) { }
    // A script asked of a view that shows a PDF document: the address to load instead, or none.
    [[nodiscard]] virtual std::optional<std::string> pdf_script_target(std::string const& /*label*/, std::string const& /*script*/)
    {
        return std::nullopt;
    }
    // The error page (HTML) for a failed navigation, or none to leave the view as it is.
    [[nodiscard]] virtual std::optional<std::string> error_page(std::string const& /*label*/, LoadFailure const&) { return std::nullopt; }
    // A download of a tab view (or of a popup, reported under its opener tab) asks for its file:
    // the answer gives one, or none to cancel it. Every download the request answers with a path
    // later reaches download_ended exactly once.
    virtual void download_requested(DownloadStart const&, DownloadAnswer answer) { answer(std::nullopt); }
    virtual void download_ended(DownloadEnd const&) { }
    // A page asked for a new window (window.open, target=_blank the scripts did not catch): a
    // popup to build, or none to deny the engine's window (the delegate may open a tab instead).
    [[nodiscard]] virtual std::optional<PopupSpec> new_window_request(NewWindowRequest const&) { return std::nullopt; }
    // Injected at document start into every tab view, in order; read when a view is made (on any
    // thread): they may change during the run, for views made later.
    [[nodiscard]] virtual std::vector<PageScript> tab_scripts() const { return {}; }
    // The WebGL renderer's name a page of this run reported, or empty. Read after each page
    // message; the shell hands it to every web process, where the page scripts of the isolated
    // world read it with window.__tovelinRenderer() instead of each starting WebGL to learn it.
    [[nodiscard]] virtual std::string page_renderer() const { return {}; }
    // Asked before a tab view's scripts are read: a script (the body of a function answering the
    // renderer's name as the display report names it) when the shell is to probe WebGL in a page
    // of its own, whose process goes once it answered, or none. A given script takes the place
    // of a tab's probe; its answer comes back through renderer_probed.
    [[nodiscard]] virtual std::optional<std::string> renderer_probe() { return std::nullopt; }
    virtual void renderer_probed(std::string const& /*gl*/) { }
    // Injected into popups (they post only to "tovelinpopup").
    [[nodiscard]] virtual std::span<PageScript const> popup_scripts() const { return {}; }
};

class Views {
public:
    virtual ~Views() = default;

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

    // Web-engine integration. Attaches the delegate that hears the engine's events for the rest of
    // the shell's life: once one is attached, attaching another is refused (false) and attaching
    // the same one again changes nothing. Tab views get the page-message handlers and the
    // delegate's `tab_scripts`; application views never do.
    [[nodiscard]] virtual bool attach_engine(std::shared_ptr<EngineDelegate>) = 0;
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
    // Starts a download of `url` in the view's web session; it reaches the delegate's download calls like
    // any download of the view.
    virtual Expected<void> download_uri(std::string_view label, std::string_view url) = 0;
};

} // namespace tovelin::shell
