/*
 * Stores tabs as database rows and turns them into the lists that windows receive. Reads go
 * through stored_tabs, which repairs windows with several active rows; tabs_for then adds the
 * audible and asleep flags, which live in memory under their own mutexes. get_tabs returns such a
 * list to a caller, while emit_tabs_changed sends it as an event after releasing the database
 * lock. The table must have been set up by init_tabs_table first, and updates that may reach
 * private rows are split so that those rows stay out of the cloud queue.
 */
#include "tabs/tabs_records.h"

#include "core/debug_log.h"
#include "core/sync_state.h"
#include "tabs/tabs_state.h"
#include "workspaces/workspace_store_text.h"

#include <algorithm>

namespace tovelin::tabs {

namespace {

constexpr std::string_view TORN_PREFIX = "torn_";
// The first half of the expression makes the script do nothing in a page that has not defined the
// function yet.
constexpr std::string_view TORN_REFRESH_SCRIPT = "window.__tovelinRefresh && window.__tovelinRefresh()";

// Private tabs never leave the device. `tabs` is a synced collection, so an UPDATE that may
// touch private rows runs twice: for ordinary rows as usual, then for private rows with the
// cloud queue paused. `update_where` must end in a parenthesised WHERE condition.
template<typename... Args>
Result<void> update_keeping_private_local(sql::Connection& connection, std::string_view update_where, Args const&... args)
{
    // The parentheses matter because AND binds tighter than OR: without them, "a OR b AND
    // is_incognito = 0" would also touch private rows that match a. Both runs receive the same
    // arguments, and an error in the first one leaves the private rows untouched.
    TV_TRY_VOID(connection.execute(fmt::format("{} AND is_incognito = 0", update_where), args...));
    // Declared after the ordinary update, so that one is still queued for the cloud. The pause
    // lasts until the function returns.
    sync_state::Applying applying(connection);
    return connection.execute(fmt::format("{} AND is_incognito <> 0", update_where), args...);
}

Result<std::string> text_column(sql::Statement const& row, int column)
{
    // SQLite may hold a value of another type than the column declares, and would convert it
    // silently on reading. Checking the stored type turns such a row, or an unexpected NULL, into
    // an error.
    if (row.column_type(column) != sql::ColumnType::Text)
        return fail(row.column_type_error(column));
    return row.column_text(column);
}

Result<std::int64_t> integer_column(sql::Statement const& row, int column)
{
    // Text such as "abc" in a number column would otherwise read as 0.
    if (row.column_type(column) != sql::ColumnType::Integer)
        return fail(row.column_type_error(column));
    return row.column_i64(column);
}

} // namespace

nlohmann::json to_json(Tab const& tab)
{
    // An absent title is sent as an explicit null, so the key is present in each object.
    return nlohmann::json {
        { "id", tab.id },
        { "workspaceId", tab.workspace_id },
        { "url", tab.url },
        { "title", tab.title ? nlohmann::json(*tab.title) : nlohmann::json(nullptr) },
        { "position", tab.position },
        { "isActive", tab.is_active },
        { "isPinned", tab.is_pinned },
        { "isFocused", tab.is_focused },
        { "isMuted", tab.is_muted },
        { "isIncognito", tab.is_incognito },
        { "isAudible", tab.is_audible },
        { "isAsleep", tab.is_asleep },
    };
}

nlohmann::json to_json(std::vector<Tab> const& tabs)
{
    // Starts as an array so that an empty list is sent as [] and not as null.
    auto list = nlohmann::json::array();
    for (auto const& tab : tabs)
        list.push_back(to_json(tab));
    return list;
}

// The event carries the list inside an object, whereas get_tabs returns the bare array.
nlohmann::json tabs_payload(std::vector<Tab> const& tabs) { return nlohmann::json { { "tabs", to_json(tabs) } }; }

AudibleTabs& AUDIBLE(App& app) { return of(app).books().audible; }

SleptTabs& SLEPT(App& app) { return of(app).books().slept; }

Result<void> init_tabs_table(sql::Connection& connection)
{
    // The start page is formatted into the statement text as the default address, because SQLite
    // does not accept bound parameters in a DEFAULT clause. A failure here ends the step with an
    // error; the later statements drop theirs.
    TV_TRY_VOID(connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS tabs ("
                                            " id TEXT PRIMARY KEY,"
                                            " workspace_id TEXT NOT NULL,"
                                            " url TEXT NOT NULL DEFAULT '{}',"
                                            " title TEXT,"
                                            " position INTEGER NOT NULL DEFAULT 0,"
                                            " is_active INTEGER NOT NULL DEFAULT 0,"
                                            " is_pinned INTEGER NOT NULL DEFAULT 0,"
                                            " is_focused INTEGER NOT NULL DEFAULT 0,"
                                            " created_at TEXT NOT NULL DEFAULT (datetime('now')))",
                                            DEFAULT_START_PAGE)));

