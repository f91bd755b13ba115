#pragma once

#include "core/expected.h"
#include "core/sql.h"
#include "startup/pending_states.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovelin {
class App;
}

// Steps that start-up and the quit grace call in modules that do not exist yet. Each does nothing
// until its module exists; the module that lands removes its entry here and the caller switches to
// the real function of the same name.
namespace tovelin::pending {

namespace sync {
// Do nothing until cloud sync exists.
void heal_refused_rows(App&);
void spawn_sync_loop(App&);
// Does nothing until the time-segment sync exists.
void flush_segments_on_quit(App&);
} // namespace sync

namespace pomodoro {
// An empty record, and no ticker, until the pomodoro module exists.
[[nodiscard]] PomodoroState load(App&);
void spawn_ticker(App&);
} // namespace pomodoro

// The timer journal: opening succeeds without touching "timer-journal.db" until the journal
// library exists.
struct Journal {
    [[nodiscard]] static Result<Journal> open_keyed(std::filesystem::path const& path, std::optional<std::string> const& key_hex);
    [[nodiscard]] Result<void> recover();
};
// An empty timer state until the timer module exists.
[[nodiscard]] TimerManager timer_inner_new(Journal&);

namespace timer {
// Do nothing until the timer module exists.
void set_account(App&, std::string const& account_id);
// The session tells the timer who signed in or out.
void on_sign_in(App&, std::string const& account_id);
void on_sign_out(App&);
void spawn_heartbeat(App&);
void spawn_auditor(App&);
void on_home_focus(App&);
} // namespace timer

namespace invoicing {
// Do nothing until invoicing exists.
void heal_foreign_stamps(App&);
void heal_orphan_stamps(App&);
} // namespace invoicing

namespace extcal {
// Do nothing until the external calendars exist.
void heal_archived_imports(App&);
void backfill_ical_uid(App&);
} // namespace extcal

namespace calendar {
// Does nothing until the calendar exists.
void spawn_due_scanner(App&);
} // namespace calendar

namespace passwords {
// Does nothing until the password vault exists.
void device_unlock(App&);
} // namespace passwords

} // namespace tovelin::pending
