/*
 * Registers the chat's commands and translates each call into a product API request or a local
 * action. Most handlers read their arguments and hand a method, path and body to pass, which adds
 * the session token and returns the server's answer. Sending and listing messages also involve the
 * local outbox: chat_send queues a message when the failure is worth retrying, and chat_messages
 * shows such rows after the server's own. The preference commands go to the poll and preference
 * functions instead. An argument that cannot be read ends a handler before it sends or changes
 * anything.
 */
#include "contacts/chat_commands.h"

#include "contacts/chat_outbox.h"
#include "contacts/chat_poll.h"
#include "contacts/chat_prefs.h"
#include "contacts/chat_request.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

namespace tovelin::contacts::chat {

namespace {

    using commands::Answer;
    using commands::Call;
    using Json = nlohmann::json;

    Result<std::string> token_of(Call& call)
    {
        auto token = sync::current_token(call.app());
        if (!token)
            return fail("Not signed in.");
        return std::move(*token);
    }

    // The id is encoded, but rest is appended as it stands, so callers supply its leading slash
    // and a query that is ready to use. Id "c1" with "/leave" gives
    // "/v1/chat/conversations/c1/leave".
    std::string conversation_path(std::string const& id, std::string_view rest = {})
    {
        return fmt::format("/v1/chat/conversations/{}{}", urlenc(id), rest);
    }

    Result<Answer> pass(Call& call, std::string method, std::string path, std::optional<Json> body = std::nullopt)
    {
        // Without a token the command fails here with "Not signed in." and no request is made.
        auto token = TV_TRY(token_of(call));
        return Answer(TV_TRY(req(call.app(), token, std::move(method), std::move(path), std::move(body))));
    }

    // The conversation's queued messages, oldest first, as pending records.
    Result<std::vector<nlohmann::ordered_json>> queued_for(App& app, std::string const& conversation_id, std::string const& sender)
    {
        std::vector<nlohmann::ordered_json> out;
        auto& state = app.state<DbState>();
        // The guard is declared before the statement and so outlives it: the lock is held until
        // the rows are read and the statement is gone.
        auto guard = TV_TRY(state.db.lock_or_error());
        auto statement = TV_TRY(guard.connection().prepare("SELECT id, kind, body, queued_at FROM chat_outbox WHERE conversation_id = ?1 ORDER BY id"));
        TV_TRY_VOID(statement.bind(1, conversation_id));
        while (TV_TRY(statement.step())) {
            // A NULL kind stays none here; pending_message writes it as "text".
            std::optional<std::string> kind;
            if (!statement.column_is_null(1))
                kind = statement.column_text(1);
            out.push_back(pending_message(statement.column_i64(0), conversation_id, sender, kind, statement.column_text(2), statement.column_i64(3)));
        }
        return out;
    }

