/*
 * Answers requests about cookies, site data and whole data stores, then questions about monitors
 * and view placement. A WebKit request is started with a heap record holding the caller's
 * callback; the matching finish function takes that record back into a unique_ptr and reports
 * through it. Clearing one site chains two such steps, fetch then remove, passing the same record
 * along. A request that fails before WebKit is involved is answered through post_to_main, so its
 * callback does not run inside the caller's own call.
 */
#include "gtk_shell_impl.h"

#include "gtk_canvas.h"
#include "gtk_position.h"
#include "site_match.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

// Web data stores on WebKitGTK: one WebKitNetworkSession per profile folder (session_for), an
// ephemeral one per private view and the application's own for internal pages. Cookies go
// through the session's WebKitCookieManager, site data through its WebKitWebsiteDataManager.
namespace tovelin::gtk {

namespace {

// Consumes the error: the message is copied before g_error_free releases it. A null error or a
// null message gives "unknown error", so a caller can pass on whatever a finish function left
// behind.
std::string take_error(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

shell::Cookie to_cookie(SoupCookie* soup)
{
    shell::Cookie cookie;
    // Building a std::string from a null pointer is undefined, so a missing field becomes an empty
    // string.
    auto text = [](char const* value) { return value ? std::string(value) : std::string(); };
    cookie.name = text(soup_cookie_get_name(soup));
    cookie.value = text(soup_cookie_get_value(soup));
    cookie.domain = text(soup_cookie_get_domain(soup));
    cookie.path = text(soup_cookie_get_path(soup));
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.http_only = soup_cookie_get_http_only(soup);
    switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_LAX:
        cookie.same_site = shell::SameSite::Lax;
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        cookie.same_site = shell::SameSite::Strict;
        break;
    default:
        cookie.same_site = shell::SameSite::None;
        break;
    }
    // A cookie without an expiry date lasts only for the session, which is how add_session_cookies
    // makes its own with a max age of -1.
    cookie.session = soup_cookie_get_expires(soup) == nullptr;
    return cookie;
}

// Carries the callback across the asynchronous read; allocated in read_cookies and freed by
// cookies_read_cb.
struct CookieRead {
    std::function<void(shell::Expected<std::vector<shell::Cookie>>)> done;
};

void cookies_read_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<CookieRead> read(static_cast<CookieRead*>(data));
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    // The error decides, not the list: an empty jar comes back as a null list without an error and
    // must report zero cookies, not a failure.
    if (error) {
        read->done(std::unexpected(take_error(error)));
        return;
    }
    std::vector<shell::Cookie> cookies;
    for (GList* item = list; item; item = item->next)
        cookies.push_back(to_cookie(static_cast<SoupCookie*>(item->data)));
    // The list and its cookies belong to this callback; to_cookie has copied the texts by now, so
    // both can go before the result is handed on.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    read->done(std::move(cookies));
}

// State of one clear_site_data request. It names the view by label instead of pointing at it,
// because the view may close while WebKit works.
struct SiteClear {
    GtkShell* shell { nullptr };
    std::string view_label;
    std::string host;
    WebKitWebsiteDataManager* manager { nullptr }; // a reference of ours
    // Website data records matched, not single cookies or files: 3 matches among 10 records report
    // 3.
    std::size_t count { 0 };
    std::function<void(shell::Expected<std::size_t>)> done;
    ~SiteClear()
    {
        if (manager)
            g_object_unref(manager);
    }
};

// Last step of a site clear. The page is reloaded only after the removal succeeded, so it starts
// again without the old data, and the caller hears afterwards.
void site_removed_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<SiteClear> clear(static_cast<SiteClear*>(data));
    GError* error = nullptr;
    if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
        clear->done(std::unexpected(take_error(error)));
        return;
    }
    (void)clear->shell->reload(clear->view_label); // fails only when the view closed meanwhile
    clear->done(clear->count);
}

