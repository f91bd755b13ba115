/*
 * Keeps cookies and site records in memory, in a map from store key to store. Calls that start
 * from a view label get their key from store_of, while the calls that take a profile folder use
 * its path text as the key, so both reach the same entry. Results of the asynchronous calls are
 * worked out at once and handed over through post_to_main. Monitor lookups and web view bounds are
 * served here too, under the same m_state_mutex.
 */
#include "headless/headless_shell.h"

#include "site_match.h"

#include <algorithm>
#include <cctype>
#include <utility>

// The web data stores of the in-memory shell: one per profile folder, one per private view and
// the application's own. Completions are posted to the main thread, as the engine delivers them.
namespace tovelin::headless {

// The order of the tests decides the key. An App view, or a lasting view with no folder, shares
// "app"; a private view labelled t1 gets "private:t1" even if it also names a folder; the rest use
// their folder path. Null means no view has that label.
std::optional<std::string> HeadlessShell::store_of(std::string_view view_label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(view_label);
    if (!view)
        return std::nullopt;
    if (view->spec.kind == ViewKind::App || (!view->spec.ephemeral && !view->spec.data_folder))
        return std::string("app");
    if (view->spec.ephemeral)
        return "private:" + std::string(view_label);
    // The folder is set here, since a lasting view without one has already returned "app".
    return view->spec.data_folder->string();
}

// An unknown view gives an error, but a known view whose store was never written gives an empty
// list. The cookies are copied during the call, so later changes do not show in what done
// receives.
void HeadlessShell::read_cookies(std::string_view view_label, std::function<void(Expected<std::vector<shell::Cookie>>)> done)
{
    Expected<std::vector<shell::Cookie>> result = std::unexpected("web view not found: " + std::string(view_label));
    if (auto store = store_of(view_label))
        result = store_cookies(*store);
    // The lambda is mutable so that the captured result can be moved into done; otherwise it would
    // be const and copied.
    post_to_main([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

// Needs no open view: the folder's store is created if it is missing. The return value counts
// cookies accepted, not cookies left in the store, so two entries with the same name, domain and
// path count as 2 while only the later one stays.
Expected<std::size_t> HeadlessShell::add_session_cookies(std::filesystem::path const& data_folder, std::vector<shell::Cookie> const& cookies)
{
    std::lock_guard lock(m_state_mutex);
    auto& store = m_stores[data_folder.string()];
    std::size_t accepted = 0;
    for (auto cookie : cookies) {
        if (cookie.name.empty() || cookie.domain.empty())
            continue;
        cookie.session = true;
        // Name, domain and path together identify a cookie. The old match is erased before the
        // append, so a store filled this way holds one cookie per triple.
        std::erase_if(store.cookies, [&](shell::Cookie const& old) {
            return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
        });
        store.cookies.push_back(std::move(cookie));
        ++accepted;
    }
    return accepted;
}

// The number given to done counts erased records only. If three records and five cookies match the
// host, both kinds are erased and done receives 3.
void HeadlessShell::clear_site_data(std::string_view view_label, std::string_view host, std::function<void(Expected<std::size_t>)> done)
{
    Expected<std::size_t> result = std::unexpected("web view not found: " + std::string(view_label));
    if (auto key = store_of(view_label)) {
        std::lock_guard lock(m_state_mutex);
        auto& store = m_stores[*key];
        auto records = std::erase_if(store.records, [&](std::string const& name) { return shell::site_names_host(name, host); });
        std::erase_if(store.cookies, [&](shell::Cookie const& cookie) { return shell::site_names_host(cookie.domain, host); });
        result = records;
        (void)reload(view_label); // fails only when the view closed meanwhile
    }
    post_to_main([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void HeadlessShell::remove_data_store(std::filesystem::path const& data_folder, std::function<void(Expected<void>)> done)
{
    Expected<void> result {};
    {
        // The lock covers both the in-use test and the erasure, and ends with this block, before
        // the completion is posted.
        std::lock_guard lock(m_state_mutex);
        auto key = data_folder.string();
        bool in_use = std::any_of(m_views.begin(), m_views.end(), [&](auto const& entry) {
            auto const& spec = entry.second.spec;
            return !spec.ephemeral && spec.data_folder && spec.data_folder->string() == key;
        });
        // An armed failure is tested first and cleared by the exchange, so it is used up even when
        // the store is also in use.
        if (m_store_removal_failure) {
            result = std::unexpected(*std::exchange(m_store_removal_failure, std::nullopt));
        } else if (in_use) {
            result = std::unexpected("the web data store is still in use");
        } else {
            m_stores.erase(key);
            m_removed_stores.push_back(key);
            std::error_code ec;
            // The error_code overload does not throw on a filesystem error, and a folder that does
            // not exist is no error to it.
            std::filesystem::remove_all(data_folder, ec);
        }
    }
    post_to_main([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

std::vector<shell::Monitor> HeadlessShell::monitors() const
{
    std::lock_guard lock(m_state_mutex);
    return m_monitors;
}

Expected<void> HeadlessShell::page_set_cookie(std::string_view view_label, shell::Cookie cookie)
{
    auto key = store_of(view_label);
    if (!key)
        return std::unexpected("web view not found: " + std::string(view_label));
    std::lock_guard lock(m_state_mutex);
    auto& store = m_stores[*key];
    // Same identity rule as in add_session_cookies, but the session flag stays as the caller set
    // it.
    std::erase_if(store.cookies, [&](shell::Cookie const& old) {
        return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
    });
    store.cookies.push_back(std::move(cookie));
    return {};
}

Expected<void> HeadlessShell::page_add_site_record(std::string_view view_label, std::string record)
{
    auto key = store_of(view_label);
    if (!key)
        return std::unexpected("web view not found: " + std::string(view_label));
    std::lock_guard lock(m_state_mutex);
    // Records are not deduplicated: the same name added twice is held twice, and clear_site_data
    // counts both.
    m_stores[*key].records.push_back(std::move(record));
    return {};
}

std::vector<shell::Cookie> HeadlessShell::store_cookies(std::string const& store) const
{
    std::lock_guard lock(m_state_mutex);
    // A lookup with find leaves the map alone, so asking about an unknown store does not create
    // it.
    auto it = m_stores.find(store);
    return it == m_stores.end() ? std::vector<shell::Cookie> {} : it->second.cookies;
}

std::vector<std::string> HeadlessShell::store_records(std::string const& store) const
{
    std::lock_guard lock(m_state_mutex);
    auto it = m_stores.find(store);
    return it == m_stores.end() ? std::vector<std::string> {} : it->second.records;
}

std::vector<std::string> HeadlessShell::removed_stores() const
{
    std::lock_guard lock(m_state_mutex);
    return m_removed_stores;
}

// A window belongs to the monitor that contains its centre. Null means either an unknown window or
// a centre that lies on no monitor.
std::optional<std::size_t> HeadlessShell::window_monitor(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* window = find_window(label);
    if (!window)
        return std::nullopt;
    int cx = window->bounds.x + window->bounds.width / 2;
    int cy = window->bounds.y + window->bounds.height / 2;
    for (std::size_t i = 0; i < m_monitors.size(); ++i) {
        auto const& area = m_monitors[i].geometry;
        // The right and bottom edges are exclusive, so adjoining monitors do not both claim a
        // point. With x 1520 and width 800 the centre is 1920, which is outside a monitor spanning
        // 0 to 1920 and inside one starting at 1920. Where monitors overlap, the lowest index
        // wins.
        if (cx >= area.x && cx < area.x + area.width && cy >= area.y && cy < area.y + area.height)
            return i;
    }
    return std::nullopt;
}

void HeadlessShell::set_monitors(std::vector<shell::Monitor> monitors)
{
    std::lock_guard lock(m_state_mutex);
    m_monitors = std::move(monitors);
}

// Arms one failure for the next remove_data_store; arming again before then replaces the message.
void HeadlessShell::fail_next_store_removal(std::string message)
{
    std::lock_guard lock(m_state_mutex);
    m_store_removal_failure = std::move(message);
}

} // namespace tovelin::headless

namespace tovelin::headless {

Expected<Rect> HeadlessShell::webview_bounds(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    if (!view)
        return std::unexpected("web view not found: " + std::string(label));
    return view->bounds;
}

} // namespace tovelin::headless
