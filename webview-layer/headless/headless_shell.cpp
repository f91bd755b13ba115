/*
 * Keeps windows, web views, menus, events and dialogs as in-memory records, so an application can
 * be driven and inspected without a display. Calls from the application change these records,
 * calls such as fire_window_event and finish_load play the part of the desktop, and the readers at
 * the end return copies. m_state_mutex guards most of the records, m_listener_mutex the event
 * listeners, and m_queue_mutex the task queue with the exit status. Handlers, observers and
 * listeners are copied out under their lock and called after it is released, so they may call back
 * into the shell. Posted tasks run only while a thread is inside run_until_idle or run_until.
 */
#include "headless/headless_shell.h"

#include <algorithm>
#include <cstdio>

namespace tovelin::headless {

namespace {

// Returning std::unexpected rather than a full result lets one helper serve callers with different
// value types, such as Expected<void>, Expected<Rect> and Expected<bool>.
std::unexpected<std::string> no_window(std::string_view label) { return std::unexpected("no window labelled " + std::string(label)); }

std::unexpected<std::string> no_view(std::string_view label) { return std::unexpected("no web view labelled " + std::string(label)); }

// Searches depth first, testing an item before its children, and returns the first match. Items
// with an empty id never match, even when the id asked for is empty. The pointer leads into the
// given vector, so it is good only while that tree is unchanged.
MenuItem* find_item(std::vector<MenuItem>& items, std::string_view id)
{
    for (auto& item : items) {
        if (!item.id.empty() && item.id == id)
            return &item;
        if (auto* child = find_item(item.children, id))
            return child;
    }
    return nullptr;
}

// An item can be activated when it and every menu above it are enabled.
bool find_enabled_path(std::vector<MenuItem> const& items, std::string_view id, bool& enabled)
{
    // The recursion finds the item first and then combines the flags on the way back up. With an
    // enabled "save" under a disabled "file", the inner call sets enabled to true and the outer
    // one turns it to false. The flag is left untouched when the id is not found, so callers must
    // check the return value first.
    for (auto const& item : items) {
        if (!item.id.empty() && item.id == id) {
            enabled = item.enabled;
            return true;
        }
        if (find_enabled_path(item.children, id, enabled)) {
            enabled = enabled && item.enabled;
            return true;
        }
    }
    return false;
}

} // namespace

// The constructing thread counts as the main thread until adopt_current_thread_as_main names
// another. The clock is the system clock until set_clock replaces it.
HeadlessShell::HeadlessShell()
    : m_clock([] { return std::chrono::system_clock::now(); })
    , m_main_thread(std::this_thread::get_id())
{
}

HeadlessShell::~HeadlessShell() { shutdown(); }

// Windows ------------------------------------------------------------------------------------

WindowState* HeadlessShell::find_window(std::string_view label)
{
    // Takes no lock itself, like the other find_ methods: the caller must hold m_state_mutex, and
    // must not use the returned pointer after releasing it or after the entry is erased.
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : &found->second;
}

WindowState const* HeadlessShell::find_window(std::string_view label) const
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : &found->second;
}

WebViewState* HeadlessShell::find_view(std::string_view label)
{
    auto found = m_views.find(label);
    return found == m_views.end() ? nullptr : &found->second;
}

WebViewState const* HeadlessShell::find_view(std::string_view label) const
{
    auto found = m_views.find(label);
    return found == m_views.end() ? nullptr : &found->second;
}

Expected<void> HeadlessShell::create_window(WindowSpec const& spec)
{
    {
        // Held only while the window is recorded. create_webview takes the same mutex itself, so
        // the block must end before the call at the bottom.
        std::lock_guard lock(m_state_mutex);
        if (spec.label.empty())
            return std::unexpected("a window needs a label");
        if (find_window(spec.label))
            return std::unexpected("a window labelled " + spec.label + " already exists");
        // A parent has to exist before its child, so windows must be created from the outside in.
        if (spec.parent && !find_window(*spec.parent))
            return std::unexpected("no window labelled " + *spec.parent);
        WindowState window;
        window.spec = spec;
        window.title = spec.title;
        // A missing position becomes 0, and each size is raised to its minimum: width 300 with
        // min_width 400 gives 400.
        window.bounds = Rect { spec.x.value_or(0), spec.y.value_or(0), std::max(spec.width, spec.min_width), std::max(spec.height, spec.min_height) };
        window.visible = spec.visible;
        window.maximized = spec.maximized;
        window.dark = spec.dark_background;
        // Each window gets its own number, 0x10 above the one before, so 0x40 would be followed by
        // 0x50. Closing a window does not lower the counter, so its handle is not handed out
        // again.
        window.handle = m_next_handle;
        m_next_handle += 0x10;
        m_windows.emplace(spec.label, std::move(window));
        // This list keeps the order of creation, which window_labels returns. remove_window has to
        // erase from both the map and this list to keep them in step.
        m_window_order.push_back(spec.label);
    }
    if (!spec.app_page)
        return {};
    // The app page becomes a view with the same label as its window. Views and windows are looked
    // up in separate maps, so the shared label does not clash.
    WebViewSpec view;
    view.label = spec.label;
    view.window = spec.label;
    view.kind = ViewKind::App;
    view.url = *spec.app_page;
    // View bounds start at 0, 0 because they are relative to the window. The size repeats the
    // clamping above so that the page fills the window exactly.
    view.bounds = Rect { 0, 0, std::max(spec.width, spec.min_width), std::max(spec.height, spec.min_height) };
    view.dark_background = spec.dark_background;
    view.report_navigation = spec.report_navigation;
    view.own_process = spec.own_process;
    return create_webview(view);
}