    // Each step fails harmlessly once done ("duplicate column"), so its error is dropped.
    (void)connection.exec("ALTER TABLE tabs ADD COLUMN window_id TEXT");
    // Private rows go before anything else touches them, with the cloud queue paused, so not
    // even their clean-up reaches the outbox.
    if (connection.column_exists("tabs", "is_incognito")) {
        // The check above is needed because a table from before private tabs has no is_incognito
        // column yet. The deletion precedes the window_id update, which would otherwise write to
        // private rows with the queue running.
        sync_state::Applying applying(connection);
        // Private rows left from a crash are deleted again at the next open.
        (void)connection.exec("DELETE FROM tabs WHERE is_incognito <> 0");
    }
    // Rows still without a window are filled again at the next open.
    (void)connection.exec("UPDATE tabs SET window_id = workspace_id WHERE window_id IS NULL OR window_id = ''");
    // Each fails with "duplicate column" once present.
    (void)connection.exec("ALTER TABLE tabs ADD COLUMN is_muted INTEGER NOT NULL DEFAULT 0");
    (void)connection.exec("ALTER TABLE tabs ADD COLUMN is_incognito INTEGER NOT NULL DEFAULT 0");
    {
        // If the column was only just added, each row holds its default of 0 and nothing is
        // deleted. Otherwise this is a second try for rows the first deletion did not remove.
        sync_state::Applying applying(connection);
        // Private rows left from a crash are deleted again at the next open.
        (void)connection.exec("DELETE FROM tabs WHERE is_incognito <> 0");
    }

    return {};
}

Result<Tab> row_to_tab(sql::Statement const& row)
{
    // The indexes 0 to 9 must match the order of TAB_COLUMNS, so a column added or moved there
    // needs the same change here. is_audible and is_asleep have no column; tabs_for fills them.
    Tab tab;
    tab.id = TV_TRY(text_column(row, 0));
    tab.workspace_id = TV_TRY(text_column(row, 1));
    tab.url = TV_TRY(text_column(row, 2));
    // Title is the one column that may be NULL; it is tested first because text_column reports
    // NULL as an error.
    if (!row.column_is_null(3))
        tab.title = TV_TRY(text_column(row, 3));
    tab.position = TV_TRY(integer_column(row, 4));
    tab.is_active = TV_TRY(integer_column(row, 5)) != 0;
    tab.is_pinned = TV_TRY(integer_column(row, 6)) != 0;
    tab.is_focused = TV_TRY(integer_column(row, 7)) != 0;
    tab.is_muted = TV_TRY(integer_column(row, 8)) != 0;
    tab.is_incognito = TV_TRY(integer_column(row, 9)) != 0;
    return tab;
}

namespace {

// The window's rows, healed to one active row, without the in-memory flags.
Result<std::vector<Tab>> stored_tabs(sql::Connection& connection, std::string_view window_id)
{
    // The order by position decides which active row survives the repair below, and which tab the
    // callers see as first and last.
    auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM tabs WHERE window_id = ?1 ORDER BY position", TAB_COLUMNS)));
    TV_TRY_VOID(statement.bind(1, window_id));
    std::vector<Tab> tabs;
    while (TV_TRY(statement.step()))
        tabs.push_back(TV_TRY(row_to_tab(statement)));

    // The active row with the lowest position wins: with positions 0, 1 and 2 where 1 and 2 are
    // active, 1 stays and 2 is cleared. The test against end() must come first, since first_active
    // + 1 is not valid for an empty result. A window without an active row is left as it is.
    auto first_active = std::find_if(tabs.begin(), tabs.end(), [](Tab const& tab) { return tab.is_active; });
    if (first_active != tabs.end() && std::any_of(first_active + 1, tabs.end(), [](Tab const& tab) { return tab.is_active; })) {
        std::string kept = first_active->id;
        for (auto it = first_active + 1; it != tabs.end(); ++it)
            it->is_active = false;
        // The list read above is already corrected; the rows follow at the next switch.
        (void)update_keeping_private_local(connection, "UPDATE tabs SET is_active = 0 WHERE (window_id = ?1 AND is_active <> 0 AND id != ?2)",
                                           window_id, kept);
        debug::logf("tabs_for: healed multiple active rows in {} (kept {})", window_id, kept);
    }
    return tabs;
}

} // namespace

