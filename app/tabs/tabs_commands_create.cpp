#include "tabs/tabs_commands.h"

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/percent.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

namespace tovelin::tabs {

using cmd::starts_with;

namespace {

bool is_browser_internal(std::string_view url)
{
    return starts_with(url, "chrome-search://") || starts_with(url, "chrome://") || starts_with(url, "edge://");
}

// The page name of an internal address without a query, trailing "/" removed.
std::string_view internal_page_name(std::string_view url)
{
    auto page = url.substr(std::string_view("tovelin://").size());
    while (!page.empty() && page.back() == '/')
        page.remove_suffix(1);
    return page;
}

// A tab of the window that already shows the internal page: without a query in the address the
// same page with or without one, with a query only the identical address. Any failure is "none".
std::optional<std::string> reusable_tab(sql::Connection& db, std::string const& window, std::string const& url)
{
    Result<std::optional<std::string>> found;
    if (url.find('?') == std::string::npos) {
        // The address is data: its "%" and "_" must not act as wildcards.
        found = db.query_text("SELECT id FROM tabs WHERE window_id = ?1 AND (url = ?2 OR url LIKE ?3 || '?%' ESCAPE '\\') LIMIT 1", window,
                              url, workspaces::escape_like(url));
    } else {
        found = db.query_text("SELECT id FROM tabs WHERE window_id = ?1 AND url = ?2 LIMIT 1", window, url);
    }
    if (!found)
        return std::nullopt;
    return *found;
}

Result<void> reuse_internal_tab(App& app, std::string_view workspace_id, std::string const& window, std::string const& tab,
                                std::string const& url)
{
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto transaction = TV_TRY(sql::Transaction::begin(guard.connection()));
        TV_TRY_VOID(cmd::write_split(guard.connection(), "UPDATE tabs SET is_active = (id = ?2) WHERE window_id = ?1 AND {rows}", window, tab));
        TV_TRY_VOID(cmd::write_split(guard.connection(), "UPDATE tabs SET url = ?2 WHERE id = ?1 AND {rows}", tab, url));
        TV_TRY_VOID(transaction.commit());
    }
    TV_TRY_VOID(cmd::show_on_main(app, window, tab, url));
    TV_TRY_VOID(cmd::announce(app, window, url));
    if (url.find('?') == std::string::npos) {
        auto page = internal_page_name(url);
        nlohmann::json payload = { { "workspaceId", workspace_id } };
        if (page == "invoices")
            app.emit("invoices-reset", payload);
        else if (page == "files")
            app.emit("cfm-reset", payload);
    }
    return {};
}

// The steps of create_tab after the permit is held.
// `local_copy`: the address is a file URL the program made for its own copy of a cloud file.
Result<void> create_tab_held(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id,
                             std::optional<std::string> const& given_url, bool incognito, bool local_copy = false)
{
    auto window = cmd::window_of(workspace_id, window_id);
    std::string url = given_url ? *given_url : std::string(incognito ? PRIVATE_NEWTAB_PAGE : NEWTAB_PAGE);

    if (is_browser_internal(url) && !is_crash_debug_url(url)) {
        debug::logf("create_tab: refused browser-internal url {}", url);
        return {};
    }

    // Only the program's own pages and web pages open in a tab: a javascript: or file: address
    // from a page, a synced row or the front end never does.
    if (!local_copy && !starts_with(url, "tovelin://") && !is_crash_debug_url(url)) {
        constexpr std::string_view SOURCE_VIEW = "view-source:";
        bool source = starts_with(url, SOURCE_VIEW);
        auto checked = http::web_address(source ? std::string_view(url).substr(SOURCE_VIEW.size()) : std::string_view(url));
        if (!checked) {
            debug::logf("create_tab: refused an address - {}", checked.error());
            return fail(fmt::format("This address can't be opened in a tab: {}", checked.error()));
        }
        url = source ? std::string(SOURCE_VIEW) + *checked : std::move(*checked);
    }

    if (starts_with(url, "tovelin://") && !starts_with(url, NEWTAB_PAGE)) {
        std::optional<std::string> found;
        {
            auto guard = TV_TRY(cmd::lock_db(app));
            found = reusable_tab(guard.connection(), window, url);
        }
        if (found)
            return reuse_internal_tab(app, workspace_id, window, *found, url);
    }

    auto& views = cmd::port(app);
    if (!views.group_info(app, window)) {
        debug::logf("create_tab: no open window for {} - refused url={}", window, url);
        return fail(std::string(OPEN_WORKSPACE_FIRST));
    }

    auto id = workspaces::new_uuid();
    auto title = internal_tab_title(url);
    note_follow_through(app, id, url);
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        // One transaction: a failure or a kill between the statements must not leave the window
        // with no active tab.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        auto position = TV_TRY(db.query_i64("SELECT COALESCE(MAX(position) + 1, 0) FROM tabs WHERE window_id = ?1", window)).value_or(0);
        TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_active = 0 WHERE window_id = ?1 AND {rows}", window));
        constexpr char const* insert = "INSERT INTO tabs (id, workspace_id, window_id, url, title, position, is_active, is_incognito)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)";
        if (incognito) {
            sync_state::Applying applying(db);
            TV_TRY_VOID(db.execute(insert, id, workspace_id, window, url, title, position, 1));
        } else {
            TV_TRY_VOID(db.execute(insert, id, workspace_id, window, url, title, position, 0));
        }
        TV_TRY_VOID(transaction.commit());
    }
    TV_TRY_VOID(cmd::show_on_main(app, window, id, url));
    return cmd::announce(app, window, url);
}

} // namespace

Result<void> create_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id,
                        std::optional<std::string> const& url, std::optional<bool> incognito)
{
    TabOpsHold hold(app, cmd::port(app));
    return create_tab_held(app, workspace_id, window_id, url, incognito.value_or(false));
}

Result<void> create_local_copy_tab(App& app, std::string_view workspace_id, std::filesystem::path const& path)
{
    if (!path.is_absolute())
        return fail("couldn't form a file URL for the downloaded copy");
    TabOpsHold hold(app, cmd::port(app));
    return create_tab_held(app, workspace_id, std::nullopt, "file://" + percent::encode(path.string(), percent::Keep::UnreservedAndSlash), false,
                           true);
}

Result<void> switch_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id, std::string_view tab_id)
{
    TabOpsHold hold(app, cmd::port(app));
    auto window = cmd::window_of(workspace_id, window_id);
    std::string url;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        auto statement = TV_TRY(db.prepare("SELECT url, window_id FROM tabs WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, tab_id));
        if (!TV_TRY(statement.step())) {
            debug::logf("switch_tab {}: tab is gone - ignored", tab_id);
            return {};
        }
        url = statement.column_text(0);
        // Showing another window's tab here would give one tab two views and leave this window
        // with no active row.
        if (statement.column_optional_text(1) != window)
            return fail(fmt::format("tab {} is not in window {}", tab_id, window));
        TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_active = (id = ?2) WHERE window_id = ?1 AND {rows}", window, tab_id));
    }
    TV_TRY_VOID(cmd::show_on_main(app, window, tab_id, url));
    return cmd::announce(app, window, url);
}

} // namespace tovelin::tabs
