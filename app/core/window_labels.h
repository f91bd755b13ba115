#pragma once

#include <optional>
#include <string>
#include <string_view>

// The labels of a workspace's main window and of its chrome views. They are built from the
// workspace id's safe form (every "-" as "_"), so that a label never carries a "-".
namespace tovelin::window_labels {

inline constexpr std::string_view WINDOW_PREFIX = "ws_";
inline constexpr std::string_view TOOLBAR_PREFIX = "toolbar_";
inline constexpr std::string_view RAIL_PREFIX = "rail_";

// The workspace id with every "-" as "_".
[[nodiscard]] std::string safe_id(std::string_view workspace_id);

// "ws_<safe id>": the workspace's main window.
[[nodiscard]] std::string main_window(std::string_view workspace_id);

// The main window and its chrome views, from the safe id.
[[nodiscard]] std::string window_for(std::string_view safe);
[[nodiscard]] std::string toolbar_for(std::string_view safe);
[[nodiscard]] std::string rail_for(std::string_view safe);

// The safe id of a main window's label; none for any other label.
[[nodiscard]] std::optional<std::string_view> safe_id_of_window(std::string_view label);

} // namespace tovelin::window_labels
