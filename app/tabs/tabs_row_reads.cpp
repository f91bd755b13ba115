/*
 * Answers one-column questions about a single tab's row, holding the database lock for the length
 * of one query and copying the text out before it is released. The title write works differently:
 * it runs on a connection whose lock the caller already holds, so it does not go through the
 * locking reader.
 */
#include "tabs/tabs_row_reads.h"

#include "core/db_handle.h"

namespace tovelin::tabs {

namespace {

// The column named by `sql` (a fixed statement of this file) of the tab's row.
std::optional<std::string> read_field(App& app, char const* sql, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    // The outer level is empty when the query fails, the inner one when it has no text to give;
    // both end as none.
    auto value = (*guard)->query_text(sql, tab_id);
    if (!value || !*value)
        return std::nullopt;
    return **value;
}

} // namespace

std::optional<std::string> tab_window(App& app, std::string_view tab_id)
{
    auto window = read_field(app, "SELECT window_id FROM tabs WHERE id = ?1", tab_id);
    if (!window || window->empty())
        return std::nullopt;
    return window;
}

std::optional<std::string> tab_url(App& app, std::string_view tab_id) { return read_field(app, "SELECT url FROM tabs WHERE id = ?1", tab_id); }

std::optional<std::string> tab_workspace(App& app, std::string_view tab_id)
{
    return read_field(app, "SELECT workspace_id FROM tabs WHERE id = ?1", tab_id);
}

std::optional<std::string> set_title_from_page(sql::Connection& db, std::string_view tab_id, std::string const& title)
{
    // COALESCE makes a null title compare as empty text: a null title and a reported "Inbox"
    // differ, so the row changes, while a null title and an empty report do not.
    auto updated = db.execute("UPDATE tabs SET title = ?2\n               WHERE id = ?1 AND url NOT LIKE 'tovelin://%' AND COALESCE(title, '') != ?2",
        tab_id, title);
    if (!updated || db.changes() == 0)
        return std::nullopt;
    auto found = db.query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id);
    if (!found || !*found)
        return std::nullopt;
    return **found;
}

} // namespace tovelin::tabs
