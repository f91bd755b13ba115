#pragma once

#include "active_timer.h"
#include "idle.h"
#include "journal.h"

#include "core/app.h"
#include "sync/sync_kick.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The timer manager: the one place that knows what the timer is doing. The journal and the running
// entry live inside one mutex, the timer lock; every thread that reads or writes tracked time
// takes it, and nobody takes the account database lock while holding it.
namespace tovelin::time::timer {

using timer_core::ActiveTimer;
using timer_core::CloseReason;
using timer_core::Journal;

// The application's clocks as the journal reads them. The monotonic reading of the system is
// CLOCK_BOOTTIME (a suspend must show as a gap); a hand-moved test clock is read as it is.
class AppJournalClock final : public timer_core::Clock {
public:
    explicit AppJournalClock(tovelin::Clock& clock)
        : m_clock(clock)
    {
    }
    std::chrono::nanoseconds monotonic() const override;
    std::int64_t wall_unix_ms() const override { return m_clock.wall_ms(); }

private:
    tovelin::Clock& m_clock;
};

// A timer note waiting for the auditor round.
struct IntegrityNote {
    std::string kind;
    std::string cause;
    std::optional<std::string> workspace_id;
    std::int64_t seconds { 0 };
    std::optional<nlohmann::json> detail;
    std::optional<std::string> account;
};
inline constexpr std::size_t MAX_NOTES = 20;

// One paused workspace's presence watch.
struct PauseWatch {
    std::int64_t since { 0 };
    std::int64_t present { 0 };
    std::int64_t asked { 0 };
};

struct LastStop {
    std::string kind;
    std::int64_t at_unix { 0 };
    std::optional<std::string> workspace;
};

// The state behind the timer lock.
// Failed reads of today's figure since the auditor last took the record.
struct TodayReadFails {
    std::uint32_t count { 0 };
    std::string last;
};
// Locked on its own, so the auditor takes it without waiting for the timer lock.
class TodayReadRecord {
public:
    void note(std::string error);
    // A copy of the record; `take` also empties it.
    [[nodiscard]] TodayReadFails read(bool take);

private:
    std::mutex m_mutex;
    TodayReadFails m_fails;
};

struct TimerInner {
    TimerInner(Journal opened, sync::SyncKick& kick, TodayReadRecord& fails)
        : journal(std::move(opened))
        , sync_kick(kick)
        , today_fails(fails)
    {
    }
    Journal journal;
    sync::SyncKick& sync_kick; // the App's: a closed entry goes up soon
    TodayReadRecord& today_fails; // the manager's
    std::optional<ActiveTimer> active;
    std::optional<std::string> workspace;
    std::optional<std::string> category;
    std::optional<std::string> project;
    std::optional<std::string> account;
    std::set<std::string> paused;
    std::map<std::string, PauseWatch> pause_watches;
    std::map<std::string, std::string> last_category;
    std::map<std::string, std::string> pre_admin;
    std::optional<LastStop> last_stop;
    std::optional<CloseReason> last_close_reason;
    std::optional<std::chrono::nanoseconds> last_write; // monotonic
    std::optional<std::string> start_error;
    std::optional<std::string> write_error;
    std::vector<IntegrityNote> notes;
    std::vector<std::string> pulled_workspaces;
    std::map<std::string, std::int64_t> pull_marks;
    timer_core::idle::IdleWatch idle;
};

} // namespace tovelin::time::timer

namespace tovelin::time {
struct TimerBooks;
} // namespace tovelin::time

namespace tovelin::time::timer {

// The managed state: one mutex around TimerInner. The clock adapter outlives the journal.
class TimerManager {
public:
    TimerManager(std::unique_ptr<AppJournalClock> clock, Journal journal, sync::SyncKick& kick);
    ~TimerManager();
    TimerManager(TimerManager const&) = delete;
    TimerManager& operator=(TimerManager const&) = delete;

    // The held timer lock. A holder that leaves by an exception marks the lock poisoned; later
    // holders take it all the same and say so in the log.
    class Guard {
    public:
        Guard(Guard&&) = default;
        ~Guard();
        TimerInner* operator->() { return m_inner; }
        TimerInner& operator*() { return *m_inner; }