bool HeadlessShell::has_window(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    return find_window(label) != nullptr;
}

std::vector<std::string> HeadlessShell::window_labels() const
{
    std::lock_guard lock(m_state_mutex);
    return m_window_order;
}

CloseDecision HeadlessShell::deliver(WindowEvent const& event)
{
    // The handler is copied so that it can run without the lock. It may then call back into the
    // shell, or replace itself through set_window_event_handler, while this copy stays alive until
    // the call returns.
    shell::WindowEventHandler handler;
    {
        std::lock_guard lock(m_state_mutex);
        auto found = m_handlers.find(event.label);
        // A window nobody listens to can always be closed, since a missing or empty handler counts
        // as consent.
        if (found == m_handlers.end() || !found->second)
            return CloseDecision::Allow;
        handler = found->second;
    }
    return handler(event);
}

// Removes the window's records first and tells its handler afterwards, so during both events the
// window can no longer be found. A second call for the same label, even from inside the handler,
// returns early and delivers nothing.
void HeadlessShell::remove_window(std::string const& label)
{
    bool was_focused = false;
    {
        std::lock_guard lock(m_state_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        // Views do not outlive their window. A focused view among them must also give up
        // m_focused_view, or that label would name a view that is gone.
        for (auto const& view : window->views) {
            if (m_focused_view == view)
                m_focused_view.reset();
            m_views.erase(view);
        }
        // Remembered here because m_focused_window is cleared under the lock, while the Unfocused
        // event can go out only after the lock is released.
        was_focused = m_focused_window == label;
        if (was_focused)
            m_focused_window.reset();
        m_windows.erase(label);
        std::erase(m_window_order, label);
    }
    // Unfocused comes before Destroyed, so the handler sees the focus leave before it hears that
    // the window has gone.
    if (was_focused)
        deliver(WindowEvent { WindowEventKind::Unfocused, label, {} });
    deliver(WindowEvent { WindowEventKind::Destroyed, label, {} });
    std::lock_guard lock(m_state_mutex);
    // Dropped last, because both deliver calls above look the handler up in m_handlers.
    m_handlers.erase(label);
}

Expected<void> HeadlessShell::close_window(std::string_view label)
{
    if (!has_window(label))
        return no_window(label);
    // Asks the handler, which may refuse. Success here means only that the window existed and the
    // request was made, so callers should use has_window to learn whether it really closed.
    fire_window_event(WindowEvent { WindowEventKind::CloseRequested, std::string(label), {} });
    return {};
}

// Skips the CloseRequested question that close_window asks, so the handler cannot refuse and hears
// only that the window is going.
Expected<void> HeadlessShell::destroy_window(std::string_view label)
{
    if (!has_window(label))
        return no_window(label);
    remove_window(std::string(label));
    return {};
}

Expected<void> HeadlessShell::show_window(std::string_view label)
{
    // Like the other plain setters for windows, this changes the record and delivers no event.
    // Handlers hear about changes that arrive through fire_window_event, and about focus and
    // removal.
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->visible = true;
    return {};
}

// Focus is left alone, so a hidden window can still be reported as focused.
Expected<void> HeadlessShell::hide_window(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->visible = false;
    return {};
}

// Clears only the minimized flag. A window that was maximized before it was minimized is therefore
// still maximized afterwards.
Expected<void> HeadlessShell::unminimize_window(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->minimized = false;
    return {};
}

Expected<void> HeadlessShell::unmaximize_window(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->maximized = false;
    return {};
}

// Moves the window and keeps its size, whereas set_window_bounds replaces all four values.
Expected<void> HeadlessShell::set_window_position(std::string_view label, int x, int y)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->bounds.x = x;
    window->bounds.y = y;
    return {};
}

Expected<void> HeadlessShell::set_window_state(std::string_view label, bool minimized, bool maximized)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->minimized = minimized;
    window->maximized = maximized;
    return {};
}

