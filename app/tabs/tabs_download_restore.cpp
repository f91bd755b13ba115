/*
 * Undoes the address a navigation stored before it became a download. The previous address is
 * looked up first, then the row is checked and rewritten under the database lock, and the window
 * is announced last. Any failure on the way ends the work quietly, as there is no caller to
 * answer.
 */
#include "tabs/tabs_download_restore.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_urls.h"

#include <optional>
#include <variant>

namespace tovelin::tabs {

void restore_url_after_download(App& app, std::string_view tab_id, std::string_view download_url)
{
    std::string restore_to(workspaces::NEWTAB_URL);
    {
        // This mutex is released before the database lock is taken, so the two are never held
        // together here.
        auto& previous = workspaces::PREV_TAB_URL(app);
        std::lock_guard lock(previous.mutex);
        if (auto found = previous.by_tab.find(std::string(tab_id)); found != previous.by_tab.end())
            restore_to = found->second;
    }
    auto cleaned = workspaces::sanitize_persisted_url(download_url);

    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    std::optional<std::string> window_id;
    {
        auto locked = state->db.lock();
        auto* guard = std::get_if<DbGuard>(&locked);
        if (!guard)
            return;
        auto& connection = guard->connection();
        auto stored = connection.query_text("SELECT url FROM tabs WHERE id = ?1", tab_id);
        // Stops on a failed read, a missing row or a different address; in the last case, writing
        // would overwrite a page the tab has since moved to.
        if (!stored || !*stored || **stored != cleaned)
            return;
        {
            // A private tab's address must not reach the cloud queue.
            auto is_private = connection.query_i64("SELECT is_incognito FROM tabs WHERE id = ?1", tab_id);
            std::optional<sync_state::Applying> applying;
            // Unknown counts as private: a failed read or missing value turns the queue off just
            // as a non-zero flag does.
            if (!is_private || !*is_private || **is_private != 0)
                applying.emplace(connection);
            // Not restored, the tab shows the download's address, which the person can leave.
            (void)connection.execute("UPDATE tabs SET url = ?1 WHERE id = ?2", restore_to, tab_id);
        }
        debug::logf("DOWNLOAD tab {} was left on the file - restored to {}", tab_id, restore_to);
        if (auto window = connection.query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id); window && *window)
            window_id = std::move(**window);
    }
    // Announced only after the database lock is released.
    if (window_id)
        (void)tabs::emit_tabs_changed(app, *window_id); // the tab list is sent again on the next change
}

} // namespace tovelin::tabs
