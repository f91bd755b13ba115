#include "tabs/tabs_commands.h"

#include "core/debug_log.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

namespace tovelin::tabs {

using cmd::starts_with;

namespace {

struct ClosedRow {
    std::string url;
    bool active { false };
    bool incognito { false };
    std::optional<std::string> window;
};

// The tab being closed; a tab that cannot be read counts as an inactive, shared tab without an
// address.
ClosedRow read_closed(sql::Connection& db, std::string_view tab_id)
{
    ClosedRow row;
    auto statement = db.prepare("SELECT url, is_active, is_incognito, window_id FROM tabs WHERE id = ?1");
    if (!statement || !statement->bind(1, tab_id))
        return row;
    auto found = statement->step();
    if (!found || !*found)
        return row;
    row.url = statement->column_text(0);
    row.active = statement->column_i64(1) != 0;
    row.incognito = statement->column_i64(2) != 0;
    row.window = statement->column_optional_text(3);
    return row;
}

// Remembers an ordinary web address of a closed tab; keeps the newest entries of the window.
void remember_closed(sql::Connection& db, std::string_view workspace_id, std::string_view window, std::string_view url)
{
    // The reopen list is a courtesy; the tab closes either way.
    (void)db.execute("INSERT INTO closed_tabs (id, user_id, workspace_id, group_key, url, closed_at) VALUES (?1, 'local', ?2, ?3, ?4, ?5)",
                     workspaces::new_uuid(), workspace_id, window, url, static_cast<std::int64_t>(unix_millis_now()));
    // The list is trimmed again at the next close.
    (void)db.execute("DELETE FROM closed_tabs WHERE user_id = 'local' AND group_key = ?1 AND id NOT IN"
                     " (SELECT id FROM closed_tabs WHERE user_id = 'local' AND group_key = ?1 ORDER BY closed_at DESC, rowid DESC LIMIT ?2)",
                     window, CLOSED_TABS_KEPT);
}

// What the window shows after the close.
struct NextTab {
    std::string id;
    std::string url;
};

} // namespace

Result<void> close_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id, std::string_view tab_id)
{
    auto& views = cmd::port(app);
    TabOpsHold hold(app, views);
    auto window = cmd::window_of(workspace_id, window_id);
    bool torn = cmd::is_torn_window(window);

    std::optional<NextTab> next;
    bool emptied = false;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        auto closed = read_closed(db, tab_id);
        // Closing another window's tab here would settle the wrong window.
        if (closed.window && *closed.window != window)
            return fail(fmt::format("tab {} is not in window {}", tab_id, window));
        // One transaction: a failure or a kill between the delete and the next tab's row must not
        // leave the window with no active tab, or with none at all.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        {
            std::optional<sync_state::Applying> applying;
            if (closed.incognito)
                applying.emplace(db);
            TV_TRY_VOID(db.execute("DELETE FROM tabs WHERE id = ?1", tab_id));
        }
        if (starts_with(closed.url, "http") && !closed.incognito)
            remember_closed(db, workspace_id, window, closed.url);

        auto remaining = TV_TRY(tabs_for(app, db, window));
        if (!remaining.empty() && closed.active) {
            auto const& last = remaining.back();
            TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_active = (id = ?2) WHERE window_id = ?1 AND {rows}", window, last.id));
            next = NextTab { last.id, last.url };
        } else if (remaining.empty() && torn) {
            emptied = true;
        } else if (remaining.empty()) {
            auto id = workspaces::new_uuid();
            TV_TRY_VOID(db.execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, ?2, ?2, ?3, 0, 1)", id,
                                   workspace_id, DEFAULT_START_PAGE));
            next = NextTab { std::move(id), std::string(DEFAULT_START_PAGE) };
        }
        TV_TRY_VOID(transaction.commit());
    }

    TV_TRY_VOID(views.run_on_main_await(app, [&app, &views, window, closed = std::string(tab_id), emptied, next] {
        views.drop_live(app, closed);
        {
            auto& trails = of(app).books().trails;
            std::lock_guard lock(trails.mutex);
            trails.by_tab.erase(closed);
        }
        auto& shell = app.shell();
        auto label = tab_label(closed);
        if (shell.has_webview(label))
            (void)shell.close_webview(label); // fails only when the view closed meanwhile
        auto group = views.group_info(app, window);
        if (group && group->active_tab == closed)
            views.set_group_active(app, window, std::nullopt);
        if (emptied)
            (void)shell.close_window(window); // fails only when the window closed meanwhile
        else if (next)
            views.show_in_group(app, window, next->id, next->url);
    }));
    note_tab_closed(app, tab_id);

    if (emptied)
        return {};
    return cmd::announce(app, window, next ? std::optional<std::string>(next->url) : std::nullopt);
}

Result<void> reopen_closed_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id)
{
    auto window = cmd::window_of(workspace_id, window_id);
    struct Entry {
        std::string id;
        std::string workspace_id;
        std::string url;
        std::int64_t closed_at { 0 };
    };
    std::optional<Entry> entry;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        auto statement = db.prepare(
            "SELECT id, workspace_id, url, closed_at FROM closed_tabs WHERE user_id = ?1 AND group_key = ?2 ORDER BY closed_at DESC, rowid DESC LIMIT 1");
        if (statement && statement->bind_all("local", window)) {
            if (auto row = statement->step(); row && *row) {
                entry = Entry { statement->column_text(0), statement->column_text(1), statement->column_text(2), statement->column_i64(3) };
                // Taken off the stack before the tab is made, so two quick reopens never make two tabs of one entry.
                (void)db.execute("DELETE FROM closed_tabs WHERE id = ?1", entry->id);
            }
        }
    }
    if (!entry)
        return {};
    auto created = create_tab(app, workspace_id, window_id, entry->url, std::nullopt);
    if (!created) {
        // Nothing was reopened (the window is not open, for one): the entry goes back as it was,
        // still the newest of its window.
        if (auto guard = cmd::lock_db(app))
            // The reopen list is a courtesy; the tab is open again either way.
            (void)guard->connection().execute(
                "INSERT OR IGNORE INTO closed_tabs (id, user_id, workspace_id, group_key, url, closed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                entry->id, "local", entry->workspace_id, window, entry->url, entry->closed_at);
    }
    return created;
}

} // namespace tovelin::tabs
