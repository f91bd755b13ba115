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
};
struct PanelPlace {
    int x;
    int y;
};
// 18 points inside the parent's right edge and 88 below its top, never off the left or top edge;
// without a parent (240, 140). An unreadable position counts as (120, 80) and an unreadable width
// as 1280.
[[nodiscard]] PanelPlace panel_place(std::optional<ParentFrame> const& parent);

// Asks every panel of the workspace to close. Main thread.
void sweep_pw_panels(App& app, std::string_view workspace_id);
// Closes the workspace's panels, then opens a new one. Main thread.
void build_pw_panel(App& app, std::string const& workspace_id);
// Hand the window work to the main thread; fail only when it cannot be handed over.
[[nodiscard]] Result<void> open_pw_save_panel(App& app, std::string const& workspace_id);
[[nodiscard]] Result<void> close_pw_save_panel(App& app, std::string const& workspace_id);

// "open_pw_save_panel", "close_pw_save_panel".
void register_panel_commands(commands::Registry& registry);

} // namespace tovelin::vault
