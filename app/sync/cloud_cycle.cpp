#include "sync/cloud_cycle.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "sync/cloud_mail.h"
#include "sync/cloud_members.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_push.h"
#include "sync/cloud_runtime.h"
#include "core/threads.h"
#include "sync/sync.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

namespace tovelin::sync {

namespace {

    using namespace std::chrono_literals;

    // How long the round waits for one step on the App's clock. A step that takes longer (a
    // reply trickling in, a server that accepted and went quiet) goes on by itself while the
    // round moves to the next step; later rounds leave it alone until it ends.
    constexpr auto STEP_PATIENCE = 20s;
    constexpr auto PATIENCE_SLICE = 100ms;

    // Runs one step on a thread of its own and waits for it, at most STEP_PATIENCE. Answers what
    // the step answered, or none when it was still running from an earlier round or is still
    // running now.
    template<typename T>
    std::optional<T> run_step(App& app, std::string_view name, std::function<T()> step)
    {
        auto& lanes = of(app).lanes();
        std::unique_lock lock(lanes.mutex);
        if (lanes.busy.contains(name)) {
            debug::logf("sync: {} still runs from an earlier round - not started again", name);
            return std::nullopt;
        }
        // The thread of its last run has ended (it left `busy`); joined outside the lock, which
        // its last lines took.
        if (auto ended = lanes.threads.extract(std::string(name))) {
            lock.unlock();
            ended.mapped() = std::jthread();
            lock.lock();
        }
        struct Shared {
            std::optional<T> answer;
            bool left { false }; // the round stopped waiting for it
        };
        auto shared = std::make_shared<Shared>();
        std::string key(name);
        lanes.busy.insert(key);
        lanes.threads.emplace(key, spawn_thread("sync " + key, [&lanes, key, shared, step = std::move(step)](std::stop_token) {
            std::optional<T> result;
            // run_guarded logs what it catches; the step counts as ended either way.
            (void)run_guarded("sync " + key, [&] { result.emplace(step()); });
            std::lock_guard done(lanes.mutex);
            shared->answer = std::move(result);
            lanes.busy.erase(key);
            if (shared->left)
                debug::logf("sync: {} ended after its round had gone on - the next round starts it again", key);
            lanes.changed.notify_all();
        }));
        auto deadline = app.clock().steady_now() + STEP_PATIENCE;
        while (lanes.busy.contains(key)) {
            if (app.clock().steady_now() >= deadline) {
                shared->left = true;
                debug::logf("sync: {} is still running after {}s - the round goes on without it", key,
                    std::chrono::duration_cast<std::chrono::seconds>(STEP_PATIENCE).count());
                return std::nullopt;
            }
            lanes.changed.wait_for(lock, PATIENCE_SLICE);
        }
        return std::move(shared->answer);
    }

    bool run_void_step(App& app, std::string_view name, std::function<void()> step)
    {
        return run_step<bool>(app, name, [step = std::move(step)] {
            step();
            return true;
        }).has_value();
    }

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

    // A clash found here is marked on the invoice before the push carries it to the other devices.
    (void)run_void_step(app, "invoice numbers", [&steps] { steps.confirm_invoice_numbers(); }); // a step left running is logged inside
    if (auto pushed = run_step<Result<std::uint64_t>>(app, "push", [&app, &db, &session] { return sync_push(app, db, session); });
        pushed && !*pushed) {
        debug::logf("sync: push failed — {}", pushed->error());
        classify(outcome, pushed->error(), true);
    }
    if (auto pulled = run_step<Result<PullCount>>(app, "pull", [&app, &db, &session] { return sync_pull_by_kind(app, db, session); })) {
        if (*pulled) {
            outcome.applied = (*pulled)->records;
            outcome.kinds = std::move((*pulled)->kinds);
        } else {
            debug::logf("sync: pull failed — {}", pulled->error());
            classify(outcome, pulled->error(), true);
        }
    }
    if (auto segments = run_step<Result<std::uint64_t>>(app, "segment sync", [&steps, token, account_id] { return steps.sync_segments(token, account_id); })) {
        if (*segments) {
            outcome.applied += **segments;
            if (**segments > 0)
                outcome.kinds.collections.emplace(SEGMENTS_KIND);
        } else {
            debug::logf("sync: segment sync failed — {}", segments->error());
            classify(outcome, segments->error(), false);
        }
    }
    // Member failures are logged inside and retried next round; they must not stop the rest of the round.
    (void)run_void_step(app, "member block", [&app, token, account_id] { (void)run_member_block(app, token, account_id); });
    (void)run_void_step(app, "chat poll", [&steps] { steps.poll_chat_updates(); }); // a step left running is logged inside
    (void)run_void_step(app, "vault tick", [&steps, token] { steps.vault_sync_tick(token); }); // a step left running is logged inside
    (void)run_void_step(app, "mail poll", [&app, token] { mail::mail_tick(app, token); }); // a step left running is logged inside
    return outcome;
}

} // namespace tovelin::sync
