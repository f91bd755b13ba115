/*
 * Takes a window's current tab to an address given as text. The tab's stored address decides the
 * path: a web page is navigated in its live view, while one of the program's own screens gives way
 * to a new row and a new view. In a replacement the rows change first, in one transaction under
 * the database lock, and the view work follows on the main thread while the caller waits.
 * open_url_here takes the TabOpsHold itself; swap_tab takes none and relies on its caller for it.
 */
#include "tabs/tabs_commands.h"

#include "core/debug_log.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_text.h"
#include "workspaces/workspace_store_urls.h"

#include <fmt/format.h>

#include <variant>

namespace tovelin::tabs {

using cmd::starts_with;

namespace {

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the authority of a special-scheme address names a usable host (and a numeric port).
bool has_valid_host(std::string_view rest)
{
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    auto end = rest.find_first_of("/\\?#");
    auto authority = rest.substr(0, end);
    // The last "@" ends the user part, so an earlier one counts as part of the user name or
    // password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host has colons of its own, so it is cut at "]" first: "[::1]:80" gives
    // host "[::1]" and port "80". After the bracket only a port may follow.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return false;
    for (char c : host) {
        // Where char is signed, a byte of a UTF-8 host name would be negative and fail the
        // control-character test; as unsigned it passes.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || std::string_view("<>^|%\"").find(c) != std::string_view::npos)
            return false;
    }
    // An empty port passes, as in "example.com:".
    for (char c : port) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

// Runs a step that answers a result on the main thread and hands its answer back.
template<typename T>
Result<T> on_main(App& app, std::function<T()> step)
{
    // Shared with the step, so the slot still exists if the wait ends before the step has run. It
    // stays empty until the step has answered.
    auto answer = std::make_shared<std::optional<T>>();
    TV_TRY_VOID(cmd::port(app).run_on_main_await(app, [answer, step = std::move(step)] { *answer = step(); }));
    if (!*answer)
        return fail("the main thread dropped the step");
    return std::move(**answer);
}

// Navigates the live view of the window's active tab. The outer result fails when there is no
// such view (the group's message); the inner one is the navigation's.
Result<Result<void>> navigate_active_view(App& app, std::string const& window, std::string const& address)
{
    // TV_TRY peels off the layer on_main adds, so a failed wait also comes out as a failure of the
    // outer result.
    return TV_TRY(on_main<Result<Result<void>>>(app, [&app, window, address]() -> Result<Result<void>> {
        auto label = TV_TRY(cmd::port(app).group_webview(app, window));
        // std::in_place stores even a failed navigation as the value of the outer result; callers
        // can then tell a missing view from a navigation that failed.
        return Result<Result<void>>(std::in_place, navigate_webview(app, label, address));
    }));
}

// The current tab of open_url_here: (id, window id, stored address).
struct CurrentTab {
    std::string id;
    std::string window;
    std::string url;
};

// The query must select id, window_id and url in this order. A failed step and an empty result
// both give none.
std::optional<CurrentTab> read_current(sql::Statement& statement)
{
    auto row = statement.step();
    if (!row || !*row)
        return std::nullopt;
    return CurrentTab { statement.column_text(0), statement.column_text(1), statement.column_text(2) };
}

std::optional<CurrentTab> find_current_tab(sql::Connection& db, std::string_view from_label, std::string_view window)
{
    // The view the request came from wins over the window's active tab. The query rebuilds the
    // view label from each id, "a-b" becoming "tabwv_a_b", and the row found may belong to another
    // window than the one passed in.
    if (auto by_view = db.prepare("SELECT id, window_id, url FROM tabs\nWHERE 'tabwv_' || replace(id, '-', '_') = ?1")) {
        if (by_view->bind(1, from_label)) {
            if (auto found = read_current(*by_view))
                return found;
        }
    }
    auto by_window = db.prepare("SELECT id, window_id, url FROM tabs WHERE window_id = ?1 AND is_active = 1 ORDER BY position LIMIT 1");
    if (!by_window || !by_window->bind(1, window))
        return std::nullopt;
    return read_current(*by_window);
}

// Replaces the current tab by a new row at its place, then its view by a new one.
Result<void> replace_tab(App& app, std::string_view workspace_id, CurrentTab const& current, std::string const& address, SwapTrail trail)
{
    auto id = workspaces::new_uuid();
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        std::int64_t position = 0;
        bool incognito = false;
        // Read before the delete below, which removes the row. If the read fails, the new tab goes
        // to position 0 and is not incognito.
        if (auto statement = db.prepare("SELECT position, is_incognito FROM tabs WHERE id = ?1"); statement && statement->bind(1, current.id)) {
            if (auto row = statement->step(); row && *row) {
                position = statement->column_i64(0);
                incognito = statement->column_i64(1) != 0;
            }
        }
        // One transaction, so a failed insert cannot leave the window without the tab.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        {
            // Only an incognito row is written under Applying, and the braces limit it to this one
            // statement; the update of the other rows runs outside it.
            std::optional<sync_state::Applying> applying;
            if (incognito)
                applying.emplace(db);
            TV_TRY_VOID(db.execute("DELETE FROM tabs WHERE id = ?1", current.id));
        }
        // Clears the window's other tabs before the insert, which sets is_active to 1 for the new
        // row.
        TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_active = 0 WHERE window_id = ?1 AND {rows}", current.window));
        {
            std::optional<sync_state::Applying> applying;
            if (incognito)
                applying.emplace(db);
            TV_TRY_VOID(db.execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito)\n"
                                   "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)",
                                   id, workspace_id, current.window, address, position, incognito ? 1 : 0));
        }
        TV_TRY_VOID(transaction.commit());
    }
    // The trail moves with the rows: the replaced id has none left.
    {
        auto& trails = of(app).books().trails;
        std::lock_guard lock(trails.mutex);
        trails.by_tab.erase(current.id);
        // A trail with neither direction gets no entry; a lookup of the id then finds nothing,
        // which means the same.
        if (trail.back || trail.forward)
            trails.by_tab.insert_or_assign(id, std::move(trail));
    }
    auto& views = cmd::port(app);
    TV_TRY_VOID(views.run_on_main_await(app, [&app, &views, window = current.window, old = current.id, id, address] {
        views.drop_live(app, old);
        auto label = tab_label(old);
        if (app.shell().has_webview(label))
            (void)app.shell().close_webview(label); // fails only when the view closed meanwhile
        // The group lets go of the old tab only if it still names it, as another tab may be active
        // by now. This comes before show_in_group, which brings in the new one.
        auto group = views.group_info(app, window);
        if (group && group->active_tab == old)
            views.set_group_active(app, window, std::nullopt);
        views.show_in_group(app, window, id, address);
    }));
    return cmd::announce(app, current.window, address);
}

