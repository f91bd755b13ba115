/*
 * Puts tab web views on screen, parks them out of sight and carries them between windows. A switch
 * parks the group's old active view, shows the new one and only then records it as active, because
 * show_tab_view compares the tab with the recorded one to decide whether to move the keyboard
 * focus. The rectangle of a shown view comes from tab_rect, which depends on the fullscreen labels
 * kept here and, for torn windows, on the height of their chrome. Delayed steps wait on the
 * scheduler and are then posted back to the main thread.
 */
#include "tabs/tabs_placement.h"

#include "core/debug_log.h"
#include "core/menu.h"
#include "tabs/tabs.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_state.h"
#include "workspaces/workspaces_window_chrome.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovelin::tabs {

namespace {

FullscreenWindows& FULLSCREEN_WINDOWS(App& app) { return of(app).books().fullscreen; }

void focus_page(App& app, std::string const& label, std::string_view reason)
{
    debug::logf("focus ({}) {}", reason, label);
    (void)app.shell().focus_webview(label); // fails only when the view closed meanwhile
}

// Runs `step` on the main thread after `delay` on the App's clock.
void after(App& app, std::chrono::milliseconds delay, std::function<void()> step)
{
    // False only when the loop is gone at shutdown.
    app.scheduler().after(delay, "tab focus", [&app, step = std::move(step)] { (void)app.shell().post_to_main(step); });
}

} // namespace

shell::Rect to_shell_rect(workspaces::RectF const& rect)
{
    // std::lround rounds halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11. Each of
    // the four values is rounded on its own.
    auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
    return { whole(rect.x), whole(rect.y), whole(rect.width), whole(rect.height) };
}

void show_in_group(App& app, std::string_view window_id, std::string_view tab_id, std::string_view url)
{
    auto group = group_info(app, window_id);
    // Showing the tab that is already active must not park it first, hence the comparison.
    if (group && group->active_tab && *group->active_tab != tab_id)
        hide_tab_view(app, window_id, *group->active_tab);
    // The view has to exist before show_tab_view, which gives up when it finds none.
    ensure_tab_live(app, window_id, tab_id, url);
    show_tab_view(app, window_id, tab_id);
    // Recorded last: set any earlier, the tab would look already shown to show_tab_view and would
    // not get the focus.
    set_group_active(app, window_id, std::string(tab_id));
}

void place_into_group(App& app, std::string_view window_id, std::string_view tab_id)
{
    auto group = group_info(app, window_id);
    if (group && group->active_tab && *group->active_tab != tab_id)
        hide_tab_view(app, window_id, *group->active_tab);
    // With no view for the tab, this call only logs, yet the tab is still recorded as active
    // below.
    show_tab_view(app, window_id, tab_id);
    set_group_active(app, window_id, std::string(tab_id));
}

void show_tab_view(App& app, std::string_view window_id, std::string_view tab_id)
{
    auto& shell = app.shell();
    auto group = group_info(app, window_id);
    if (!group || !shell.has_window(group->window_label))
        return;
    auto label = tab_label(tab_id);
    if (!shell.has_webview(label)) {
        debug::logf("show {}: webview MISSING - blank content", tab_id);
        return;
    }
    auto fresh = group_info(app, window_id);
    // A missing group or a group without an active tab counts as a switch too. During a refit the
    // recorded tab equals this one, so the view is placed again without taking the focus.
    bool newly_shown = !fresh || !fresh->active_tab || *fresh->active_tab != tab_id;
    auto rect = tab_rect(app, group->window_label, group->torn);
    if (group->torn) {
        auto inner = shell.window_bounds(group->window_label);
        debug::logf("show torn tab {} in {}: chrome_h={} inset={} pos=({},{}) size={}x{} inner={}", tab_id, group->window_label,
            workspaces::measured_chrome(app, group->window_label).value_or(workspaces::TORN_CHROME_HEIGHT),
            title_bar_inset(app, group->window_label), rect.x, rect.y, rect.width, rect.height,
            inner ? fmt::format("Some(({}, {}))", inner->width, inner->height) : std::string("None"));
    }
    // Fails only when the view closed meanwhile; the next layout places it again.
    (void)shell.set_webview_bounds(label, to_shell_rect(rect));
    if (newly_shown) {
        focus_page(app, label, "switch");
        // Asked again once the switch's clicks have settled, unless the person has sent the
        // keyboard to the window's chrome meanwhile (Ctrl+L and typing at once in a new window):
        // taking it back then would send the rest of the typed address to the page.
        auto asked = chrome_asks(app, window_id);
        // The label and window id are captured as owned strings, since the caller's views may be
        // gone after 120 ms. The view is looked up again because the tab may have closed in that
        // time.
        after(app, std::chrono::milliseconds(120), [&app, label, window = std::string(window_id), asked] {
            if (app.shell().has_webview(label) && chrome_asks(app, window) == asked)
                focus_page(app, label, "switch+120ms");
        });
    }
    menu::sync_find_shortcut(app);
    {
        // A shown tab is no longer parked, so its parking time goes. The block releases the mutex
        // before tab_shown is called.
        auto& parked = PARKED_AT(app);
        std::lock_guard lock(parked.mutex);
        if (auto it = parked.at.find(tab_id); it != parked.at.end())
            parked.at.erase(it);
    }
    of(app).views().tab_shown(std::string(tab_id));
}

