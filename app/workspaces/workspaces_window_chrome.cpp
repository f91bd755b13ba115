/*
 * Keeps two small tables per App, keyed by window label: the last chrome height reported and the
 * windows whose chrome is expanded. Both live in the App's workspace books, so they last as long
 * as that object. Each function locks its own table only, and no two locks are ever held together
 * here.
 */
#include "workspaces/workspaces_window_chrome.h"

#include "core/app.h"
#include "workspaces/workspaces_state.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tovelin::workspaces {

namespace {

workspaces::ChromeHeights& CHROME_H(App& app) { return workspaces::of(app).books().chrome_heights; }

workspaces::ExpandedChrome& EXPANDED_CHROME(App& app) { return workspaces::of(app).books().expanded_chrome; }

} // namespace

std::optional<double> measured_chrome(App& app, std::string_view window_label)
{
    auto& table = CHROME_H(app);
    std::lock_guard lock(table.mutex);
    for (auto const& [label, height] : table.heights)
        if (label == window_label)
            return height;
    // Nothing reported yet differs from a reported height of 0, so callers can choose a default.
    return std::nullopt;
}

void set_measured_chrome(App& app, std::string_view window_label, double height)
{
    auto& table = CHROME_H(app);
    std::lock_guard lock(table.mutex);
    // Erasing before appending keeps at most one pair per label; a reported -5 is stored as 0.
    std::erase_if(table.heights, [&](auto const& pair) { return pair.first == window_label; });
    table.heights.emplace_back(std::string(window_label), std::max(height, 0.0));
}

bool chrome_expanded(App& app, std::string_view window_label)
{
    auto& table = EXPANDED_CHROME(app);
    std::lock_guard lock(table.mutex);
    return table.labels.contains(window_label);
}

void note_chrome_expanded(App& app, std::string_view window_label, bool expanded)
{
    auto& table = EXPANDED_CHROME(app);
    std::lock_guard lock(table.mutex);
    // Both directions may be repeated: a label already present is not added twice, and an unknown
    // one is left alone.
    if (expanded)
        table.labels.emplace(window_label);
    else if (auto it = table.labels.find(window_label); it != table.labels.end())
        table.labels.erase(it);
}

} // namespace tovelin::workspaces