void HeadlessShell::set_focus(std::optional<std::string> label)
{
    // Both windows' flags and m_focused_window change in one locked step, and the events follow.
    // Moving from "a" to "b" delivers Unfocused to "a" and then Focused to "b", and the first
    // handler already sees "b" as focused. Passing nullopt only takes the focus away.
    std::optional<std::string> previous;
    {
        std::lock_guard lock(m_state_mutex);
        // Asking for the focus that is already in place delivers no events, so a handler that
        // focuses its own window again does not start a loop.
        if (m_focused_window == label)
            return;
        previous = m_focused_window;
        if (previous) {
            if (auto* window = find_window(*previous))
                window->focused = false;
        }
        m_focused_window = label;
        if (label) {
            if (auto* window = find_window(*label))
                window->focused = true;
        }
    }
    if (previous)
        deliver(WindowEvent { WindowEventKind::Unfocused, *previous, {} });
    if (label)
        deliver(WindowEvent { WindowEventKind::Focused, *label, {} });
}

Expected<void> HeadlessShell::focus_window(std::string_view label)
{
    if (!has_window(label))
        return no_window(label);
    set_focus(std::string(label));
    return {};
}

Expected<void> HeadlessShell::set_window_title(std::string_view label, std::string_view title)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->title = std::string(title);
    return {};
}

// Stored as given: the minimum size that create_window applies is not applied again here.
Expected<void> HeadlessShell::set_window_bounds(std::string_view label, Rect bounds)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->bounds = bounds;
    return {};
}

Expected<Rect> HeadlessShell::window_bounds(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    if (!window)
        return no_window(label);
    return window->bounds;
}

// Answers false for an unknown label as well, as do the visible and maximized queries.
// is_window_fullscreen reports an error instead, so its callers can tell the two cases apart.
bool HeadlessShell::is_window_focused(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    return window && window->focused;
}

bool HeadlessShell::is_window_visible(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    return window && window->visible;
}

bool HeadlessShell::is_window_maximized(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    return window && window->maximized;
}

Expected<void> HeadlessShell::set_window_fullscreen(std::string_view label, bool fullscreen)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->fullscreen = fullscreen;
    return {};
}

Expected<bool> HeadlessShell::is_window_fullscreen(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    if (!window)
        return no_window(label);
    return window->fullscreen;
}

Expected<void> HeadlessShell::set_window_dark(std::string_view label, bool dark)
{
    std::lock_guard lock(m_state_mutex);
    auto* window = find_window(label);
    if (!window)
        return no_window(label);
    window->dark = dark;
    return {};
}

// Returns 0 for an unknown label.
std::uintptr_t HeadlessShell::native_handle(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    return window ? window->handle : 0;
}

// The window need not exist yet, so a handler can be set before create_window. Setting another
// replaces the first, and remove_window drops it.
void HeadlessShell::set_window_event_handler(std::string_view label, shell::WindowEventHandler handler)
{
    std::lock_guard lock(m_state_mutex);
    m_handlers[std::string(label)] = std::move(handler);
}

// Plays an event as the desktop would: the record is updated first, then the handler hears about
// it. The result carries the handler's decision for the events that reach the bottom, and Allow
// for those that return early.
CloseDecision HeadlessShell::fire_window_event(WindowEvent const& event)
{
    if (!has_window(event.label))
        return CloseDecision::Allow;
    switch (event.kind) {
    case WindowEventKind::Focused:
        // set_focus delivers the events for both windows involved. Falling through to deliver
        // below would send Focused a second time.
        set_focus(event.label);
        return CloseDecision::Allow;
    case WindowEventKind::Unfocused: {
        bool focused = false;
        {
            std::lock_guard lock(m_state_mutex);
            focused = m_focused_window == event.label;
        }
        // Only the window that holds the focus can lose it. An Unfocused event for another window
        // changes nothing and is not delivered.
        if (focused)
            set_focus(std::nullopt);
        return CloseDecision::Allow;
    }
    case WindowEventKind::Destroyed:
        // remove_window delivers Destroyed itself, hence the early return.
        remove_window(event.label);
        return CloseDecision::Allow;
    case WindowEventKind::Moved:
    case WindowEventKind::Resized:
    case WindowEventKind::Minimized:
    case WindowEventKind::Restored: {
        std::lock_guard lock(m_state_mutex);
        auto* window = find_window(event.label);
        // A move takes only the position and a resize only the size. The other half of
        // event.bounds is ignored, so a Moved event with zero width does not shrink the window.
        if (event.kind == WindowEventKind::Moved) {
            window->bounds.x = event.bounds.x;
            window->bounds.y = event.bounds.y;
        } else if (event.kind == WindowEventKind::Resized) {
            window->bounds.width = event.bounds.width;
            window->bounds.height = event.bounds.height;
        } else {
            // Restored clears the flag, as the only other kind that gets here. The maximized flag
            // is not touched.
            window->minimized = event.kind == WindowEventKind::Minimized;
        }
        break;
    }
    case WindowEventKind::CloseRequested:
        break;
    }
    auto decision = deliver(event);
    // The window goes only when its handler allowed it. remove_window then delivers Destroyed, so
    // an accepted close produces two calls to the handler, and a third in between if the window
    // had the focus.
    if (event.kind == WindowEventKind::CloseRequested && decision == CloseDecision::Allow)
        remove_window(event.label);
    return decision;
}

// Web views ----------------------------------------------------------------------------------

