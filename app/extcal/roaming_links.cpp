#include "extcal/roaming_links.h"

namespace tovelin::roaming {

bool pending_extcal(sql::Connection& connection, std::string const& workspace_id)
{
    auto found = connection.query_i64("SELECT 1 FROM roaming_secrets WHERE id = ?1 AND kind = ?2", "extcal:" + workspace_id, "extcal");
    return found && found->has_value();
}

} // namespace tovelin::roaming
