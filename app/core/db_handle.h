#pragma once

#include "core/clock.h"
#include "core/sql.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

// The one shared handle on the signed-in account's database, with its holder record.
namespace tovelin {

class TrackedDb;

// The held lock. Releasing it clears the holder record, then unlocks.
class DbGuard {
public:
    DbGuard(DbGuard&& other) noexcept;
    DbGuard& operator=(DbGuard&&) = delete;
    DbGuard(DbGuard const&) = delete;
    ~DbGuard();

    [[nodiscard]] sql::Connection& connection() { return *m_connection; }
    sql::Connection* operator->() { return m_connection; }
    sql::Connection& operator*() { return *m_connection; }
    // Replaces the connection as a whole (sign-in swaps the account database in).
    void replace(sql::Connection connection);
    // Changes with each replace: work spread over several takes of the lock tells by it that the
    // database it began in is still the one open.
    [[nodiscard]] std::uint64_t generation() const;

private:
    friend class TrackedDb;
    DbGuard(TrackedDb& owner, std::unique_lock<std::mutex> lock, sql::Connection& connection);
    TrackedDb* m_owner { nullptr };
    std::unique_lock<std::mutex> m_lock;
    sql::Connection* m_connection { nullptr };
    int m_uncaught_at_acquire { 0 };
};

inline constexpr char const* POISONED_MESSAGE = "poisoned lock: another task failed inside";

// The lock was poisoned by a holder that failed; the guard inside still holds the lock.
struct DbPoisoned {
    DbGuard guard;
    [[nodiscard]] std::string message() const { return POISONED_MESSAGE; }
};

class TrackedDb {
public:
    explicit TrackedDb(sql::Connection connection)
        : m_connection(std::move(connection))
    {
    }

    // Waits for the lock and records the caller as holder; DbPoisoned once a holder has failed.
    [[nodiscard]] std::variant<DbGuard, DbPoisoned> lock(std::source_location where = std::source_location::current());
    // The guard, or the poisoned-lock message: the form most commands want.
    [[nodiscard]] std::expected<DbGuard, std::string> lock_or_error(std::source_location where = std::source_location::current());
    // Never waits; none when held by someone else. Reports no poisoning.
    [[nodiscard]] std::optional<DbGuard> try_lock(std::source_location where = std::source_location::current());
    // Called between two takes of a long job that gave the lock back: lets a thread already
    // waiting for it take it first (the mutex is not fair, and the job taking it back at once
    // would keep the waiter out to the end). Returns once one has, none waits, or after at_most.
    void let_waiters_in(std::chrono::milliseconds at_most);
    // How many threads wait in lock() now.
    [[nodiscard]] int waiting() const { return m_waiting.load(); }
    // Watchdog probe: takes and releases at once without recording. True when free and healthy.
    [[nodiscard]] bool probe_free();
    [[nodiscard]] bool poisoned() const;
    // "HELD", "HELD (holder not recorded)" or "HELD by {}:{} on {} for {}s". Never waits.
    [[nodiscard]] std::string holder_note();

private:
    friend class DbGuard;
    struct Holder {
        std::string file;
        std::uint32_t line { 0 };
        std::string thread_name;
        std::uint64_t locked_at_ms { 0 };
    };
    void record_holder(std::source_location where);
    void clear_holder();

    std::mutex m_mutex;
    sql::Connection m_connection;
    std::uint64_t m_generation { 0 }; // guarded by m_mutex
    std::atomic<int> m_waiting { 0 };
    std::atomic<std::uint64_t> m_takes { 0 };
    std::atomic<bool> m_poisoned { false };
    // The holder record has its own small lock, always taken after m_mutex.
    std::mutex m_holder_mutex;
    std::optional<Holder> m_holder;
    bool m_holder_poisoned { false };
};

// Managed state holding the handle.
struct DbState {
    explicit DbState(sql::Connection connection)
        : db(std::move(connection))
    {
    }
    TrackedDb db;
};

// Column 0 of the first row, read under the lock; none without the database, on a poisoned lock
// or a failed query, without a row, or for NULL. For reads whose failure only means "unknown".
template<typename... Args>
[[nodiscard]] std::optional<std::string> read_text(DbState* state, std::string_view sql, Args const&... args)
{
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto value = guard->connection().query_text(sql, args...);
    if (!value || !*value)
        return std::nullopt;
    return std::move(**value);
}

template<typename... Args>
[[nodiscard]] std::optional<std::int64_t> read_i64(DbState* state, std::string_view sql, Args const&... args)
{
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto value = guard->connection().query_i64(sql, args...);
    if (!value || !*value)
        return std::nullopt;
    return **value;
}

} // namespace tovelin
