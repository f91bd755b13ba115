#include "sync/cloud_cycle.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "sync/cloud_mail.h"
#include "sync/cloud_members.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_push.h"
#include "sync/cloud_runtime.h"
#include "sync/sync.h"
#include "sync/sync_session.h"

namespace tovelin::sync {

namespace {

    void classify(CycleOutcome& outcome, std::string const& message, bool transport)
    {
        if (message.find("auth401") != std::string::npos)
            outcome.saw_auth401 = true;
        if (message.find("upgrade426") != std::string::npos)
            outcome.saw_upgrade426 = true;
        if (transport && message.find("error sending request") != std::string::npos)
            outcome.saw_transport_error = true;
    }

} // namespace

CycleOutcome run_cycle(App& app, std::string const& token, std::string const& account_id)
{
    CycleOutcome outcome;
    auto& db = app.state<DbState>();
    auto& session = app.state<SyncSession>();
    auto& steps = of(app).round_steps();

    if (auto pushed = sync_push(app, db, session); !pushed) {
        debug::logf("sync: push failed — {}", pushed.error());
        classify(outcome, pushed.error(), true);
    }
    if (auto pulled = sync_pull(app, db, session)) {
        outcome.applied = *pulled;
    } else {
        debug::logf("sync: pull failed — {}", pulled.error());
        classify(outcome, pulled.error(), true);
    }
    if (auto segments = steps.sync_segments(token, account_id)) {
        outcome.applied += *segments;
    } else {
        debug::logf("sync: segment sync failed — {}", segments.error());
        classify(outcome, segments.error(), false);
    }
    // Member failures are logged inside and retried next round; they must not stop the rest of the round.
    (void)run_member_block(app, token, account_id);
    steps.poll_chat_updates();
    steps.vault_sync_tick(token);
    mail::mail_tick(app, token);
    return outcome;
}

} // namespace tovelin::sync
