/*
 * Binds the password-sharing commands to the functions that carry them out and turns their results
 * into JSON. Commands that work on keys or membership fetch the Sharing object from the call's
 * state, while those that need just the database go through with_db, which holds its lock around a
 * callback. A failure in an argument, a state lookup or the work itself leaves the handler early
 * through TV_TRY or is returned as the command's result. Commands with nothing to report answer
 * JSON null.
 */
#include "pwshare/pwshare.h"

#include "core/db_handle.h"

namespace tovelin::pwshare {

namespace {

    using Ordered = nlohmann::ordered_json;

    Result<Sharing*> sharing_of(commands::Call& call) { return call.state<Sharing>("sharing"); }

    // Runs `work` on the connection under one hold of the database lock.
    template<typename Work>
    auto with_db(commands::Call& call, Work&& work) -> decltype(work(std::declval<sql::Connection&>()))
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        // The guard must outlive the call to work, since the connection is reached through it; a
        // callback should return values, not references into the connection.
        auto guard = state->db.lock_or_error();
        if (!guard)
            return fail(guard.error());
        return work(guard->connection());
    }

} // namespace

void register_module(commands::Registry& registry)
{
    registry.add("pwshare_status", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return share_status(*TV_TRY(sharing_of(call)), workspace);
    });
    registry.add("pwshare_reconcile_now", [](commands::Call& call) -> Result<Ordered> {
        // The inner TV_TRY unwraps the Sharing pointer, the outer one the report, so either
        // failure ends the command.
        auto report = TV_TRY(TV_TRY(sharing_of(call))->reconcile_now());
        return report.to_json();
    });
    registry.add("pwshare_confirm_member_key", [](commands::Call& call) -> Result<Ordered> {
        auto account = TV_TRY(call.required<std::string>("accountId"));
        // A missing fingerprint is passed on as absent, leaving confirm_member_key to decide what
        // that means.
        auto fingerprint = TV_TRY(call.optional<std::string>("fingerprint"));
        TV_TRY_VOID(TV_TRY(sharing_of(call))->confirm_member_key(account, fingerprint));
        return Ordered(nullptr);
    });
    registry.add("pwshare_pending_key", [](commands::Call& call) -> Result<Ordered> {
        auto account = TV_TRY(call.required<std::string>("accountId"));
        // Capturing account by reference is sound because with_db runs the callback before it
        // returns. The return type is spelled out because TV_TRY may also return an error from the
        // lambda.
        return with_db(call, [&](sql::Connection& connection) -> Result<Ordered> { return Ordered(TV_TRY(pending_key_fingerprint(connection, account))); });
    });

    registry.add("pwshare_cards", [](commands::Call& call) -> Result<Ordered> {
        return with_db(call, [](sql::Connection& connection) { return list_cards(connection); });
    });
    registry.add("pwshare_card_csv", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return with_db(call, [&](sql::Connection& connection) -> Result<Ordered> { return Ordered(TV_TRY(card_csv(connection, id))); });
    });
    registry.add("pwshare_dismiss_card", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return with_db(call, [&](sql::Connection& connection) -> Result<Ordered> {
            TV_TRY_VOID(dismiss_card(connection, id));
            return Ordered(nullptr);
        });
    });
    registry.add("pwshare_ack_consent", [](commands::Call& call) -> Result<Ordered> {
        return with_db(call, [](sql::Connection& connection) -> Result<Ordered> {
            TV_TRY_VOID(ack_consent(connection));
            return Ordered(nullptr);
        });
    });

    registry.add("set_credential_shared", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        auto shared = TV_TRY(call.required<bool>("shared"));
        // Doesn't go through with_db: set_credential_shared enters vault::with_unlocked itself, as
        // it needs the live keys as well as the connection. Asking for the state a credential
        // already has succeeds and moves nothing.
        TV_TRY_VOID(set_credential_shared(*TV_TRY(sharing_of(call)), id, shared));
        return Ordered(nullptr);
    });
    registry.add("pwshare_shared_preview", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        // A workspace with no vault of its own, or no key for it in the session, gives an empty
        // array, not an error.
        return shared_preview(*TV_TRY(sharing_of(call)), workspace);
    });
}

} // namespace tovelin::pwshare