// First step of a site clear: picks the records that belong to the host out of everything the
// store holds, then starts their removal or finishes at once when there are none.
void site_fetched_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<SiteClear> clear(static_cast<SiteClear*>(data));
    GError* error = nullptr;
    GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error) {
        clear->done(std::unexpected(take_error(error)));
        return;
    }
    // Borrows its records from the full list without taking references, so the list must outlive
    // the remove call below.
    GList* matching = nullptr;
    for (GList* item = list; item; item = item->next) {
        auto* record = static_cast<WebKitWebsiteData*>(item->data);
        char const* name = webkit_website_data_get_name(record);
        if (name && shell::site_names_host(name, clear->host)) {
            matching = g_list_prepend(matching, record);
            ++clear->count;
        }
    }
    // Nothing stored for the host is a success with a count of 0, and the page is still reloaded.
    if (!matching) {
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        (void)clear->shell->reload(clear->view_label); // fails only when the view closed meanwhile
        clear->done(std::size_t { 0 });
        return;
    }
    // Read out first: the order in which arguments are evaluated is unspecified, so reading
    // clear->manager beside clear.release() could go through a null pointer. From the release on,
    // site_removed_cb owns the record.
    auto* manager = clear->manager;
    webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_ALL, matching, nullptr, site_removed_cb, clear.release());
    // Frees the list nodes alone; the records are released once, with the full list on the next
    // line.
    g_list_free(matching);
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

// State of one store removal. It holds the session, already taken out of m_folder_sessions, so the
// session lives until its data is cleared.
struct StoreRemoval {
    std::filesystem::path folder;
    GObjectPtr<WebKitNetworkSession> session;
    std::function<void(shell::Expected<void>)> done;
};

// Deletes the folder only after WebKit has finished clearing. If clearing fails, the folder stays
// and the caller gets the error.
void store_cleared_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<StoreRemoval> removal(static_cast<StoreRemoval*>(data));
    GError* error = nullptr;
    if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
        removal->done(std::unexpected(take_error(error)));
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(removal->folder, ec);
    if (ec) {
        removal->done(std::unexpected(ec.message()));
        return;
    }
    removal->done({});
}

} // namespace

// Reads the whole cookie jar of the session the view uses, so views sharing a profile folder get
// the same answer.
void GtkShell::read_cookies(std::string_view view_label, std::function<void(shell::Expected<std::vector<shell::Cookie>>)> done)
{
    auto* record = find_view(view_label);
    if (!record) {
        auto error = fmt::format("web view not found: {}", view_label);
        post_to_main([done = std::move(done), error] { done(std::unexpected(error)); });
        return;
    }
    WebKitNetworkSession* session = webkit_web_view_get_network_session(record->view);
    auto* manager = webkit_network_session_get_cookie_manager(session);
    webkit_cookie_manager_get_all_cookies(manager, nullptr, cookies_read_cb, new CookieRead { std::move(done) });
}

// Puts cookies into a profile's store without needing an open view: a spec with just the kind and
// folder is enough for session_for. The adds run on after this returns, and the count is of
// cookies handed over.
shell::Expected<std::size_t> GtkShell::add_session_cookies(std::filesystem::path const& data_folder, std::vector<shell::Cookie> const& cookies)
{
    shell::WebViewSpec spec;
    spec.kind = shell::ViewKind::Tab;
    spec.data_folder = data_folder;
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(session_for(spec));
    auto* manager = webkit_network_session_get_cookie_manager(session.get());
    std::size_t accepted = 0;
    for (auto const& cookie : cookies) {
        // A cookie needs a name and a domain to be stored; one without either is skipped and not
        // counted.
        if (cookie.name.empty() || cookie.domain.empty())
            continue;
        // A max age of -1 makes a session cookie.
        SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
            cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
        if (!soup)
            continue;
        soup_cookie_set_secure(soup, cookie.secure);
        soup_cookie_set_http_only(soup, cookie.http_only);
        if (cookie.same_site == shell::SameSite::Lax)
            soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
        else if (cookie.same_site == shell::SameSite::Strict)
            soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
        webkit_cookie_manager_add_cookie(manager, soup, nullptr, nullptr, nullptr);
        soup_cookie_free(soup);
        ++accepted;
    }
    return accepted;
}

// Starts the fetch and passes the record to site_fetched_cb. The record takes its own reference on
// the manager, which otherwise could go with the view's session before the second step.
void GtkShell::clear_site_data(std::string_view view_label, std::string_view host, std::function<void(shell::Expected<std::size_t>)> done)
{
    auto* record = find_view(view_label);
    if (!record) {
        auto error = fmt::format("web view not found: {}", view_label);
        post_to_main([done = std::move(done), error] { done(std::unexpected(error)); });
        return;
    }
    auto* manager = webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(record->view));
    auto* clear = new SiteClear { this, std::string(view_label), std::string(host),
        static_cast<WebKitWebsiteDataManager*>(g_object_ref(manager)), 0, std::move(done) };
    webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_ALL, nullptr, site_fetched_cb, clear);
}

