/*
 * Joins fixed prefixes to a workspace id's safe form, and takes the window prefix off again.
 */
#include "core/window_labels.h"

#include <algorithm>

namespace tovelin::window_labels {

std::string safe_id(std::string_view workspace_id)
{
    std::string safe(workspace_id);
    std::ranges::replace(safe, '-', '_');
    return safe;
}

std::string main_window(std::string_view workspace_id) { return window_for(safe_id(workspace_id)); }

std::string window_for(std::string_view safe) { return std::string(WINDOW_PREFIX).append(safe); }

std::string toolbar_for(std::string_view safe) { return std::string(TOOLBAR_PREFIX).append(safe); }

std::string rail_for(std::string_view safe) { return std::string(RAIL_PREFIX).append(safe); }

std::optional<std::string_view> safe_id_of_window(std::string_view label)
{
    // "ws_a_b" gives "a_b", while "rail_a_b" gives none. The result points into the caller's
    // label, so it must not outlive that text.
    if (!label.starts_with(WINDOW_PREFIX))
        return std::nullopt;
    return label.substr(WINDOW_PREFIX.size());
}

} // namespace tovelin::window_labels