void hide_tab_view(App& app, std::string_view, std::string_view tab_id)
{
    auto& shell = app.shell();
    auto label = tab_label(tab_id);
    // A view 800 by 600 ends up at (0, 100000), still 800 by 600, so its page sees no resize. A
    // tab without a view skips this step but still gets a parking time below.
    if (auto bounds = shell.webview_bounds(label)) {
        // Only the position changes: the parked view keeps its size.
        (void)shell.set_webview_bounds(label, { 0, static_cast<int>(PARKED_Y), bounds->width, bounds->height });
    }
    auto& parked = PARKED_AT(app);
    std::lock_guard lock(parked.mutex);
    // Parking a tab again overwrites its earlier time. The steady clock keeps such times
    // comparable when the wall clock is changed.
    parked.at.insert_or_assign(std::string(tab_id), app.clock().steady_now());
}

bool move_tab_webview(App& app, std::string_view tab_id, std::string_view target_window_id, std::string_view url, int chrome_flag)
{
    auto& shell = app.shell();
    // Both target checks come before the view is touched, so a false answer from them leaves the
    // tab where it was and move_on_main stops before writing the row.
    auto group = group_info(app, target_window_id);
    if (!group) {
        debug::logf("move_tab_webview: no target group {}", target_window_id);
        return false;
    }
    if (!shell.has_window(group->window_label)) {
        debug::logf("move_tab_webview: no target window {}", group->window_label);
        return false;
    }
    auto label = tab_label(tab_id);
    bool live = tab_is_live(app, tab_id);
    bool exists = shell.has_webview(label);
    debug::logf("move_tab_webview tab={} -> {} live={} webview={} chrome={}", tab_id, target_window_id, live, exists, chrome_flag);
    if (live) {
        // A tab marked live without a view has nothing to reparent, so the move is refused instead
        // of building a second page for it.
        if (!exists)
            return false;
        auto started = std::chrono::steady_clock::now();
        // The live page changes its parent window and keeps its state. On failure nothing has been
        // recorded yet, and the caller leaves the stored row alone.
        if (auto moved = shell.reparent_webview(label, group->window_label); !moved) {
            debug::logf("move reparent FAILED tab={}: {}", tab_id, moved.error());
            return false;
        }
        // Fails only when the view closed meanwhile; the next layout places it again.
        (void)shell.set_webview_bounds(label, to_shell_rect(tab_rect(app, group->window_label, group->torn)));
        lift_chrome(app, group->window_label);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        debug::logf("reparent {}ms Ok", elapsed);
        mark_live(app, tab_id);
        return true;
    }
    // A tab that is not live gets a new view from its address. A failed build still answers true:
    // there was no live page to lose, so the caller goes on to move the row and make the tab
    // active in the target.
    if (auto built = build_view(app, group->window_label, group->workspace_id, tab_id, url); !built) {
        debug::logf("move build-fresh tab={} FAILED: {}", tab_id, built.error());
        return true;
    }
    {
        // Once a view is built, the tab must leave the sleeping set, or tabs_for would go on
        // reporting it as asleep.
        auto& slept = SLEPT(app);
        std::lock_guard lock(slept.mutex);
        slept.ids.erase(std::string(tab_id));
    }
    mark_live(app, tab_id);
    lift_chrome(app, group->window_label);
    debug::logf("move build-fresh tab={} on {} ok", tab_id, group->window_label);
    return true;
}