    private:
        friend class TimerManager;
        Guard(std::unique_lock<std::mutex> lock, TimerInner& inner, std::atomic<bool>& poisoned);
        std::unique_lock<std::mutex> m_lock;
        TimerInner* m_inner;
        std::atomic<bool>* m_poisoned;
        int m_uncaught { 0 };
    };
    // Takes the timer lock; never fails.
    [[nodiscard]] Guard lock();
    // Takes it only when it is free at once (the auditor never waits for it).
    [[nodiscard]] std::optional<Guard> try_lock();

    [[nodiscard]] TodayReadRecord& today_fails() { return m_today_fails; }
    // The watchers' and uploads' own records (timer_books.h).
    [[nodiscard]] TimerBooks& books() { return *m_books; }

private:
    std::unique_ptr<AppJournalClock> m_clock;
    TodayReadRecord m_today_fails; // before m_inner, which refers to it
    std::mutex m_mutex; // the timer lock: guards m_inner
    std::atomic<bool> m_poisoned { false };
    TimerInner m_inner;
    std::unique_ptr<TimerBooks> m_books;
};

// Opens "timer-journal.db" on the App's clocks; the manager keeps both.
struct OpenedJournal {
    std::unique_ptr<AppJournalClock> clock;
    Journal journal;
};
[[nodiscard]] Result<OpenedJournal> open_journal(App&, std::filesystem::path const& path, std::optional<std::string> const& key_hex);

// What a new entry needs from the account database, read before the timer lock is taken.
struct EntryPrep {
    std::optional<std::string> default_category;
    std::optional<std::string> first_category;
    std::optional<std::string> admin_category;
    std::optional<std::string> general_category;
    std::optional<std::string> account;
    std::set<std::string> visible_categories;
    std::int64_t reset_interval { 120 };
};

// The status record; its JSON keeps the declared key order.
struct TimerStatus {
    bool tracking { false };
    bool paused { false };
    std::optional<std::string> workspace_id;
    std::optional<std::string> category_id;
    std::optional<std::string> project_id;
    std::int64_t today_seconds { 0 };
    std::int64_t at_ms { 0 };
    std::int64_t day_start { 0 };
    bool today_error { false };
};
[[nodiscard]] std::string status_json(TimerStatus const&);

using Inner = TimerManager::Guard;

[[nodiscard]] Inner guard(TimerManager&);
[[nodiscard]] std::int64_t grace_setting(App&);
[[nodiscard]] EntryPrep entry_prep(App&, std::string const& workspace_id);
[[nodiscard]] std::optional<std::string> resolve_entry_category(TimerInner&, std::string const& workspace_id, EntryPrep const&);
[[nodiscard]] std::optional<std::string> resolve_entry_project(TimerInner&, std::string const& workspace_id, std::int64_t reset_interval);
void enter_prepared(TimerInner&, std::string const& workspace_id, EntryPrep const&);
void repoint_prepared(TimerInner&, std::string const& workspace_id, EntryPrep const&);
void start_active(TimerInner&);
void start_failed(TimerInner&, std::string const& text);
void stop_active(TimerInner&, CloseReason);
void tick_locked(TimerInner&);
void mark_paused(TimerInner&, std::string const& workspace_id);
void resume_locked(TimerInner&);
void apply_project(TimerInner&, std::int64_t grace, std::optional<std::string> const& project);
// Takes the timer lock itself, switches, announces and answers the status.
TimerStatus do_switch_category(App&, TimerManager&, std::int64_t grace, std::string const& category);
[[nodiscard]] TimerStatus status_of(TimerInner&);
void emit_status(App&, TimerInner&);
[[nodiscard]] TimerStatus timer_status(TimerManager&);

// Queues one timer note; dropped without a word when MAX_NOTES are waiting.
void note_with(TimerInner&, std::string kind, std::string cause, std::optional<std::string> workspace_id, std::int64_t seconds,
    std::optional<nlohmann::json> detail);

} // namespace tovelin::time::timer
