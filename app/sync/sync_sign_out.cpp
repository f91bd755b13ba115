#include "sync/sync_sign_out.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "sync/sync.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_in.h"

namespace tovelin::sync {

namespace {

    void close_windows_and_stop_timer(App& app)
    {
        auto& sync = of(app);
        sync.workspace_windows().close_all_workspace_windows();
        sync.account_events().signed_out();
    }

    void forget_last_account(App& app)
    {
        if (!app.data_dir().empty())
            clear_last_account(app.data_dir());
    }

} // namespace

Result<void> sign_out(App& app)
{
    close_windows_and_stop_timer(app);
    if (auto* session = app.try_state<SyncSession>())
        TV_TRY_VOID(session->replace(std::nullopt));
    if (auto* db = app.try_state<DbState>()) {
        auto guard = TV_TRY(db->db.lock_or_error());
        // A token left on disk would sign the account in again at the next start.
        TV_TRY_VOID(clear_persisted(guard.connection()));
    }
    forget_last_account(app);
    return {};
}

void force_sign_out(App& app)
{
    // False only when the loop is gone at shutdown, and then nothing is left to sign out of.
    (void)app.shell().post_to_main([&app] {
        close_windows_and_stop_timer(app);
        if (auto* session = app.try_state<SyncSession>())
            (void)session->replace(std::nullopt); // fails only when poisoned, and a poisoned session answers no token
        if (auto* db = app.try_state<DbState>()) {
            if (auto guard = db->db.lock_or_error()) {
                if (auto cleared = clear_persisted(guard->connection()); !cleared)
                    debug::logf("sync: the saved sign-in was not removed - {}", cleared.error());
            }
        }
        forget_last_account(app);
        if (app.shell().has_window("main")) {
            (void)app.shell().show_window("main"); // each fails only when the home window closed meanwhile
            (void)app.shell().focus_window("main");
        }
        app.emit("force-signed-out", nullptr);
    });
}

} // namespace tovelin::sync