// Removes a profile's data for good. A store opened in this run is cleared through WebKit first,
// and only if no view still uses its session; otherwise deleting the folder is enough.
void GtkShell::remove_data_store(std::filesystem::path const& data_folder, std::function<void(shell::Expected<void>)> done)
{
    // Moves the callback out of the parameter, so it can be used once and each use must return
    // straight after.
    auto fail_later = [this, &done](std::string error) {
        post_to_main([done = std::move(done), error = std::move(error)] { done(std::unexpected(error)); });
    };
    auto it = m_folder_sessions.find(data_folder.string());
    if (it == m_folder_sessions.end()) {
        // Not opened in this run: only its folder remains to go.
        std::error_code ec;
        // A folder that does not exist is not an error for remove_all, so removing an unknown
        // store succeeds.
        std::filesystem::remove_all(data_folder, ec);
        if (ec)
            return fail_later(ec.message());
        post_to_main([done = std::move(done)] { done({}); });
        return;
    }
    // Views of one profile share the session object, so comparing pointers finds them.
    bool in_use = std::any_of(m_views.begin(), m_views.end(),
        [&](auto const& entry) { return webkit_web_view_get_network_session(entry.second->view) == it->second.get(); });
    if (in_use)
        return fail_later("the web data store is still in use");
    // The session moves into the record before the map entry is erased; erasing first would
    // invalidate the iterator and could drop the last reference.
    auto* removal = new StoreRemoval { data_folder, std::move(it->second), std::move(done) };
    m_folder_sessions.erase(it);
    auto* manager = webkit_network_session_get_website_data_manager(removal->session.get());
    // A timespan of 0 means data of any age.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, store_cleared_cb, removal);
}

// Lists the monitors in GDK's order, which is the order window_monitor's index refers to. Without
// a display the list is empty.
std::vector<shell::Monitor> GtkShell::monitors() const
{
    std::vector<shell::Monitor> found;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return found;
    GListModel* list = gdk_display_get_monitors(display);
    GdkMonitor* primary = position::primary_monitor(display);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
        GdkRectangle area {};
        gdk_monitor_get_geometry(monitor, &area); // logical units already
        shell::Monitor entry { { area.x, area.y, area.width, area.height }, static_cast<double>(gdk_monitor_get_scale_factor(monitor)) };
        if (auto work = position::work_area(monitor))
            entry.work_area = { work->x, work->y, work->width, work->height };
        // The connector name comes first because it tells two screens of the same model apart;
        // then the model, then an empty name.
        char const* name = gdk_monitor_get_connector(monitor);
        if (!name)
            name = gdk_monitor_get_model(monitor);
        entry.name = name ? name : "";
        entry.primary = monitor == primary;
        found.push_back(std::move(entry));
        g_object_unref(monitor);
    }
    return found;
}

// Finds the window's monitor as an index into the list monitors() returns. The index holds only
// until monitors are added or removed.
std::optional<std::size_t> GtkShell::window_monitor(std::string_view label) const
{
    auto* record = find_window(label);
    if (!record)
        return std::nullopt;
    auto* surface = gtk_native_get_surface(GTK_NATIVE(record->window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(record->window));
    // A window has no surface before it is realized, and so no monitor yet.
    if (!surface || !display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor)
        return std::nullopt;
    GListModel* list = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* candidate = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
        // Compared before the reference is dropped; each item fetched from the list model must be
        // released, including the one that matches.
        bool same = candidate == monitor;
        g_object_unref(candidate);
        if (same)
            return i;
    }
    return std::nullopt;
}

} // namespace tovelin::gtk

namespace tovelin::gtk {

// Gives the rectangle the canvas keeps for the view, which can differ from its allocated size: a
// filling view is laid out over the whole canvas without its stored rectangle changing.
shell::Expected<shell::Rect> GtkShell::webview_bounds(std::string_view label) const
{
    auto* record = TV_SHELL_TRY(require_view(label));
    auto rect = canvas::rect_of(GTK_WIDGET(record->view));
    if (!rect)
        return std::unexpected(fmt::format("web view {} is not placed", label));
    return *rect;
}

} // namespace tovelin::gtk
