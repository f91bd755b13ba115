/*
 * Lends one database connection to one thread at a time and records who has it. lock and try_lock
 * build a DbGuard around the held mutex, then write the holder record; the guard's destructor
 * clears it, poisons the handle if the holder failed, and unlocks. Nothing here lifts the poison:
 * later lock calls answer DbPoisoned, while try_lock still hands out a guard. The record has its
 * own mutex, so it can be read while the database is held.
 */
#include "core/db_handle.h"

#include "core/threads.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <thread>

namespace tovelin {

void TrackedDb::record_holder(std::source_location where)
{
    std::lock_guard lock(m_holder_mutex);
    if (m_holder_poisoned)
        return;
    // A failed record is swallowed if the caller is already unwinding, otherwise rethrown; the
    // rethrow passes through the guard already built, which poisons the database too.
    bool failing = std::uncaught_exceptions() > 0;
    try {
        m_holder = Holder { where.file_name(), where.line(), current_thread_name(), unix_millis_now() };
    } catch (...) {
        m_holder_poisoned = true;
        if (!failing)
            throw;
    }
}

void TrackedDb::clear_holder()
{
    std::lock_guard lock(m_holder_mutex);
    if (!m_holder_poisoned)
        m_holder.reset();
}

std::string TrackedDb::holder_note()
{
    std::unique_lock lock(m_holder_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_holder_poisoned)
        return "HELD";
    if (!m_holder)
        return "HELD (holder not recorded)";
    auto const& holder = *m_holder;
    // Signed, because the wall clock may be set back and an unsigned difference would wrap; 2500
    // ms shows as 2s.
    auto elapsed = (static_cast<std::int64_t>(unix_millis_now()) - static_cast<std::int64_t>(holder.locked_at_ms)) / 1000;
    return fmt::format("HELD by {}:{} on {} for {}s", holder.file, holder.line, holder.thread_name, elapsed);
}

DbGuard::DbGuard(TrackedDb& owner, std::unique_lock<std::mutex> lock, sql::Connection& connection)
    : m_owner(&owner)
    , m_lock(std::move(lock))
    , m_connection(&connection)
    , m_uncaught_at_acquire(std::uncaught_exceptions())
{
}

DbGuard::DbGuard(DbGuard&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_lock(std::move(other.m_lock))
    , m_connection(std::exchange(other.m_connection, nullptr))
    , m_uncaught_at_acquire(other.m_uncaught_at_acquire)
{
}

// Exception counts are compared because a guard may be taken during unwinding: it starts at 1 and
// poisons only if the count reaches 2. Clearing and poisoning come before the unlock, so the next
// holder's record is not erased and it sees the poison.
DbGuard::~DbGuard()
{
    if (!m_owner || !m_lock.owns_lock())
        return;
    m_owner->clear_holder();
    // A holder that fails while holding the guard leaves the data in an unknown state.
    if (std::uncaught_exceptions() > m_uncaught_at_acquire)
        m_owner->m_poisoned.store(true);
    m_lock.unlock();
}

void DbGuard::replace(sql::Connection connection)
{
    *m_connection = std::move(connection);
    ++m_owner->m_generation;
}

std::uint64_t DbGuard::generation() const { return m_owner->m_generation; }

std::variant<DbGuard, DbPoisoned> TrackedDb::lock(std::source_location where)
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        ++m_waiting;
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave { m_waiting };
        lock.lock();
    }
    ++m_takes;
    DbGuard guard(*this, std::move(lock), m_connection);
    record_holder(where);
    if (m_poisoned.load())
        return DbPoisoned { std::move(guard) };
    return guard;
}

std::expected<DbGuard, std::string> TrackedDb::lock_or_error(std::source_location where)
{
    auto result = lock(where);
    if (auto* guard = std::get_if<DbGuard>(&result))
        return std::move(*guard);
    // The message is formed first; the held lock goes when `result` does.
    return fail(std::get<DbPoisoned>(result).message());
}

std::optional<DbGuard> TrackedDb::try_lock(std::source_location where)
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    ++m_takes;
    DbGuard guard(*this, std::move(lock), m_connection);
    record_holder(where);
    return guard;
}

void TrackedDb::let_waiters_in(std::chrono::milliseconds at_most)
{
    // The caller must have released the lock, or a waiter cannot get in and this spins until
    // at_most. Any take ends the wait, not just a waiter's.
    auto seen = m_takes.load();
    auto until = std::chrono::steady_clock::now() + at_most;
    // A waiter woken by the release is running within microseconds on a machine with a core to
    // spare; yielding keeps this thread out of its way meanwhile.
    while (m_waiting.load() > 0 && m_takes.load() == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

bool TrackedDb::probe_free()
{
    // Leaves m_takes alone, so a probe does not pass for a waiter's take in let_waiters_in.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    return lock.owns_lock() && !m_poisoned.load();
}

bool TrackedDb::poisoned() const { return m_poisoned.load(); }

} // namespace tovelin
