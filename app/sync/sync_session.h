#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Who is signed in: the managed session state, its remembered copy in `sync_state`, and the
// reads every caller of the product API starts from.
namespace tovelin::sync {

struct SessionData {
    std::string token; // never shown to the front end nor logged
    std::string account_id;
    std::string email; // empty when the product API gave none
};

// {"accountId","email"} as the front end receives it.
[[nodiscard]] nlohmann::json session_info(std::string const& account_id, std::string const& email);

// Managed state: a lock around the optional session. A holder that fails (throws) inside the lock
// poisons it for the rest of the run: reads then behave as signed out and writers answer the
// poisoned-lock text.
class SyncSession {
public:
    explicit SyncSession(std::optional<SessionData> restored = std::nullopt);
    SyncSession(SyncSession const&) = delete;
    SyncSession& operator=(SyncSession const&) = delete;

    // Runs `step` on the content under the lock; fails with the poisoned-lock text when poisoned.
    // Keep steps to copying or replacing: no database, network or window work under this lock.
    [[nodiscard]] Result<void> with_lock(std::function<void(std::optional<SessionData>&)> const& step);
    // A copy of the content; the poisoned-lock text when poisoned.
    [[nodiscard]] Result<std::optional<SessionData>> snapshot();
    // Replaces the content; the poisoned-lock text when poisoned.
    [[nodiscard]] Result<void> replace(std::optional<SessionData> session);
    [[nodiscard]] bool poisoned() const { return m_poisoned.load(); }

private:
    std::mutex m_mutex; // guards m_session
    std::optional<SessionData> m_session;
    std::atomic<bool> m_poisoned { false };
};

// Copies of one field; none when signed out, the lock is poisoned, or the state is not registered.
[[nodiscard]] std::optional<std::string> current_token(SyncSession&);
[[nodiscard]] std::optional<std::string> current_account(SyncSession&);
[[nodiscard]] std::optional<std::string> current_email(SyncSession&);
[[nodiscard]] std::optional<std::string> current_token(App&);
[[nodiscard]] std::optional<std::string> current_account(App&);
// The gate of every command that calls the product API: the token, or "Not signed in." before
// anything is sent.
[[nodiscard]] Result<std::string> require_token(App&);

// Deletes the three remembered rows together; on failure all three stay and the database's text
// is answered.
[[nodiscard]] Result<void> clear_persisted(sql::Connection&);
// Writes the three rows in the order token, account id, e-mail; the first failure stops and is
// answered with the database's text.
[[nodiscard]] Result<void> persist_session(sql::Connection&, SessionData const& session);
// The session rebuilt from the three rows; none when any is missing or unreadable.
[[nodiscard]] std::optional<SessionData> restore_session(sql::Connection&);

} // namespace tovelin::sync