Expected<void> HeadlessShell::create_webview(WebViewSpec const& spec)
{
    // Labels are unique among all views, not just within one window. All checks come before any
    // change, so a failed call leaves nothing behind.
    std::lock_guard lock(m_state_mutex);
    if (spec.label.empty())
        return std::unexpected("a web view needs a label");
    if (find_view(spec.label))
        return std::unexpected("a web view labelled " + spec.label + " already exists");
    auto* window = find_window(spec.window);
    if (!window)
        return no_window(spec.window);
    WebViewState view;
    view.spec = spec;
    view.window = spec.window;
    view.bounds = spec.bounds;
    view.visible = spec.visible;
    view.zoom = spec.zoom;
    // A view without an address starts with an empty history and is not loading. That is why the
    // readers and navigate test for an empty history before indexing it.
    if (!spec.url.empty()) {
        view.history.push_back(spec.url);
        view.loading = true;
    }
    m_views.emplace(spec.label, std::move(view));
    // The window lists its views by label in stacking order with the topmost last, so a new view
    // starts on top. Each view must appear in the list of exactly the window it names.
    window->views.push_back(spec.label);
    return {};
}

bool HeadlessShell::has_webview(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    return find_view(label) != nullptr;
}

std::optional<std::string> HeadlessShell::webview_window(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    if (!view)
        return std::nullopt;
    return view->window;
}

// The caller holds the lock. This undoes only the window's side of the link, so the caller must
// then list the view again or erase it.
void HeadlessShell::detach_view(WebViewState& view)
{
    if (auto* window = find_window(view.window))
        std::erase(window->views, view.spec.label);
}

Expected<void> HeadlessShell::close_webview(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    detach_view(*view);
    if (m_focused_view == label)
        m_focused_view.reset();
    // Comes last because erasing the entry leaves the view pointer dangling.
    m_views.erase(m_views.find(label));
    return {};
}

Expected<void> HeadlessShell::set_webview_bounds(std::string_view label, Rect bounds)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->bounds = bounds;
    return {};
}

Expected<void> HeadlessShell::set_webview_visible(std::string_view label, bool visible)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->visible = visible;
    return {};
}

// Raising means moving the label to the end of the window's list, where the topmost view stands.
// With views a, b, c, raising a gives b, c, a.
Expected<void> HeadlessShell::raise_webview(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    detach_view(*view);
    find_window(view->window)->views.push_back(view->spec.label);
    return {};
}

// Both labels are checked before the view is detached, so a failed call leaves it where it was.
// The view lands on top in the target window and keeps its bounds. Moving it to the window it is
// already in simply raises it.
Expected<void> HeadlessShell::reparent_webview(std::string_view label, std::string_view window_label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    auto* target = find_window(window_label);
    if (!target)
        return no_window(window_label);
    detach_view(*view);
    view->window = std::string(window_label);
    target->views.push_back(view->spec.label);
    return {};
}

// Focus among views is kept apart from focus among windows: this neither moves the window focus
// nor delivers an event.
Expected<void> HeadlessShell::focus_webview(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    if (m_focused_view) {
        if (auto* previous = find_view(*m_focused_view))
            previous->focused = false;
    }
    // Set after the previous view is cleared. When the view already has the focus, both are the
    // same record, and the other order would leave it unfocused.
    view->focused = true;
    m_focused_view = std::string(label);
    return {};
}

Expected<void> HeadlessShell::navigate(std::string_view label, std::string_view url)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    // A new address drops the forward entries, as a browser does.
    if (!view->history.empty())
        view->history.resize(view->history_index + 1);
    // With history a, b, c and index 1, the resize keeps a, b, and adding d gives a, b, d with
    // index 2. The test for an empty history matters because resizing to index 0 plus 1 would
    // create a blank first entry.
    view->history.emplace_back(url);
    view->history_index = view->history.size() - 1;
    // The old page's title does not fit the new address, so there is none until finish_load
    // supplies it.
    view->title.reset();
    view->loading = true;
    return {};
}

Expected<void> HeadlessShell::reload(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    // Counted even when there is nothing to load. The loading flag is raised only if the view has
    // an address.
    ++view->reloads;
    view->loading = !view->history.empty();
    return {};
}

Expected<void> HeadlessShell::stop_loading(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->loading = false;
    return {};
}

Expected<void> HeadlessShell::go_back(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    // On the first entry this does nothing and still succeeds. Otherwise only the index moves, so
    // the entries ahead remain for go_forward until navigate cuts them off.
    if (view->history_index > 0) {
        --view->history_index;
        view->title.reset();
        view->loading = true;
    }
    return {};
}

Expected<void> HeadlessShell::go_forward(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    // Written as index plus 1 rather than size minus 1, because the size is unsigned and an empty
    // history would wrap round to a huge number.
    if (view->history_index + 1 < view->history.size()) {
        ++view->history_index;
        view->title.reset();
        view->loading = true;
    }
    return {};
}

bool HeadlessShell::can_go_back(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    return view && view->history_index > 0;
}

