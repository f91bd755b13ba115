#pragma once

#include "shell_basics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The windows role of the shell: top-level windows, their events, the monitors they sit on and
// the menu bar. Main thread only.
namespace tovelin::shell {

struct WindowSpec {
    std::string label;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    std::optional<int> x; // the frame's top-left corner; honoured where the windowing system allows it
    std::optional<int> y;
    bool visible { true };
    bool maximized { false };
    bool decorations { true };
    // The application's menu bar above the content, where the desktop shows it in windows; a small
    // panel of its own (the save-password panel) goes without.
    bool menu_bar { true };
    bool dark_background { false };
    // When set, the window holds one full-size application view of the same label showing this
    // page of the embedded front end (for example "index.html?view=history&ws=1").
    std::optional<std::string> app_page;
    // The application view's page runs in a web process of its own, which ends with the window (a
    // window that lists a person's data gives that memory back when it closes).
    bool own_process { false };
    // The window this one belongs to (kept above it by the window manager); it must exist.
    std::optional<std::string> parent;
    // The application view reports its navigations through EngineDelegate::navigation, as a tab
    // view does (for a window whose app view is sent on to outside pages).
    bool report_navigation { false };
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

struct MenuItem {
    std::string id;    // empty for a separator
    std::string title;
    std::optional<std::string> accelerator; // GTK syntax, for example "<Primary>t"
    std::vector<std::string> more_accelerators; // further keys that fire the item (not shown)
    bool enabled { true };
    std::vector<MenuItem> children; // non-empty for a submenu
};

class Windows {
public:
    virtual ~Windows() = default;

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
    // x, y: the frame's top-left corner (title bar included), the point WindowSpec and
    // set_window_position place; width, height: the window's own area, as set_window_bounds takes.
    [[nodiscard]] virtual Expected<Rect> window_bounds(std::string_view label) const = 0;
    // How far below the window's top edge its web views begin, in logical points: the height of
    // what the window itself draws above them (its menu bar); 0 when there is none or no window.
    [[nodiscard]] virtual int window_content_top(std::string_view /*label*/) const { return 0; }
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

    // The connected monitors; empty when the windowing system does not tell.
    [[nodiscard]] virtual std::vector<Monitor> monitors() const = 0;
    // The index in monitors() of the monitor that shows the window; none when there is no such
    // window or the windowing system does not tell.
    [[nodiscard]] virtual std::optional<std::size_t> window_monitor(std::string_view label) const = 0;

    // Menu bar.
    virtual Expected<void> set_menu(std::vector<MenuItem> const& menus, std::function<void(std::string const& id)> on_activate) = 0;
    virtual void set_menu_item_enabled(std::string_view id, bool enabled) = 0;
    virtual void set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator) = 0;
};

} // namespace tovelin::shell
