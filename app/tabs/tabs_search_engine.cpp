/*
 * Answers two questions from the database: which search engine a window uses, and whether a tab
 * shows an internal page. Both take the database lock themselves and have a plain answer ready
 * when the database gives none, so callers have no error to handle.
 */
#include "tabs/tabs_addresses.h"

#include "core/db_handle.h"
#include "core/settings_store.h"

#include <variant>

namespace tovelin::tabs {

namespace {

bool is_engine_name(std::string_view name)
{
    return name == "bing" || name == "google" || name == "ecosia" || name == "duckduckgo";
}

} // namespace

std::string search_engine_for(App& app, std::string_view window_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return "google";
    auto locked = state->db.lock();
    auto* guard = std::get_if<DbGuard>(&locked);
    if (!guard)
        return "duckduckgo";
    auto& connection = guard->connection();
    // The id is either a workspace's own, matched by the first half, or the label of a torn-off
    // window, which the second half leads back to its workspace.
    auto stored = connection.query_text("SELECT search_engine FROM workspaces WHERE id = ?1"
                                        " UNION ALL"
                                        " SELECT w.search_engine FROM torn_windows t"
                                        " JOIN workspaces w ON w.id = t.workspace_id WHERE t.label = ?1",
                                        window_id);
    // A null, an unknown name or one in another letter case, such as "Bing", falls through to the
    // default_search_engine setting, read while the guard is still held.
    if (stored && *stored && is_engine_name(**stored))
        return **stored;
    return settings::get_str(connection, "default_search_engine", "google");
}

bool tab_is_internal(App& app, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return false;
    std::optional<std::string> url;
    {
        auto locked = state->db.lock();
        auto* guard = std::get_if<DbGuard>(&locked);
        if (!guard)
            return false;
        auto found = guard->connection().query_text("SELECT url FROM tabs WHERE id = ?1", tab_id);
        if (!found)
            return false;
        // Moved out so that the lock is released before the test; a null address counts as not
        // internal.
        url = std::move(*found);
    }
    return url && url->starts_with("tovelin://");
}

} // namespace tovelin::tabs
