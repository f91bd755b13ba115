/*
 * Fetches the App's sync objects by type, as references.
 */
#include "sync/sync.h"

#include "core/app.h"

namespace tovelin::sync {

Sync& of(App& app) { return app.state<Sync>(); }

SyncKick& sync_kick(App& app) { return app.state<SyncKick>(); }

} // namespace tovelin::sync
