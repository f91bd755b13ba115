/*
 * Makes the account functions callable by command name. Each handler is a lambda without captures
 * that reads its arguments from the call by key, runs one function on the call's application and
 * turns the outcome into JSON. TV_TRY leaves a handler at the first argument that fails, so the
 * function behind it does not run on partial input. Functions without a result answer null through
 * as_null, and the others pass on their JSON or have it built here.
 */
#include "core/commands.h"
#include "sync/sync_account.h"

namespace tovelin::sync {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

    // Success becomes JSON null and an error is passed on unchanged, so a caller tells the two
    // apart by the Result and not by the value.
    Result<Json> as_null(Result<void> const& outcome)
    {
        if (!outcome)
            return fail(outcome.error());
        return nullptr;
    }

    // "build" and "reference": text, null or missing.
    Result<std::optional<std::string>> text_or_null(Call& call, std::string_view key) { return call.optional<std::string>(key); }

} // namespace

// Command names and argument keys are plain strings, so the compiler does not notice when one no
// longer matches what the caller sends.
void register_account_commands(commands::Registry& registry)
{
    registry.add("purge_cloud_segments", [](Call& call) -> Result<Json> {
        // Read as a list of strings first, so an entry of another type is refused here and not
        // sent to the server.
        auto ids = TV_TRY(call.required<std::vector<std::string>>("workspaceIds"));
        return as_null(purge_cloud_segments(call.app(), Json(ids)));
    });
    registry.add("dismiss_pending_workspace", [](Call& call) -> Result<Json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return as_null(dismiss_pending_workspace(call.app(), id));
    });
    registry.add("accounting_providers_enabled", [](Call& call) -> Result<Json> {
        auto enabled = TV_TRY(accounting_providers_enabled(call.app()));
        // Null means the server gave no provider settings, while an empty array means it gave them
        // and none is switched on; callers can tell these apart.
        if (!enabled)
            return nullptr;
        return Json(*enabled);
    });

    registry.add("kratos_recovery_start", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        return recovery_start_json(TV_TRY(kratos_recovery_start(call.app(), email)));
    });
    registry.add("kratos_recovery_finish", [](Call& call) -> Result<Json> {
        // Filled field by field, and each of the seven is required, "remember" included, so no
        // default stands in for a missing one.
        RecoveryFinish input;
        input.email = TV_TRY(call.required<std::string>("email"));
        input.flow_id = TV_TRY(call.required<std::string>("flowId"));
        input.cookie = TV_TRY(call.required<std::string>("cookie"));
        input.csrf = TV_TRY(call.required<std::string>("csrf"));
        input.code = TV_TRY(call.required<std::string>("code"));
        input.new_password = TV_TRY(call.required<std::string>("newPassword"));
        input.remember = TV_TRY(call.required<bool>("remember"));
        return kratos_recovery_finish(call.app(), input);
    });

    registry.add("account_email", [](Call& call) -> Result<Json> { return TV_TRY(account_email(call.app())); });
    registry.add("account_change_email", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        auto password = TV_TRY(call.required<std::string>("currentPassword"));
        auto new_email = TV_TRY(call.required<std::string>("newEmail"));
        // Address, password and new address are all strings, so swapped arguments would still
        // compile; keep the order of the declaration.
        return as_null(account_change_email(call.app(), email, password, new_email));
    });
    registry.add("account_verify_email_code", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        auto password = TV_TRY(call.required<std::string>("currentPassword"));
        // There is no key for the new address: the function takes it from the server's
        // confirmation of the code.
        auto code = TV_TRY(call.required<std::string>("code"));
        auto outcome = TV_TRY(account_verify_email_code(call.app(), email, password, code));
        Json out = Json::object();
        out["verified"] = outcome.verified;
        // The key is present in both cases, so a full success reads {"note":null,"verified":true}.
        out["note"] = outcome.note ? Json(*outcome.note) : Json(nullptr);
        return out;
    });
    registry.add("account_change_password", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        auto password = TV_TRY(call.required<std::string>("currentPassword"));
        auto new_password = TV_TRY(call.required<std::string>("newPassword"));
        return as_null(account_change_password(call.app(), email, password, new_password));
    });
    registry.add("account_delete", [](Call& call) -> Result<Json> {
        auto email = TV_TRY(call.required<std::string>("email"));
        // The key is "password" here, whereas the email and password changes use
        // "currentPassword".
        auto password = TV_TRY(call.required<std::string>("password"));
        return as_null(account_delete(call.app(), email, password));
    });

    registry.add("set_my_avatar", [](Call& call) -> Result<Json> {
        // May be left out; the optional is handed on as it is, so set_my_avatar decides what an
        // absent value means.
        auto avatar = TV_TRY(call.optional<std::string>("avatar"));
        return as_null(set_my_avatar(call.app(), avatar));
    });
    registry.add("profile_update_name", [](Call& call) -> Result<Json> {
        auto name = TV_TRY(call.required<std::string>("name"));
        return profile_update_name(call.app(), name);
    });
    registry.add("notices_list", [](Call& call) -> Result<Json> { return notices_list(call.app()); });
    registry.add("notice_dismiss", [](Call& call) -> Result<Json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return notice_dismiss(call.app(), id);
    });

    registry.add("consents_get", [](Call& call) -> Result<Json> { return consents_get(call.app()); });
    registry.add("consents_set", [](Call& call) -> Result<Json> {
        // The payload is taken as raw JSON of any type and therefore looked up by hand. Only a
        // missing key is an error; a payload that is present but null is passed on.
        auto found = call.args().find("payload");
        if (found == call.args().end())
            return fail(call.missing_message("payload"));
        return as_null(consents_set(call.app(), *found));
    });
    registry.add("send_feedback", [](Call& call) -> Result<Json> {
        Feedback feedback;
        feedback.kind = TV_TRY(call.required<std::string>("kind"));
        feedback.message = TV_TRY(call.required<std::string>("message"));
        feedback.build = TV_TRY(text_or_null(call, "build"));
        feedback.reference = TV_TRY(text_or_null(call, "reference"));
        return send_feedback(call.app(), feedback);
    });

    registry.add("migration_self_status", [](Call& call) -> Result<Json> { return migration_self_status(call.app()); });
    registry.add("migration_self_run", [](Call& call) -> Result<Json> { return migration_self_run(call.app()); });
}

} // namespace tovelin::sync
