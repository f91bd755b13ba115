/*
 * Holds the signed-in account in memory behind one lock and keeps a remembered copy in three
 * database rows. Reads and replacements go through with_lock, and the field readers take a
 * snapshot first, so no caller works on the shared value itself. The rows are handled separately:
 * replacing the session doesn't write them, and clearing them doesn't sign anyone out.
 */
#include "sync/sync_session.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/sync_state.h"

namespace tovelin::sync {

namespace {

    // Clearing, writing and restoring share these keys. A changed key would leave rows written
    // earlier unread, and their users signed out at the next restore.
    constexpr char const* TOKEN_KEY = "session_token";
    constexpr char const* ACCOUNT_KEY = "account_id";
    constexpr char const* EMAIL_KEY = "account_email";

    template<typename Field>
    std::optional<std::string> read_field(SyncSession& session, Field field)
    {
        auto copy = session.snapshot();
        // The first test is a poisoned lock, the second a signed-out session; both read as none.
        if (!copy || !*copy)
            return std::nullopt;
        return field(**copy);
    }

} // namespace

nlohmann::json session_info(std::string const& account_id, std::string const& email)
{
    return nlohmann::json { { "accountId", account_id }, { "email", email } };
}

SyncSession::SyncSession(std::optional<SessionData> restored)
    : m_session(std::move(restored))
{
}

Result<void> SyncSession::with_lock(std::function<void(std::optional<SessionData>&)> const& step)
{
    std::lock_guard lock(m_mutex);
    // Checked with the mutex held, so a caller that was waiting while another step threw sees the
    // flag.
    if (m_poisoned.load())
        return fail(POISONED_MESSAGE);
    try {
        step(m_session);
    } catch (...) {
        // The step may have left the session half changed, so the flag is set before the mutex is
        // released; the exception still reaches the caller.
        m_poisoned.store(true);
        throw;
    }
    return {};
}

Result<std::optional<SessionData>> SyncSession::snapshot()
{
    std::optional<SessionData> copy;
    TV_TRY_VOID(with_lock([&copy](std::optional<SessionData>& session) { copy = session; }));
    return copy;
}

Result<void> SyncSession::replace(std::optional<SessionData> session)
{
    return with_lock([&session](std::optional<SessionData>& stored) { stored = std::move(session); });
}

std::optional<std::string> current_token(SyncSession& session)
{
    return read_field(session, [](SessionData const& data) { return data.token; });
}

std::optional<std::string> current_account(SyncSession& session)
{
    return read_field(session, [](SessionData const& data) { return data.account_id; });
}

std::optional<std::string> current_email(SyncSession& session)
{
    return read_field(session, [](SessionData const& data) { return data.email; });
}

// A state that isn't registered gives a null pointer and reads as signed out.
std::optional<std::string> current_token(App& app)
{
    auto* session = app.try_state<SyncSession>();
    return session ? current_token(*session) : std::nullopt;
}

std::optional<std::string> current_account(App& app)
{
    auto* session = app.try_state<SyncSession>();
    return session ? current_account(*session) : std::nullopt;
}

Result<std::string> require_token(App& app)
{
    auto token = current_token(app);
    if (!token)
        return fail("Not signed in.");
    return std::move(*token);
}

Result<void> clear_persisted(sql::Connection& connection)
{
    // One statement: the token never stays behind without the account it signs in.
    return connection.execute("DELETE FROM sync_state WHERE key IN (?1, ?2, ?3)", TOKEN_KEY, ACCOUNT_KEY, EMAIL_KEY);
}

Result<void> persist_session(sql::Connection& connection, SessionData const& session)
{
    TV_TRY_VOID(sync_state::set_state(connection, TOKEN_KEY, session.token));
    TV_TRY_VOID(sync_state::set_state(connection, ACCOUNT_KEY, session.account_id));
    TV_TRY_VOID(sync_state::set_state(connection, EMAIL_KEY, session.email));
    return {};
}

std::optional<SessionData> restore_session(sql::Connection& connection)
{
    auto token = sync_state::get_state(connection, TOKEN_KEY);
    auto account = sync_state::get_state(connection, ACCOUNT_KEY);
    auto email = sync_state::get_state(connection, EMAIL_KEY);
    // For each row the first test catches a failed read and the second a missing row. Only
    // presence counts, so an e-mail stored as empty text doesn't prevent a restore.
    if (!token || !*token || !account || !*account || !email || !*email)
        return std::nullopt;
    return SessionData { std::move(**token), std::move(**account), std::move(**email) };
}

} // namespace tovelin::sync
