/*
 * Fits a workspace window's toolbar, rail and active tab to the window's size and keeps the chrome
 * stacked above the page. A chrome command derives the view labels from an id, records a new
 * toolbar height or expanded flag under the window's label where there is one to keep, and then
 * hands a layout step to the main thread. The step reads the window's size there, not before.
 * Refitting a workspace window rebuilds the layout from the same records, so they have to be
 * written before the step runs. A step that finds its window gone does nothing, and the command
 * still succeeds.
 */
#include "windows/workspaces_layout.h"

#include "core/debug_log.h"
#include "core/window_labels.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspaces_window_chrome.h"
#include "workspaces/workspaces_window_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovelin::windows {

namespace {

using workspaces::DEFAULT_CHROME_HEIGHT;
using workspaces::RAIL_WIDTH;

// The tallest toolbar height recorded, in logical pixels: taller than any real window, and small
// enough that every bound computed from it stays well inside an int.
constexpr double MAX_CHROME_HEIGHT = 16384;

// Rounds to the nearest pixel, halves away from zero: 80.5 gives 81. The cast relies on values
// that fit an int, which the limit on recorded heights helps to keep true.
int whole(double value) { return static_cast<int>(std::lround(value)); }

// Keeps two cases apart in the log: "missing" for a view that does not exist, and all -1 for one
// that exists but whose bounds could not be read.
std::string describe_view(App& app, std::string const& label)
{
    if (!app.shell().has_webview(label))
        return "missing";
    auto bounds = app.shell().webview_bounds(label);
    if (!bounds)
        return "(-1,-1 -1x-1)";
    return fmt::format("({},{} {}x{})", bounds->x, bounds->y, bounds->width, bounds->height);
}

// An error means only that the loop did not take the step. What the step itself ran into is not
// reported.
Result<void> on_main(App& app, std::function<void()> step)
{
    if (!workspaces::run_on_main_sync(app, std::move(step)))
        return fail("the event loop no longer takes work");
    return {};
}

} // namespace

void refit_workspace_window(App& app, std::string_view suffix, std::string_view window_id)
{
    auto& shell = app.shell();
    auto label = window_labels::window_for(suffix);
    if (!shell.has_window(label))
        return;
    auto inner = workspaces::views_area(app, label);
    if (!inner)
        return;
    // In fullscreen only the active tab is fitted again. Toolbar and rail keep their bounds until
    // a refit after fullscreen ends.
    if (tabs::window_is_fullscreen(app, label)) {
        tabs::refit_active(app, window_id);
        return;
    }
    double width = inner->width;
    double height = inner->height;
    // Until a height has been recorded for this window, the default stands in for it.
    double top = workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT);
    bool expanded = workspaces::chrome_expanded(app, label);
    auto toolbar = window_labels::toolbar_for(suffix);
    // Fails only when the view closed meanwhile; the next layout places it again.
    if (shell.has_webview(toolbar))
        (void)shell.set_webview_bounds(toolbar, { 0, 0, whole(width), whole(expanded ? height : top) });
    auto rail = window_labels::rail_for(suffix);
    if (shell.has_webview(rail)) {
        // The rail's current width carries its expanded state.
        auto current = shell.webview_bounds(rail);
        // The collapsed width is the floor, so a narrower rail is widened to it and a wider one
        // keeps its width.
        double rail_width = current ? std::max<double>(current->width, RAIL_WIDTH) : RAIL_WIDTH;
        // Fails only when the view closed meanwhile; the next layout places it again.
        (void)shell.set_webview_bounds(rail, { 0, whole(top), whole(rail_width), whole(std::max(height - top, 0.0)) });
    }
    tabs::refit_active(app, window_id);
}