    void register_conversation_commands(commands::Registry& registry)
    {
        registry.add("chat_conversations", [](Call& call) { return pass(call, "GET", "/v1/chat/conversations"); });
        registry.add("chat_contacts", [](Call& call) { return pass(call, "GET", "/v1/chat/contacts"); });
        registry.add("chat_create", [](Call& call) -> Result<Answer> {
            auto input = TV_TRY(call.required<Json>("input"));
            return pass(call, "POST", "/v1/chat/conversations", std::move(input));
        });
        registry.add("chat_rename", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto title = TV_TRY(call.required<std::string>("title"));
            return pass(call, "PATCH", conversation_path(id), Json { { "title", title } });
        });
        registry.add("chat_leave", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            return pass(call, "POST", conversation_path(id, "/leave"));
        });
        registry.add("chat_add_members", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto accounts = TV_TRY(call.required<std::vector<std::string>>("accountIds"));
            return pass(call, "POST", conversation_path(id, "/members"), Json { { "accountIds", accounts } });
        });
    }

    void register_message_commands(commands::Registry& registry)
    {
        registry.add("chat_messages", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto before = TV_TRY(call.optional<std::int64_t>("beforeSeq"));
            auto token = TV_TRY(token_of(call));
            auto path = conversation_path(id, before ? fmt::format("/messages?beforeSeq={}", *before) : std::string("/messages"));
            Answer answer = TV_TRY(req(call.app(), token, "GET", path));
            // Only the request without beforeSeq gets the queued messages. Adding them to older
            // pages too would show the same pending message once per page.
            if (before)
                return answer;
            auto pending = TV_TRY(queued_for(call.app(), id, sync::current_account(call.app()).value_or("")));
            // An answer of another shape is returned untouched. Pending records have seq 0, so
            // their place after the server's messages comes from this append and not from their
            // number.
            if (!pending.empty() && answer.is_object() && answer.contains("messages") && answer["messages"].is_array())
                for (auto& record : pending)
                    answer["messages"].push_back(std::move(record));
            return answer;
        });
        registry.add("chat_send", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto body = TV_TRY(call.required<std::string>("body"));
            auto kind = TV_TRY(call.optional<std::string>("kind"));
            auto token = TV_TRY(token_of(call));
            // The key is made before the first attempt and stored with the row if the message is
            // queued. drain_outbox then sends the same key again, so a message whose reply was
            // lost is not stored twice.
            auto key = new_client_key();
            Send send { "POST", conversation_path(id, "/messages"), Json { { "body", body }, { "kind", kind ? Json(*kind) : Json(nullptr) } }, key };
            auto answer = request(call.app(), token, send);
            if (answer)
                return Answer(std::move(*answer));
            auto const& failure = answer.error();
            // Taken by the server, answer unreadable: queueing would send it a second time.
            if (failure.outcome == Outcome::Unreadable)
                return Answer { { "message", nullptr } };
            // A failure that a retry would not cure goes back to the user as an error and leaves
            // no row behind.
            if (!worth_retrying(failure.outcome))
                return fail(failure.text);
            auto sender = sync::current_account(call.app()).value_or("");
            // From here the message counts as accepted: the next drain sends it, and the caller
            // gets a pending record instead of an error. Only when the row cannot be stored does
            // the command fail, with the text of the original failure.
            auto row = queue_outbox(call.app(), id, kind, body, key);
            if (!row)
                return fail(fmt::format("offline, and queueing failed ({})", failure.text));
            // Row 7 queued at second 1700000000 is answered with id "outbox-7", seq 0 and
            // createdAt 1700000000000, since pending_message turns seconds into milliseconds.
            return Answer { { "message", pending_message(*row, id, sender, kind, body, call.app().clock().wall_seconds()) } };
        });
        registry.add("chat_edit_message", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto body = TV_TRY(call.optional<std::string>("body"));
            auto remove = TV_TRY(call.optional<bool>("delete"));
            // Only the arguments that were given enter the body, so the server can tell an absent
            // field from a set one. A new text alone sends {"body": "hi"}, and an explicit false
            // for delete is sent as false.
            Json change = Json::object();
            if (body)
                change["body"] = *body;
            if (remove)
                change["delete"] = *remove;
            return pass(call, "PATCH", fmt::format("/v1/chat/messages/{}", urlenc(id)), std::move(change));
        });
        registry.add("chat_read", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto seq = TV_TRY(call.required<std::int64_t>("seq"));
            return pass(call, "POST", conversation_path(id, "/read"), Json { { "seq", seq } });
        });
        registry.add("chat_receipts", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            return pass(call, "GET", conversation_path(id, "/receipts"));
        });
        registry.add("chat_search", [](Call& call) -> Result<Answer> {
            auto q = TV_TRY(call.required<std::string>("q"));
            // The text is encoded so that an "&" or a space in it stays part of q.
            return pass(call, "GET", fmt::format("/v1/chat/search?q={}", urlenc(q)));
        });
    }

    void register_preference_commands(commands::Registry& registry)
    {
        registry.add("chat_poll_now", [](Call& call) -> Result<Answer> { return poll_chat_updates(call.app()); });
        registry.add("chat_prefs", [](Call& call) -> Result<Answer> { return chat_prefs(call.app()); });
        registry.add("chat_set_notifications", [](Call& call) -> Result<Answer> {
            auto on = TV_TRY(call.required<bool>("on"));
            // The switch is stored as the text "1" or "0", so readers of this key must compare
            // with those.
            TV_TRY_VOID(kv_set(call.app(), "chat.notifications", on ? "1" : "0"));
            // The null answer means success with nothing to report; a failed write has already
            // returned its error above.
            return nullptr;
        });
        registry.add("chat_set_mute", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto muted = TV_TRY(call.required<bool>("muted"));
            TV_TRY_VOID(chat_set_mute(call.app(), id, muted));
            return nullptr;
        });
        registry.add("chat_set_active", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.optional<std::string>("id"));
            // The id is optional, and leaving it out passes none on, so no conversation is named
            // as the active one.
            chat_set_active(call.app(), std::move(id));
            return nullptr;
        });
    }

} // namespace

// The handlers capture nothing and take the app from each call, so they do not depend on the
// registry reference after registration.
void register_commands(commands::Registry& registry)
{
    register_conversation_commands(registry);
    register_message_commands(registry);
    register_preference_commands(registry);
}

} // namespace tovelin::contacts::chat