workspaces::RectF group_content_rect(App& app, std::string_view window_label, bool torn)
{
    // The area is optional: a window of 0 by 600 is treated like one that cannot be read, so the
    // fallbacks below apply instead of a rectangle without width.
    auto inner = workspaces::views_area(app, window_label);
    // A window that has no size yet (just built, not laid out) counts as unreadable.
    if (inner && (inner->width <= 0 || inner->height <= 0))
        inner.reset();
    // Fullscreen gives the whole area to the page, with no chrome taken off. When the size is
    // unreadable, the ordinary calculation below is used even in fullscreen.
    if (window_is_fullscreen(app, window_label) && inner)
        return { 0, 0, std::max<double>(inner->width, 1), std::max<double>(inner->height, 1) };
    if (!torn)
        return workspaces::content_rect(app, window_label);
    double width = inner ? std::max<double>(inner->width, 1) : 1000;
    double height = inner ? static_cast<double>(inner->height) : 750;
    double chrome = workspaces::measured_chrome(app, window_label).value_or(workspaces::TORN_CHROME_HEIGHT);
    // The content starts under the chrome and takes the remaining height: an 800 by 600 window
    // with 40 units of chrome gives (0, 40, 800, 560). A window shorter than its chrome gives
    // height 0, not a negative one.
    return { 0, chrome, width, std::max(height - chrome, 0.0) };
}

workspaces::RectF tab_rect(App& app, std::string_view window_label, bool torn)
{
    // Returns before the torn inset is applied, so a fullscreen page begins at the very top.
    if (window_is_fullscreen(app, window_label)) {
        if (auto inner = workspaces::views_area(app, window_label))
            return { 0, 0, static_cast<double>(inner->width), static_cast<double>(inner->height) };
    }
    auto rect = group_content_rect(app, window_label, torn);
    if (torn) {
        double inset = title_bar_inset(app, window_label);
        // The top moves down and the height shrinks by the same amount, which keeps the bottom
        // edge in place as long as the height stays above 0.
        rect.y += inset;
        rect.height = std::max(rect.height - inset, 0.0);
    }
    return rect;
}

double title_bar_inset(App&, std::string_view)
{
    return 0;
}

void refit_active(App& app, std::string_view window_id)
{
    // The active tab is read when this runs, so a relayout scheduled before a switch refits the
    // newly active tab and not the former one.
    auto group = group_info(app, window_id);
    if (group && group->active_tab)
        show_tab_view(app, window_id, *group->active_tab);
}

void schedule_relayout(App& app, std::string_view window_id)
{
    after(app, std::chrono::milliseconds(220), [&app, id = std::string(window_id)] { refit_active(app, id); });
}

bool window_is_fullscreen(App& app, std::string_view window_label)
{
    auto& windows = FULLSCREEN_WINDOWS(app);
    std::lock_guard lock(windows.mutex);
    return std::find(windows.labels.begin(), windows.labels.end(), window_label) != windows.labels.end();
}

void set_fullscreen_label(App& app, std::string_view window_label, bool fullscreen)
{
    auto& windows = FULLSCREEN_WINDOWS(app);
    std::lock_guard lock(windows.mutex);
    // Erasing first keeps a label from being listed twice when fullscreen is reported repeatedly,
    // and clearing a label that is not listed does nothing.
    std::erase(windows.labels, std::string(window_label));
    if (fullscreen)
        windows.labels.emplace_back(window_label);
}

void clear_fullscreen_label(App& app, std::string_view window_label)
{
    set_fullscreen_label(app, window_label, false);
}

} // namespace tovelin::tabs
