#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "sync/sync_session.h"

#include <filesystem>
#include <memory>

// An in-process App for the benches that measure the rows' own cost.
namespace tovelin::bench {

// Every module registered on an in-memory database with the full schema, with the sync, tab and
// workspace objects and the sync session the commands reach for; none when the database cannot
// be made.
inline std::unique_ptr<App> full_memory_app(headless::HeadlessShell& shell, std::filesystem::path const& folder)
{
    auto app = std::make_unique<App>(shell, folder, 2);
    startup::register_all(*app);
    auto connection = sql::Connection::open_memory();
    if (!connection || !init_all_tables(app->schema(), *connection))
        return nullptr;
    app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
    tovelin::testing::add_sync(*app);
    tovelin::testing::add_tabs_and_workspaces(*app);
    app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
    return app;
}

} // namespace tovelin::bench