Result<std::vector<Tab>> tabs_for(App& app, sql::Connection& connection, std::string_view window_id)
{
    // The callers hold the database lock here while the two mutexes below are taken one after the
    // other. Code holding either mutex must therefore not wait for the database lock, or the two
    // could block each other.
    auto tabs = TV_TRY(stored_tabs(connection, window_id));
    {
        auto& audible = AUDIBLE(app);
        std::lock_guard lock(audible.mutex);
        for (auto& tab : tabs)
            tab.is_audible = std::find(audible.ids.begin(), audible.ids.end(), tab.id) != audible.ids.end();
    }
    {
        auto& slept = SLEPT(app);
        std::lock_guard lock(slept.mutex);
        for (auto& tab : tabs)
            tab.is_asleep = slept.ids.contains(tab.id);
    }
    return tabs;
}

Result<void> emit_tabs_changed(App& app, std::string_view window_id)
{
    // The lock is taken inside this function, so callers let go of their own first, as
    // settle_source does by closing its block.
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    std::vector<Tab> tabs;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // The list is copied out under the lock, and the event is sent after the block, so
        // listeners do not run while the database is held.
        tabs = TV_TRY(tabs_for(app, guard.connection(), window_id));
    }
    app.emit(fmt::format("tabs-changed-{}", window_id), tabs_payload(tabs));

    if (window_id.starts_with(TORN_PREFIX)) {
        auto& shell = app.shell();
        // A torn window's toolbar is a view of its own, told separately to refresh. For the window
        // "torn_a" its label is "torntoolbar_torn_a". The label is owned by the closure, which may
        // run after this function has returned.
        auto refresh = [&shell, label = fmt::format("torntoolbar_{}", window_id)] {
            if (shell.has_webview(label))
                (void)shell.evaluate_script(label, TORN_REFRESH_SCRIPT); // fails only when the view closed meanwhile
        };
        // Views are touched on the main thread: a caller already there refreshes at once, and one
        // on another thread posts the step.
        if (shell.is_main_thread())
            refresh();
        else
            (void)shell.post_to_main(std::move(refresh)); // false only when the loop is gone at shutdown
    }
    return {};
}

// Finds the tab a workspace's main window opens with, whose window id is the workspace id itself.
// Stray torn tabs are brought home first as inactive, so they cannot displace the main window's
// active tab but can still be chosen when it has none. The underscore is escaped because LIKE
// treats it as a wildcard: "torn_a" matches, "tornXa" does not.
Result<std::pair<std::string, std::string>> ensure_initial_tab(sql::Connection& connection, std::string_view workspace_id,
                                                               std::string_view start_url)
{
    // Tabs of torn-off windows that were not saved have nowhere else to go.
    TV_TRY_VOID(update_keeping_private_local(connection,
                                             "UPDATE tabs SET window_id = ?1, is_active = 0 WHERE (workspace_id = ?1"
                                             " AND window_id LIKE 'torn\\_%' ESCAPE '\\'"
                                             " AND NOT EXISTS (SELECT 1 FROM torn_windows t WHERE t.label = tabs.window_id))",
                                             workspace_id));
    auto tabs = TV_TRY(stored_tabs(connection, workspace_id));
    auto active = std::find_if(tabs.begin(), tabs.end(), [](Tab const& tab) { return tab.is_active; });
    if (active != tabs.end())
        return std::pair { active->id, active->url };
    if (!tabs.empty()) {
        auto const& first = tabs.front();
        // The comparison yields 1 for the first tab and 0 for the others, so one statement leaves
        // exactly one active row in the window.
        TV_TRY_VOID(update_keeping_private_local(connection, "UPDATE tabs SET is_active = (id = ?2) WHERE (window_id = ?1)", workspace_id,
                                                 first.id));
        return std::pair { first.id, first.url };
    }
    auto id = workspaces::new_uuid();
    // Reached only when the window has no tabs at all, so position 0 is free. The workspace id is
    // bound once and used for both id columns.
    TV_TRY_VOID(connection.execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, ?2, ?2, ?3, 0, 1)",
                                   id, workspace_id, start_url));
    return std::pair { id, std::string(start_url) };
}

std::string tab_label(std::string_view tab_id)
{
    std::string label = "tabwv_";
    label.reserve(label.size() + tab_id.size());
    // Turns "a1-b2" into "tabwv_a1_b2". Ids that differ only in '-' against '_' would share a
    // label, and the id cannot be recovered from it, so maps such as the parking times are keyed
    // by the id.
    for (char c : tab_id)
        label += c == '-' ? '_' : c;
    return label;
}

Result<nlohmann::json> get_tabs(App& app, DbState& state, std::string const& workspace_id, std::optional<std::string> const& window_id)
{
    // Without a window id the main window is meant, which shares the workspace's id. A window id
    // that is present but empty is used as given.
    auto const& window = window_id ? *window_id : workspace_id;
    auto guard = TV_TRY(state.db.lock_or_error());
    auto tabs = TV_TRY(tabs_for(app, guard.connection(), window));
    return to_json(tabs);
}

} // namespace tovelin::tabs
