/*
 * Ties the tab records to the rest of the program: their table joins the schema steps, and
 * get_tabs calls are unpacked and handed on.
 */
#include "tabs/tabs_module.h"

#include "core/commands.h"
#include "core/db_open.h"
#include "tabs/tabs_records.h"

namespace tovelin::tabs {

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Tabs, init_tabs_table);
}

void register_module(commands::Registry& registry)
{
    registry.add("get_tabs", [](commands::Call& call) -> Result<nlohmann::json> {
        // Each TV_TRY ends the call with its error.
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        return get_tabs(call.app(), *state, workspace_id, window_id);
    });
}

} // namespace tovelin::tabs