bool HeadlessShell::can_go_forward(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    return view && view->history_index + 1 < view->history.size();
}

// Gives the entry at the current index, which changes as soon as navigate or go_back is called and
// not only when the load finishes.
std::optional<std::string> HeadlessShell::webview_url(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    if (!view || view->history.empty())
        return std::nullopt;
    return view->history[view->history_index];
}

std::optional<std::string> HeadlessShell::webview_title(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    if (!view)
        return std::nullopt;
    return view->title;
}

Expected<void> HeadlessShell::set_zoom(std::string_view label, double factor)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->zoom = factor;
    return {};
}

Expected<void> HeadlessShell::evaluate_script(std::string_view label, std::string_view script)
{
    // A location script in a view that shows a PDF becomes a load (headless_engine.cpp).
    if (auto target = pdf_reroute(label, script))
        return navigate(label, *target);
    // Locked only now, because navigate above takes the same mutex. A script that became a load is
    // not recorded, so scripts_for will not show it.
    std::lock_guard lock(m_state_mutex);
    if (!find_view(label))
        return no_view(label);
    m_scripts.push_back(ScriptRecord { std::string(label), std::string(script), m_clock() });
    return {};
}

// Keeps the markup beside the history and adds no entry, so webview_url goes on reporting the
// address from before.
Expected<void> HeadlessShell::load_html(std::string_view label, std::string_view html)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->html = std::string(html);
    view->loading = true;
    return {};
}

// Ends a load begun by create_webview, navigate, reload, load_html or a move through the history.
// Passing no title clears the one the view had.
Expected<void> HeadlessShell::finish_load(std::string_view label, std::optional<std::string> title)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->loading = false;
    view->title = std::move(title);
    return {};
}

// Events -------------------------------------------------------------------------------------

void HeadlessShell::record_event(EmittedEvent event)
{
    // The event is stored before the observer runs, so an observer that calls events() finds it
    // there. The copy lets the observer run without the lock and replace itself.
    std::function<void(EmittedEvent const&)> observer;
    {
        std::lock_guard lock(m_state_mutex);
        m_events.push_back(event);
        observer = m_event_observer;
    }
    if (observer)
        observer(event);
}

void HeadlessShell::notify_listeners(std::string_view event, std::string_view payload, std::string_view source)
{
    // Callbacks are gathered under the lock and called without it, so one may call listen or
    // unlisten. The shared pointers fix the set for this event: a listener removed midway is still
    // called, and one added midway waits for the next event.
    std::vector<std::shared_ptr<shell::EventListener>> matching;
    {
        std::lock_guard lock(m_listener_mutex);
        for (auto const& [id, listener] : m_listeners) {
            if (listener.event == event)
                matching.push_back(listener.callback);
        }
    }
    std::string payload_text(payload);
    std::string source_text(source);
    for (auto const& callback : matching)
        (*callback)(payload_text, source_text);
}

void HeadlessShell::emit(std::string_view event, std::string_view payload_json)
{
    // Listeners reached through emit run on the main thread. From another thread the event is
    // neither recorded nor heard until the loop runs the posted task, and after shutdown it is
    // dropped.
    if (!is_main_thread()) {
        // The views are copied into strings because the caller's text may be gone by the time the
        // task runs.
        post_to_main([this, event = std::string(event), payload = std::string(payload_json)] { emit(event, payload); });
        return;
    }
    // The target "*" marks an event for everyone, where emit_to puts a view's label. The empty
    // last field means that it came from native code and not from a page.
    record_event(EmittedEvent { std::string(event), "*", std::string(payload_json), "" });
    notify_listeners(event, payload_json, "");
}

void HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json)
{
    if (!is_main_thread()) {
        post_to_main([this, label = std::string(label), event = std::string(event), payload = std::string(payload_json)] {
            emit_to(label, event, payload);
        });
        return;
    }
    // As in the GTK shell, native listeners hear events addressed to one view as well.
    record_event(EmittedEvent { std::string(event), std::string(label), std::string(payload_json), "" });
    notify_listeners(event, payload_json, "");
}

// Speaks for a page, so the sending view's label is kept in the record and passed to the listeners
// as the source. It runs at once on the calling thread.
void HeadlessShell::page_emit(std::string_view from, std::string_view event, std::string_view payload_json)
{
    record_event(EmittedEvent { std::string(event), "*", std::string(payload_json), std::string(from) });
    notify_listeners(event, payload_json, from);
}

shell::ListenerId HeadlessShell::listen(std::string_view event, shell::EventListener listener)
{
    std::lock_guard lock(m_listener_mutex);
    auto id = m_next_listener++;
    // Held by shared pointer so that notify_listeners can keep the callback alive while unlisten
    // removes the entry.
    m_listeners.emplace(id, Listener { std::string(event), std::make_shared<shell::EventListener>(std::move(listener)) });
    return id;
}

void HeadlessShell::unlisten(shell::ListenerId id)
{
    std::lock_guard lock(m_listener_mutex);
    m_listeners.erase(id);
}

