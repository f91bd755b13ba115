#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <optional>
#include <string>
#include <string_view>

// The save-password panel: a small borderless window of its own above the workspace window's top
// right corner, showing the front end's "pwsave" page. Panels are found by their labels only; a
// workspace has at most one at a time. Window work runs on the main thread.
namespace tovelin::vault {

inline constexpr int PANEL_WIDTH = 460;
inline constexpr int PANEL_HEIGHT = 620;
// The panel's page fits the window to its card, between these heights: GTK 4 draws no
// transparent window, so a window taller than the card shows an empty block under it.
inline constexpr int PANEL_MIN_HEIGHT = 200;
// The gap between the workspace window's toolbar and the panel's top.
inline constexpr int BELOW_TOOLBAR = 8;
// The tallest toolbar an opening call may name, in points.
inline constexpr int MAX_TOOLBAR = 400;

// "pwsave_<id>_" with every "-" of the workspace id turned into "_"; the closing "_" keeps the
// panels of "w1" apart from those of "w12".
[[nodiscard]] std::string pw_panel_prefix(std::string_view workspace_id);
// "index.html?view=pwsave&ws=<id>", the id as given.
[[nodiscard]] std::string pw_panel_page(std::string_view workspace_id);

// What the panel's placement knows of the workspace window, in logical points.
struct ParentFrame {
    std::optional<int> x; // none when the position cannot be read
    std::optional<int> y;
    std::optional<int> width; // none when the size cannot be read
    std::optional<int> toolbar; // the toolbar's height the window's page told, when it did
    int content_top { 0 }; // what the window draws above its pages (its menu bar)
};
struct PanelPlace {
    int x;
    int y;
};
// 18 points inside the parent's right edge and just below its toolbar (under the window's menu
// bar and the toolbar's told height; 88 below its top when the toolbar's height is unknown), so that the toolbar's controls (the timer at its right end) stay
// in sight; never off the left or top edge; without a parent (240, 140). An unreadable position
// counts as (120, 80) and an unreadable width as 1280.
[[nodiscard]] PanelPlace panel_place(std::optional<ParentFrame> const& parent);

// Asks every panel of the workspace to close. Main thread.
void sweep_pw_panels(App& app, std::string_view workspace_id);
// Closes the workspace's panels, then opens a new one. Main thread.
void build_pw_panel(App& app, std::string const& workspace_id, std::optional<int> toolbar = std::nullopt);
// Hand the window work to the main thread; fail only when it cannot be handed over. `toolbar` is
// the workspace window's toolbar height as its page measured it.
[[nodiscard]] Result<void> open_pw_save_panel(App& app, std::string const& workspace_id, std::optional<int> toolbar = std::nullopt);
[[nodiscard]] Result<void> close_pw_save_panel(App& app, std::string const& workspace_id);
// The panel window `label` (a panel's label, nothing else) takes the height of its card.
[[nodiscard]] Result<void> fit_pw_save_panel(App& app, std::string const& label, int height);

// "open_pw_save_panel", "close_pw_save_panel", "fit_pw_save_panel".
void register_panel_commands(commands::Registry& registry);

} // namespace tovelin::vault