void log_geometry(App& app, std::string_view suffix, std::string_view group_key, std::string_view reason)
{
    auto& shell = app.shell();
    auto label = window_labels::window_for(suffix);
    if (!shell.has_window(label))
        return;
    // This is the window's own size, while the layout works from the views' area, so the logged
    // size can differ from the one the bounds were computed from.
    auto inner = shell.window_bounds(label);
    std::string page;
    // Without a known group or an active tab the label stays empty, and the page is logged as
    // missing.
    if (auto group = tabs::group_info(app, group_key); group && group->active_tab)
        page = tabs::tab_label(*group->active_tab);
    debug::logf("GEOM {} {}: inner={} fullscreen={} chrome_h={} expanded={} toolbar={} rail={} page={}", reason, label,
        inner ? fmt::format("Some(({}, {}))", inner->width, inner->height) : std::string("None"), tabs::window_is_fullscreen(app, label),
        workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT), workspaces::chrome_expanded(app, label),
        describe_view(app, window_labels::toolbar_for(suffix)), describe_view(app, window_labels::rail_for(suffix)),
        page.empty() ? std::string("missing") : describe_view(app, page));
}

void raise_webview(App& app, std::string_view view_label)
{
    if (!app.shell().has_webview(view_label)) {
        debug::logf("lift_chrome: no webview {}", view_label);
        return;
    }
    // The title bar of a GTK window is outside the container of the views, so raising to the
    // top keeps it above; the container does not move keyboard focus when it restacks.
    (void)on_main(app, [&app, label = std::string(view_label)] { (void)app.shell().raise_webview(label); });
}

void lift_chrome(App& app, std::string_view window_label)
{
    if (auto safe = window_labels::safe_id_of_window(window_label)) {
        auto suffix = std::string(*safe);
        // The order matters: the toolbar is raised last and so ends above the rail, which it
        // overlaps when expanded.
        raise_webview(app, window_labels::rail_for(suffix));
        raise_webview(app, window_labels::toolbar_for(suffix));
        // The label yields only the safe form of the id, but the log needs the real one to find
        // the tab group. It is found by converting each open id and comparing; without a match
        // nothing is logged.
        for (auto const& id : open_workspace_ids(app)) {
            if (window_labels::safe_id(id) == suffix) {
                log_geometry(app, suffix, id, "lift");
                break;
            }
        }
    } else if (window_label.starts_with("torn_")) {
        raise_webview(app, "torntoolbar_" + std::string(window_label));
    }
}

namespace {

struct WindowSize {
    double width { 0 };
    double height { 0 };
};

// Empty when the window is gone or its area cannot be read; the layout steps then return without
// touching a view.
std::optional<WindowSize> window_size(App& app, std::string const& label)
{
    if (!app.shell().has_window(label))
        return std::nullopt;
    auto inner = workspaces::views_area(app, label);
    if (!inner)
        return std::nullopt;
    return WindowSize { static_cast<double>(inner->width), static_cast<double>(inner->height) };
}

Result<void> hand_to_main(App& app, std::function<void()> step)
{
    if (!workspaces::run_on_main_sync(app, std::move(step)))
        return fail("the event loop no longer takes work");
    return {};
}

} // namespace

Result<void> set_chrome_height(App& app, std::string_view workspace_id, double height)
{
    // This has to come before the clamp, which would let a NaN through to be stored and used in
    // every later layout. Infinity is refused too, not cut to the limit.
    if (!std::isfinite(height))
        return fail("height must be a finite number");
    height = std::clamp(height, 0.0, MAX_CHROME_HEIGHT);
    auto suffix = window_labels::safe_id(workspace_id);
    auto label = window_labels::window_for(suffix);
    double current = workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT);
    // A change below half a pixel is neither stored nor laid out: from 80, a height of 80.4 is
    // ignored while 80.5 goes on.
    if (std::abs(current - height) < 0.5)
        return {};
    workspaces::set_measured_chrome(app, label, height);
    debug::logf("chrome height {}: {} -> {} (toolbar refit)", label, whole(current), whole(height));
    return hand_to_main(app, [&app, label, suffix, id = std::string(workspace_id)] {
        auto size = window_size(app, label);
        if (!size)
            return;
        // Read again instead of captured, so that if another call stored a newer height meanwhile,
        // this step lays out with that one.
        double h = workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT);
        auto& shell = app.shell();
        // Fails only when the view closed meanwhile; the next layout places it again.
        if (auto toolbar = window_labels::toolbar_for(suffix); shell.has_webview(toolbar))
            (void)shell.set_webview_bounds(toolbar, { 0, 0, whole(size->width), whole(workspaces::chrome_expanded(app, label) ? size->height : h) });
        // Fails only when the view closed meanwhile; the next layout places it again.
        if (auto rail = window_labels::rail_for(suffix); shell.has_webview(rail))
            (void)shell.set_webview_bounds(rail, { 0, whole(h), whole(RAIL_WIDTH), whole(std::max(size->height - h, 0.0)) });
        tabs::refit_active(app, id);
    });
}