void HeadlessShell::set_event_observer(std::function<void(EmittedEvent const&)> observer)
{
    std::lock_guard lock(m_state_mutex);
    m_event_observer = std::move(observer);
}

void HeadlessShell::set_driven_observer(std::function<void(shell::DrivenEvent const&)> observer)
{
    // An empty observer has to be passed on as empty. Wrapped in the lambda below, it would look
    // like a real one and throw std::bad_function_call at the first event.
    if (!observer) {
        set_event_observer(nullptr);
        return;
    }
    // Uses the same single slot as set_event_observer, so setting either replaces the other. The
    // event's source is not passed on.
    set_event_observer([observer = std::move(observer)](EmittedEvent const& event) {
        observer(shell::DrivenEvent { event.name, event.target, event.payload });
    });
}

// IPC ----------------------------------------------------------------------------------------

void HeadlessShell::set_command_handler(shell::CommandHandler handler)
{
    std::lock_guard lock(m_state_mutex);
    m_command_handler = std::move(handler);
}

void HeadlessShell::invoke(std::string_view from, std::string_view command, std::string_view args_json,
                           std::function<void(bool ok, std::string json_or_error)> answer)
{
    // Shared because the answer can be given from two places: by the handler through respond, or
    // here when no handler takes the command.
    auto shared_answer = std::make_shared<std::function<void(bool, std::string)>>(std::move(answer));
    // The handler may answer later and from any thread, but the caller hears it on the main
    // thread. An answer from another thread after shutdown is lost, because post_to_main refuses
    // it.
    auto respond = [this, shared_answer](bool ok, std::string text) {
        if (is_main_thread()) {
            (*shared_answer)(ok, std::move(text));
            return;
        }
        post_to_main([shared_answer, ok, text = std::move(text)]() mutable { (*shared_answer)(ok, std::move(text)); });
    };
    shell::Invocation invocation { std::string(command), std::string(args_json), std::string(from), respond };
    shell::CommandHandler handler;
    {
        std::lock_guard lock(m_state_mutex);
        handler = m_command_handler;
    }
    // Returning false means the command is unknown, and the failure is answered here directly. A
    // handler must therefore not call respond and then return false, or the caller would be
    // answered twice.
    if (!handler || !handler(std::move(invocation)))
        (*shared_answer)(false, "Command " + std::string(command) + " not found");
}

// The loop -----------------------------------------------------------------------------------

bool HeadlessShell::post_to_main(std::function<void()> task)
{
    {
        std::lock_guard lock(m_queue_mutex);
        // Refuses work only after shutdown. After exit, tasks are still accepted but stay in the
        // queue, because the loops stop once an exit status is set.
        if (m_shut_down)
            return false;
        m_queue.push_back(std::move(task));
        ++m_posted;
    }
    m_queue_ready.notify_all();
    return true;
}

bool HeadlessShell::is_main_thread() const { return std::this_thread::get_id() == m_main_thread.load(); }

// Call this on the thread that will run the loop when it is not the one that built the shell.
// Otherwise emit would see the loop's own thread as foreign and post every event back to the
// queue.
void HeadlessShell::adopt_current_thread_as_main() { m_main_thread = std::this_thread::get_id(); }

// Must be entered with the queue lock held and returns with it held again. Returns false only when
// there was nothing to run.
bool HeadlessShell::run_one(std::unique_lock<std::mutex>& lock)
{
    if (m_queue.empty())
        return false;
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    // Released while the task runs, because post_to_main, exit and exit_status all take this mutex
    // and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    // A task that throws is reported and still counts as run, so it does not stop the tasks behind
    // it.
    try {
        task();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "PANIC: a task posted to the main thread failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "PANIC: a task posted to the main thread failed\n");
    }
    lock.lock();
    return true;
}

std::size_t HeadlessShell::run_until_idle()
{
    std::size_t ran = 0;
    // Tasks posted by the tasks themselves are run and counted too, so a task that keeps posting
    // itself holds this loop until something calls exit. What is left at that point stays in the
    // queue.
    std::unique_lock lock(m_queue_mutex);
    while (!m_exit_status && run_one(lock))
        ++ran;
    return ran;
}

bool HeadlessShell::run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Work done on other threads may satisfy `done` without posting, so waiting wakes up now and
    // then to look again.
    constexpr auto RECHECK = std::chrono::milliseconds(5);
    for (;;) {
        // Asked before the lock is taken, since the condition may read the shell: run_until_exit
        // passes one that locks the queue mutex.
        if (done())
            return true;
        std::unique_lock lock(m_queue_mutex);
        if (m_exit_status || m_shut_down)
            break;
        // The deadline is looked at only when the queue is empty, so even a timeout of 0 runs the
        // tasks already waiting, and a long task can overrun it.
        if (run_one(lock))
            continue;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // Wakes for a task, an exit, a shutdown or the next recheck, whichever comes first. With
        // 12 ms left and nothing happening, it looks again after about 5 and 10 ms and then at the
        // deadline.
        m_queue_ready.wait_until(lock, std::min(deadline, now + RECHECK), [this] { return !m_queue.empty() || m_exit_status || m_shut_down; });
    }
    // Asked once more, because the last task or another thread may have met the condition just as
    // the loop ended. The lock belongs to the loop body and is already released here.
    return done();
}

