#include "contacts/chat_outbox.h"

#include "contacts/chat_request.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/random.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace tovelin::contacts::chat {

namespace {

    using Json = nlohmann::json;

    struct Queued {
        std::int64_t id { 0 };
        std::string conversation_id;
        std::optional<std::string> kind;
        std::string body;
        std::string client_key;
    };

    std::vector<Queued> read_batch(App& app)
    {
        std::vector<Queued> rows;
        auto* state = app.try_state<DbState>();
        if (!state)
            return rows;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return rows;
        auto statement = guard->connection().prepare(
            fmt::format("SELECT id, conversation_id, kind, body, client_key FROM chat_outbox ORDER BY id LIMIT {}", DRAIN_BATCH));
        if (!statement)
            return rows;
        while (true) {
            auto more = statement->step();
            if (!more || !*more)
                break;
            Queued row;
            row.id = statement->column_i64(0);
            row.conversation_id = statement->column_text(1);
            if (!statement->column_is_null(2))
                row.kind = statement->column_text(2);
            row.body = statement->column_text(3);
            // Rows queued before keys existed get one now; it is only needed from the first attempt on.
            row.client_key = statement->column_is_null(4) ? fmt::format("outbox-{}-{}", row.id, new_client_key()) : statement->column_text(4);
            rows.push_back(std::move(row));
        }
        // A key that is not stored would be a new one at the next attempt, and the service would
        // keep the message twice when the first reply was lost: such a row and the later ones wait.
        for (std::size_t at = 0; at < rows.size(); ++at) {
            if (!guard->connection().execute(
                    "UPDATE chat_outbox SET client_key = ?2 WHERE id = ?1 AND client_key IS NULL", rows[at].id, rows[at].client_key)) {
                rows.resize(at);
                break;
            }
        }
        return rows;
    }

    void delete_row(App& app, std::int64_t id)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        // A row that stays is sent again with its key, which the service stores once.
        if (auto guard = state->db.lock_or_error())
            (void)guard->connection().execute("DELETE FROM chat_outbox WHERE id = ?1", id);
    }

} // namespace

std::string new_client_key()
{
    std::array<std::uint8_t, 16> bytes {};
    fill_random(bytes);
    std::string out;
    for (auto byte : bytes)
        out += fmt::format("{:02x}", byte);
    return out;
}

std::optional<std::int64_t> queue_outbox(App& app, std::string const& conversation_id, std::optional<std::string> const& kind, std::string const& body,
                                         std::string const& client_key)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto& connection = guard->connection();
    if (!connection.execute("INSERT INTO chat_outbox (conversation_id, kind, body, queued_at, client_key) VALUES (?1, ?2, ?3, strftime('%s','now'), ?4)",
            conversation_id, kind, body, client_key))
        return std::nullopt;
    return connection.last_insert_rowid();
}

std::size_t drain_outbox(App& app, std::string const& token)
{
    std::size_t count = 0;
    for (auto const& row : read_batch(app)) {
        Send send { "POST", fmt::format("/v1/chat/conversations/{}/messages", urlenc(row.conversation_id)),
            Json { { "body", row.body }, { "kind", row.kind ? Json(*row.kind) : Json(nullptr) } }, row.client_key };
        auto answer = request(app, token, send);
        if (!answer) {
            if (worth_retrying(answer.error().outcome))
                break;
            // A 2xx whose body could not be read was stored all the same: sending it again would double it.
            if (answer.error().outcome == Outcome::Refused)
                debug::logf("chat: outbox message dropped ({})", answer.error().text);
        }
        delete_row(app, row.id);
        ++count;
    }
    if (count > 0)
        debug::logf("chat: outbox drained {} queued message(s)", count);
    return count;
}

nlohmann::ordered_json pending_message(std::int64_t row_id, std::string const& conversation_id, std::string const& sender_id,
                                       std::optional<std::string> const& kind, std::string const& body, std::int64_t unix_seconds)
{
    return nlohmann::ordered_json { { "id", fmt::format("outbox-{}", row_id) }, { "conversationId", conversation_id }, { "seq", 0 },
        { "senderId", sender_id }, { "kind", kind.value_or("text") }, { "body", body }, { "createdAt", unix_seconds * 1000 },
        { "editedAt", nullptr }, { "deleted", false } };
}

} // namespace tovelin::contacts::chat
