/*
 * Remembers the page zoom of a site in a workspace and works out the next zoom step. Reads and
 * writes share one key, the fixed user "local" with the workspace and origin, so a stored factor
 * is found only under the pair it was set for. The step function touches no database; its result
 * can be handed to the setter.
 */
#include "workspaces/workspace_store_zoom.h"

#include <cmath>
#include <cstddef>

namespace tovelin::workspaces {

double zoom_get(sql::Connection& connection, std::string_view workspace_id, std::string_view origin)
{
    auto statement = connection.prepare("SELECT factor FROM zoom_levels WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3");
    if (!statement || !statement->bind_all(std::string_view("local"), workspace_id, origin))
        return 1.0;
    auto row = statement->step();
    // A row whose factor is NULL counts as no row.
    if (!row || !*row || statement->column_is_null(0))
        return 1.0;
    return statement->column_double(0);
}

void zoom_set(sql::Connection& connection, std::string_view workspace_id, std::string_view origin, double factor)
{
    // Back at normal size the row is deleted, not set to 1.0: 1.0005 deletes it, 1.1 stores it.
    if (std::abs(factor - 1.0) < 0.001) {
        // A zoom not stored is the previous zoom at the next visit.
        (void)connection.execute("DELETE FROM zoom_levels WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3",
            std::string_view("local"), workspace_id, origin);
        return;
    }
    // A zoom not stored is the previous zoom at the next visit.
    (void)connection.execute("INSERT INTO zoom_levels (user_id, workspace_id, origin, factor) VALUES (?1, ?2, ?3, ?4) "
                             "ON CONFLICT(user_id, workspace_id, origin) DO UPDATE SET factor = excluded.factor",
        std::string_view("local"), workspace_id, origin, factor);
}

double next_zoom_factor(double current, std::string_view action)
{
    if (action == "reset")
        return 1.0;
    // A factor off the ladder first snaps to its nearest step: 0.7 snaps to 0.67, so "in" gives
    // 0.75 and any other action 0.5.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < ZOOM_LADDER.size(); ++i)
        if (std::abs(ZOOM_LADDER[i] - current) < std::abs(ZOOM_LADDER[nearest] - current))
            nearest = i;
    // Clamped at the top: "in" at 3.0 stays 3.0.
    if (action == "in")
        return ZOOM_LADDER[std::min(nearest + 1, ZOOM_LADDER.size() - 1)];
    // The index is unsigned, so stepping below 0 would wrap round to a huge value; at 0.25 the
    // factor stays.
    return ZOOM_LADDER[nearest == 0 ? 0 : nearest - 1];
}

} // namespace tovelin::workspaces
