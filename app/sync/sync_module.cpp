/*
 * Binds command names to handlers that read the arguments, call the sync functions and turn the
 * answer into JSON. Sign-up takes two calls: the start answers a verification flow id, which the
 * front end hands back as flowId together with the typed code when it finishes. The handlers keep
 * nothing between calls, so the e-mail and password have to come again with the finish.
 */
#include "sync/sync_module.h"

#include "core/commands.h"
#include "sync/sync_account.h"
#include "sync/sync_kratos.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_in.h"
#include "sync/sync_sign_out.h"

namespace tovelin::sync {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

} // namespace

void register_commands(commands::Registry& registry)
{
    registry.add("sync_session", [](Call& call) -> Result<Json> {
        auto* session = TV_TRY(call.state<SyncSession>("session"));
        auto current = TV_TRY(session->snapshot());
        // Signed out is a normal answer here, JSON null; an error is left for a state that can't
        // be had or a poisoned lock.
        if (!current)
            return nullptr;
        return session_info(current->account_id, current->email);
    });
    registry.add("sync_sign_in", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        auto password = TV_TRY(call.required<std::string>("password"));
        auto remember = TV_TRY(call.required<bool>("remember"));
        return sign_in(call.app(), email, password, remember);
    });
    registry.add("sync_sign_up_start", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        auto password = TV_TRY(call.required<std::string>("password"));
        return TV_TRY(sign_up_start(call.app(), email, password));
    });
    registry.add("kratos_verification_start", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        return TV_TRY(kratos_verification_start(call.app(), email));
    });
    registry.add("sync_sign_up_finish", [](Call& call) -> Result<Json> {
        SignUpFinish input;
        // The arguments are read in this order and the first failure ends the handler, so nothing
        // is sent for an incomplete form.
        input.email = TV_TRY(call.required<std::string>("email"));
        input.password = TV_TRY(call.required<std::string>("password"));
        input.name = TV_TRY(call.required<std::string>("name"));
        input.flow_id = TV_TRY(call.required<std::string>("flowId"));
        input.code = TV_TRY(call.required<std::string>("code"));
        input.remember = TV_TRY(call.required<bool>("remember"));
        return sign_up_finish(call.app(), input);
    });
    registry.add("sync_sign_out", [](Call& call) -> Result<Json> {
        TV_TRY_VOID(sign_out(call.app()));
        return nullptr;
    });
    register_account_commands(registry);
}

} // namespace tovelin::sync
