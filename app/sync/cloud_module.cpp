#include "sync/cloud_module.h"

#include "core/commands.h"
#include "core/db_open.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_push.h"
#include "sync/cloud_tables.h"
#include "sync/sync_session.h"

#include <mutex>

namespace tovelin::sync {

void register_cloud_module()
{
    // Once per process: command bodies and schema steps are code, the same for every App.
    static std::once_flag once;
    std::call_once(once, [] {
        workspace_store::register_schema_step(workspace_store::SchemaSlot::Sync, &init_sync);
        commands::register_command("sync_push", [](commands::Call& call) -> Result<nlohmann::json> {
            auto* db = TV_TRY(call.state<DbState>("db"));
            auto* session = TV_TRY(call.state<SyncSession>("session"));
            return TV_TRY(sync_push(call.app(), *db, *session));
        });
        commands::register_command("sync_pull", [](commands::Call& call) -> Result<nlohmann::json> {
            auto* db = TV_TRY(call.state<DbState>("db"));
            auto* session = TV_TRY(call.state<SyncSession>("session"));
            return TV_TRY(sync_pull(call.app(), *db, *session));
        });
        commands::register_command("sync_backfill", [](commands::Call& call) -> Result<nlohmann::json> {
            auto* db = TV_TRY(call.state<DbState>("db"));
            return TV_TRY(sync_backfill(*db));
        });
        commands::register_command("sync_first_round_done", [](commands::Call& call) -> Result<nlohmann::json> {
            auto* session = TV_TRY(call.state<SyncSession>("session"));
            return sync_first_round_done(call.app(), *session);
        });
    });
}

} // namespace tovelin::sync
