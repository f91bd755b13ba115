#include "extcal/roaming_links.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "extcal/extcal_links.h"

namespace tovelin::extcal::roaming {

bool pending_extcal(sql::Connection& connection, std::string const& workspace_id)
{
    auto found = connection.query_i64("SELECT 1 FROM roaming_secrets WHERE id = ?1 AND kind = ?2", "extcal:" + workspace_id, "extcal");
    return found && found->has_value();
}

void seal_extcal(App& app, std::string const& workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    extcal::kv_set(guard->connection(), extcal::k(workspace_id, "roam_dirty"), "1");
}

} // namespace tovelin::extcal::roaming