Result<void> set_toolbar_expanded(App& app, std::string_view workspace_id, bool expanded)
{
    auto suffix = window_labels::safe_id(workspace_id);
    auto label = window_labels::window_for(suffix);
    auto toolbar = window_labels::toolbar_for(suffix);
    // Recorded before the step, because a refit or a height change reads this flag to choose
    // between full height and toolbar height. Without it the next resize would collapse an open
    // toolbar.
    workspaces::note_chrome_expanded(app, label, expanded);
    return hand_to_main(app, [&app, label, toolbar, expanded] {
        auto size = window_size(app, label);
        if (!size)
            return;
        // Expanded, the toolbar covers the whole window; collapsed, it returns to the recorded
        // height. In a window 840 high with a recorded 80, it switches between 840 and 80.
        double height = expanded ? size->height : workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT);
        auto& shell = app.shell();
        if (!shell.has_webview(toolbar)) {
            debug::logf("toolbar expand {}: webview {} MISSING", label, toolbar);
        } else {
            auto resized = shell.set_webview_bounds(toolbar, { 0, 0, whole(size->width), whole(height) });
            debug::logf("toolbar expand {}: expanded={} h={} set_size={}", label, expanded, whole(height),
                resized ? std::string("Ok(())") : "Err(" + resized.error() + ")");
        }
        // At full height the toolbar lies over the rail and the page, so it has to be on top of
        // both to be seen.
        if (expanded)
            lift_chrome(app, label);
    });
}

// Unlike the toolbar, the rail has no recorded flag: the width set here is itself the state that a
// later refit reads back.
Result<void> set_rail_expanded(App& app, std::string_view workspace_id, bool expanded)
{
    auto suffix = window_labels::safe_id(workspace_id);
    auto label = window_labels::window_for(suffix);
    auto rail = window_labels::rail_for(suffix);
    return hand_to_main(app, [&app, label, rail, expanded] {
        auto size = window_size(app, label);
        if (!size)
            return;
        double width = expanded ? size->width : RAIL_WIDTH;
        // The rail starts below the toolbar even when expanded: with a height of 80 in a window
        // 840 high it gets y 80 and height 760. A window shorter than the toolbar gives height 0,
        // not a negative one.
        double h = workspaces::measured_chrome(app, label).value_or(DEFAULT_CHROME_HEIGHT);
        // Fails only when the view closed meanwhile; the next layout places it again.
        if (app.shell().has_webview(rail))
            (void)app.shell().set_webview_bounds(rail, { 0, whole(h), whole(width), whole(std::max(size->height - h, 0.0)) });
    });
}

Result<void> set_torn_toolbar_expanded(App& app, std::string_view window_id, bool expanded)
{
    // A torn-off window's id is already its label, so it is used as it stands, without the safe-id
    // conversion of workspace ids. Raising the toolbar later depends on its "torn_" prefix.
    auto label = std::string(window_id);
    auto toolbar = "torntoolbar_" + label;
    workspaces::note_chrome_expanded(app, label, expanded);
    return hand_to_main(app, [&app, label, toolbar, expanded] {
        auto size = window_size(app, label);
        if (!size)
            return;
        double height = expanded ? size->height : workspaces::measured_chrome(app, label).value_or(workspaces::TORN_CHROME_HEIGHT);
        // Fails only when the view closed meanwhile; the next layout places it again.
        if (app.shell().has_webview(toolbar))
            (void)app.shell().set_webview_bounds(toolbar, { 0, 0, whole(size->width), whole(height) });
        if (expanded)
            lift_chrome(app, label);
    });
}

void inherit_window_geometry(App& app, std::string_view from_id, std::string_view to_id)
{
    // A workspace needs no copy of its own geometry. If the source window is not open, nothing is
    // saved and the target's row stays as it was.
    if (from_id == to_id)
        return;
    auto label = window_labels::main_window(from_id);
    if (app.shell().has_window(label))
        workspaces::save_win_geom(app, to_id, label);
}

} // namespace tovelin::windows