std::optional<int> HeadlessShell::run_until_exit(std::chrono::milliseconds timeout)
{
    // Returns nullopt when the time runs out or the shell shuts down without an exit status.
    run_until([this] { return exit_status().has_value(); }, timeout);
    return exit_status();
}

// Tasks still waiting are dropped without being run. Later posts are refused, and a waiting
// run_until wakes up and ends.
void HeadlessShell::shutdown()
{
    std::lock_guard lock(m_queue_mutex);
    m_shut_down = true;
    m_queue.clear();
    m_queue_ready.notify_all();
}

// Returns at once. The sleep is an ordinary task, so the main thread stalls when the loop reaches
// it, and the tasks queued behind it wait.
void HeadlessShell::block_main_for(std::chrono::milliseconds duration)
{
    post_to_main([duration] { std::this_thread::sleep_for(duration); });
}

void HeadlessShell::set_clock(Clock clock)
{
    std::lock_guard lock(m_state_mutex);
    m_clock = std::move(clock);
}

std::chrono::system_clock::time_point HeadlessShell::now() const
{
    std::lock_guard lock(m_state_mutex);
    // The clock is called with the state lock held, here and in evaluate_script, so a replacement
    // clock must not call back into the shell.
    return m_clock();
}

// Dialogs and desktop services -----------------------------------------------------------------

int HeadlessShell::alert_modal(AlertSpec const& spec)
{
    std::lock_guard lock(m_state_mutex);
    // Nobody is there to agree to anything: an unscripted alert takes its last button, the
    // declining one of a two-button question and the only one of a notice.
    int answer = spec.buttons.empty() ? 0 : static_cast<int>(spec.buttons.size()) - 1;
    // Each alert uses up one scripted answer, oldest first, and takes it as given. With 1 and 0
    // queued, the first alert returns 1, the second 0, and a third with two buttons falls back to
    // its last, 1.
    if (!m_alert_answers.empty()) {
        answer = m_alert_answers.front();
        m_alert_answers.pop_front();
    }
    m_alerts.push_back(AlertRecord { spec, answer });
    return answer;
}

void HeadlessShell::queue_alert_answers(std::vector<int> answers)
{
    std::lock_guard lock(m_state_mutex);
    m_alert_answers.insert(m_alert_answers.end(), answers.begin(), answers.end());
}

