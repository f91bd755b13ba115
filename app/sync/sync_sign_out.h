#pragma once

#include "core/app.h"
#include "core/expected.h"

namespace tovelin::sync {

// The command "sync_sign_out", on the main thread: closes the workspace windows, tells the timer,
// empties the session, deletes its remembered rows and "last_account.txt". The account database
// stays open until the next sign-in replaces it.
[[nodiscard]] Result<void> sign_out(App& app);

// Signs out because the product API refused the session: returns at once from any thread; the
// work runs on the main thread, brings the home window forward and emits "force-signed-out".
void force_sign_out(App& app);

} // namespace tovelin::sync