// The active row's stored address of a window, read without failing: none on any trouble.
std::optional<std::pair<std::string, std::string>> active_row(App& app, std::string_view window)
{
    // Callers take none as "not an internal page" and go on to the live view, so trouble with the
    // database does not stop a navigation.
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto locked = state->db.lock();
    // The guard lives inside `locked`, so the database stays locked until the return. Callers can
    // then go on to open_url_here, which locks it again.
    auto* guard = std::get_if<DbGuard>(&locked);
    if (!guard)
        return std::nullopt;
    auto statement = guard->connection().prepare("SELECT workspace_id, url FROM tabs WHERE window_id = ?1 AND is_active = 1 ORDER BY position LIMIT 1");
    if (!statement || !statement->bind(1, window))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    return std::pair { statement->column_text(0), statement->column_text(1) };
}

bool is_ignored_address(std::string_view address)
{
    return starts_with(address, "chrome-extension://") || starts_with(address, "tovelin://");
}

} // namespace

// A tab that is gone counts as success. Stepping back from B to A passes LeftAs::Forward: the new
// row shows A and its trail holds B as the forward address, so the next step forward returns to B.
Result<void> cmd::swap_tab(App& app, std::string_view tab_id, std::string const& address, LeftAs left)
{
    std::optional<CurrentTab> current;
    std::string workspace_id;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto statement = TV_TRY(guard.connection().prepare("SELECT id, window_id, url, workspace_id FROM tabs WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, tab_id));
        current = read_current(statement);
        // The statement still stands on the row read_current stepped to, so the fourth column can
        // be read here.
        if (current)
            workspace_id = statement.column_text(3);
    }
    if (!current)
        return {};
    SwapTrail trail;
    (left == LeftAs::Back ? trail.back : trail.forward) = current->url;
    return replace_tab(app, workspace_id, *current, address, std::move(trail));
}

bool is_absolute_url(std::string_view text)
{
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    if (text.empty() || !is_ascii_alpha(text.front()))
        return false;
    std::size_t at = 1;
    while (at < text.size() && (is_ascii_alpha(text[at]) || is_ascii_digit(text[at]) || text[at] == '+' || text[at] == '-' || text[at] == '.'))
        ++at;
    if (at >= text.size() || text[at] != ':')
        return false;
    std::string scheme(text.substr(0, at));
    // Schemes ignore case, so "HTTPS:" must reach the host check as well.
    for (auto& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    auto rest = text.substr(at + 1);
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return has_valid_host(rest);
    return true;
}

Result<void> navigate_webview(App& app, std::string_view view_label, std::string_view address)
{
    auto& shell = app.shell();
    if (is_absolute_url(address))
        return shell.navigate(view_label, address);
    // Dumped as JSON, the address becomes a quoted script string with its quotes and backslashes
    // escaped. The replace handler swaps invalid UTF-8 for a replacement character, where the
    // default would throw. The page then resolves a relative address against its own.
    auto literal = nlohmann::json(std::string(address)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return shell.evaluate_script(view_label, fmt::format("window.location.href = {};", literal));
}

Result<void> open_url_here(App& app, std::string_view from_label, std::string_view workspace_id, std::string_view text,
                           std::optional<std::string> const& window_id)
{
    TabOpsHold hold(app, cmd::port(app));
    auto address = normalize_url(text, search_engine_for(app, workspace_id));
    if (starts_with(address, "chrome-extension://"))
        return {};

    // A workspace's main window has the workspace id as its window id, so any id that is not a
    // torn window's falls back to that.
    std::string window = window_id && cmd::is_torn_window(*window_id) ? *window_id : std::string(workspace_id);
    std::optional<CurrentTab> current;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        current = find_current_tab(guard.connection(), from_label, window);
    }
    if (!current)
        return {};
    bool internal = workspaces::internal_app_url(current->url, workspace_id).has_value();
    if (starts_with(address, "tovelin://"))
        return {};
    // TV_TRY returns early when there is no live view; otherwise the navigation's own result is
    // passed on. No row is written on this path.
    if (!internal)
        return TV_TRY(navigate_active_view(app, current->window, address));
    // Back from the page shows this screen again.
    return replace_tab(app, workspace_id, *current, address, SwapTrail { .back = current->url, .forward = std::nullopt });
}

Result<void> navigate_workspace(App& app, std::string_view from_label, std::string_view workspace_id, std::string_view text)
{
    auto address = normalize_url(text, search_engine_for(app, workspace_id));
    if (is_ignored_address(address))
        return {};
    // No TabOpsHold is taken here, because open_url_here and create_tab each take their own. The
    // raw text is handed on, as open_url_here normalizes it itself.
    if (auto row = active_row(app, workspace_id); row && workspaces::internal_app_url(row->second, workspace_id)) {
        debug::logf("navigate_workspace: active tab is internal ({}) - swapping via open_url_here", row->second);
        return open_url_here(app, from_label, workspace_id, text, std::nullopt);
    }
    auto navigated = navigate_active_view(app, std::string(workspace_id), address);
    // Only an outer failure leads to a new tab. When the view exists but its navigation fails,
    // that error goes back to the caller.
    if (navigated)
        return *navigated;
    debug::log("navigate_workspace: no live tab, opening a new one");
    return create_tab(app, workspace_id, std::nullopt, address, std::nullopt);
}

Result<void> torn_navigate(App& app, std::string_view from_label, std::string_view window_id, std::string_view text)
{
    auto address = normalize_url(text, search_engine_for(app, window_id));
    if (is_ignored_address(address))
        return {};
    // The row supplies the workspace id, which the caller did not pass. Unlike navigate_workspace,
    // a window without a live view gives an error here and no new tab.
    if (auto row = active_row(app, window_id); row && workspaces::internal_app_url(row->second, row->first)) {
        debug::logf("torn_navigate: active tab is internal ({}) - swapping via open_url_here", row->second);
        return open_url_here(app, from_label, row->first, text, std::string(window_id));
    }
    return TV_TRY(navigate_active_view(app, std::string(window_id), address));
}

} // namespace tovelin::tabs
