/*
 * Hooks cloud sync into the schema and the command registry. Each command looks up its state when
 * called, not at registration, so a failed lookup ends that call with its error.
 */
#include "sync/cloud_module.h"

#include "core/commands.h"
#include "core/db_open.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_push.h"
#include "sync/cloud_tables.h"
#include "sync/sync_session.h"


namespace tovelin::sync {

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Sync, &init_sync);
}

void register_cloud_module(commands::Registry& registry)
{
    registry.add("sync_push", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* db = TV_TRY(call.state<DbState>("db"));
        auto* session = TV_TRY(call.state<SyncSession>("session"));
        return TV_TRY(sync_push(call.app(), *db, *session));
    });
    // The answer adds purged workspaces and resources to the records received, less the live timer
    // ones: one purge and a page of 1000 with 2 live give 999. With no session token it is 0, not
    // an error.
    registry.add("sync_pull", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* db = TV_TRY(call.state<DbState>("db"));
        auto* session = TV_TRY(call.state<SyncSession>("session"));
        return TV_TRY(sync_pull(call.app(), *db, *session));
    });
    // Needs only the database state; no session is looked up here.
    registry.add("sync_backfill", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* db = TV_TRY(call.state<DbState>("db"));
        return TV_TRY(sync_backfill(call.app(), *db));
    });
    registry.add("sync_first_round_done", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* session = TV_TRY(call.state<SyncSession>("session"));
        return sync_first_round_done(call.app(), *session);
    });
}

} // namespace tovelin::sync