// Uses up one scripted selection per call. Without one the answer is an empty list, the same as a
// chooser closed with nothing picked.
void HeadlessShell::choose_files(FileChooserSpec const& spec, std::function<void(std::vector<std::filesystem::path>)> done)
{
    std::vector<std::filesystem::path> answer;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_file_answers.empty()) {
            answer = std::move(m_file_answers.front());
            m_file_answers.pop_front();
        }
        // Recorded before the answer is moved into the task below, which would leave it empty.
        m_file_choosers.push_back(FileChooserRecord { spec, answer });
    }
    // A real chooser answers later from the loop, never inside the call.
    post_to_main([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void HeadlessShell::queue_file_answers(std::vector<std::vector<std::filesystem::path>> answers)
{
    std::lock_guard lock(m_state_mutex);
    for (auto& answer : answers)
        m_file_answers.push_back(std::move(answer));
}

void HeadlessShell::notify(std::string_view title, std::string_view body)
{
    std::lock_guard lock(m_state_mutex);
    m_notifications.push_back(NotificationRecord { std::string(title), std::string(body) });
}

Expected<void> HeadlessShell::open_uri(std::string_view uri)
{
    std::lock_guard lock(m_state_mutex);
    m_opened_uris.emplace_back(uri);
    return {};
}

Expected<void> HeadlessShell::set_clipboard_text(std::string_view text)
{
    std::lock_guard lock(m_state_mutex);
    m_clipboard = std::string(text);
    return {};
}

// Menu ---------------------------------------------------------------------------------------

Expected<void> HeadlessShell::set_menu(std::vector<MenuItem> const& menus, std::function<void(std::string const& id)> on_activate)
{
    std::lock_guard lock(m_state_mutex);
    m_menu = menus;
    // Shared so that activate_menu_item can hold on to the callback while it runs, even if the
    // callback calls set_menu and replaces it.
    m_menu_callback = std::make_shared<std::function<void(std::string const&)>>(std::move(on_activate));
    return {};
}

// An unknown id is ignored without an error, and the same holds for the accelerator.
void HeadlessShell::set_menu_item_enabled(std::string_view id, bool enabled)
{
    std::lock_guard lock(m_state_mutex);
    if (auto* item = find_item(m_menu, id))
        item->enabled = enabled;
}

void HeadlessShell::set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator)
{
    std::lock_guard lock(m_state_mutex);
    if (auto* item = find_item(m_menu, id))
        item->accelerator = std::move(accelerator);
}

// Returns false for an item that is unknown, disabled or below a disabled menu, and does not call
// the callback then. True means the item could be activated, even if set_menu was given an empty
// callback.
bool HeadlessShell::activate_menu_item(std::string_view id)
{
    std::shared_ptr<std::function<void(std::string const&)>> callback;
    {
        std::lock_guard lock(m_state_mutex);
        bool enabled = false;
        if (!find_enabled_path(m_menu, id, enabled) || !enabled)
            return false;
        callback = m_menu_callback;
    }
    if (callback && *callback)
        (*callback)(std::string(id));
    return true;
}

// Lifecycle ----------------------------------------------------------------------------------

void HeadlessShell::exit(int status)
{
    // The first status wins: exit(3) followed by exit(0) leaves 3. The queue is not emptied, but
    // the loops stop before taking another task.
    std::lock_guard lock(m_queue_mutex);
    if (!m_exit_status)
        m_exit_status = status;
    // Notified under the lock: the waiting loop may end the shell's life as soon as it wakes.
    m_queue_ready.notify_all();
}

void HeadlessShell::restart()
{
    // Ends the loop like exit, with status 0 unless one was set before. The restart flag is set in
    // either case, so read restart_requested along with the status.
    std::lock_guard lock(m_queue_mutex);
    m_restart = true;
    if (!m_exit_status)
        m_exit_status = 0;
    m_queue_ready.notify_all();
}

// Reading ------------------------------------------------------------------------------------

std::vector<EmittedEvent> HeadlessShell::events() const
{
    // Like the other readers, this returns a copy made under the lock. It stays valid, but does
    // not follow later changes.
    std::lock_guard lock(m_state_mutex);
    return m_events;
}

std::vector<std::string> HeadlessShell::scripts_for(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    std::vector<std::string> out;
    for (auto const& record : m_scripts) {
        if (record.label == label)
            out.push_back(record.script);
    }
    return out;
}

std::vector<ScriptRecord> HeadlessShell::scripts() const
{
    std::lock_guard lock(m_state_mutex);
    return m_scripts;
}

std::vector<AlertRecord> HeadlessShell::alerts() const
{
    std::lock_guard lock(m_state_mutex);
    return m_alerts;
}

std::vector<FileChooserRecord> HeadlessShell::file_choosers() const
{
    std::lock_guard lock(m_state_mutex);
    return m_file_choosers;
}

std::vector<NotificationRecord> HeadlessShell::notifications() const
{
    std::lock_guard lock(m_state_mutex);
    return m_notifications;
}

std::vector<std::string> HeadlessShell::opened_uris() const
{
    std::lock_guard lock(m_state_mutex);
    return m_opened_uris;
}

std::optional<std::string> HeadlessShell::clipboard_text() const
{
    std::lock_guard lock(m_state_mutex);
    return m_clipboard;
}

std::vector<MenuItem> HeadlessShell::menu() const
{
    std::lock_guard lock(m_state_mutex);
    return m_menu;
}

std::optional<MenuItem> HeadlessShell::menu_item(std::string_view id) const
{
    std::lock_guard lock(m_state_mutex);
    // find_item needs a tree it may modify, and m_menu is const in this method, so it searches a
    // copy. The item is copied again on return because this one goes away.
    auto copy = m_menu;
    auto* item = find_item(copy, id);
    if (!item)
        return std::nullopt;
    return *item;
}

std::optional<WindowState> HeadlessShell::window(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    if (!window)
        return std::nullopt;
    return *window;
}

std::optional<WebViewState> HeadlessShell::webview(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    if (!view)
        return std::nullopt;
    return *view;
}

// Lists the labels from the bottom view to the topmost one. An unknown window gives an empty list,
// just like a window without views.
std::vector<std::string> HeadlessShell::webviews_of(std::string_view window_label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(window_label);
    if (!window)
        return {};
    return window->views;
}

std::optional<std::string> HeadlessShell::focused_window() const
{
    std::lock_guard lock(m_state_mutex);
    return m_focused_window;
}

std::optional<std::string> HeadlessShell::focused_webview() const
{
    std::lock_guard lock(m_state_mutex);
    return m_focused_view;
}

std::optional<int> HeadlessShell::exit_status() const
{
    std::lock_guard lock(m_queue_mutex);
    return m_exit_status;
}

bool HeadlessShell::restart_requested() const
{
    std::lock_guard lock(m_queue_mutex);
    return m_restart;
}

std::size_t HeadlessShell::pending_tasks() const
{
    std::lock_guard lock(m_queue_mutex);
    return m_queue.size();
}

// Counts every task ever accepted, including those already run or dropped by shutdown, whereas
// pending_tasks counts only those still waiting.
std::size_t HeadlessShell::posted_tasks() const
{
    std::lock_guard lock(m_queue_mutex);
    return m_posted;
}

} // namespace tovelin::headless
