#pragma once

#include "core/sql.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// What keeps the link engine from fighting itself and from hammering a provider:
// - the round gate (at most one push or pull round per workspace) is `ExtCal::round_begin`, whose
//   `RoundGate` ends the round when it goes, on every way out;
// - the push cooldown below: after a rate-limit answer, pushes of that workspace pause for an
//   escalating time (60, 120, 240, 480 s, then 900 s for every further strike until cleared);
// - guarded engine writes: `with_applying` silences the calendar triggers while the engine
//   writes provider data, so its own writes are neither marked for export nor queued as deletes.
// Whether an error body says "rate limited" is `is_rate_limit_body` (extcal_pull.h).
// Gate and cooldown live in memory: a restart forgets them.
namespace tovelin::extcal {

class ExtCal;

// The push cooldown records of every workspace. The times are milliseconds since the Unix
// epoch, passed in by the caller (the App's clock), so tests move time by hand.
class PushCooldown {
public:
    // Whole seconds left, rounded up; 0 when there is no record or it has run out.
    [[nodiscard]] std::uint64_t left(std::string const& workspace_id, std::int64_t now_ms) const;
    // One more strike; answers (pause in seconds, strike number).
    std::pair<std::int64_t, std::uint32_t> strike(std::string const& workspace_id, std::int64_t now_ms);
    void clear(std::string const& workspace_id);

private:
    struct Record {
        std::string workspace_id;
        std::int64_t until_ms { 0 };
        std::uint32_t strike { 1 };
    };
    mutable std::mutex m_mutex; // guards m_records
    // A record that ran out stays: it keeps its strike count for the next strike.
    std::vector<Record> m_records;
};

// The seconds pushes of the workspace still wait (0: they may run).
[[nodiscard]] std::uint64_t push_cooldown_left(ExtCal&, std::string const& workspace_id);
// Records a rate-limit strike and logs the pause.
void push_cooldown_strike(ExtCal&, std::string const& workspace_id);
// Forgets the workspace's strikes (after a push round that sent something without a strike).
void push_cooldown_clear(ExtCal&, std::string const& workspace_id);

// Runs `write` (no arguments; it captures the connection) with `extcal_ctl.applying` = 1, and
// sets it back to 0 on every way out, so the triggers do not mark the engine's writes for export
// or queue tombstones for its deletes. The caller holds the database guard for the whole call.
// Errors of the two flag statements are ignored: the write runs either way. Not nested: the
// reset writes 0, not what was there before.
template <class Write>
auto with_applying(sql::Connection& connection, Write&& write) -> std::invoke_result_t<Write&>
{
    struct Reset {
        sql::Connection& connection;
        explicit Reset(sql::Connection& held)
            : connection(held)
        {
        }
        Reset(Reset const&) = delete;
        Reset& operator=(Reset const&) = delete;
        // A destructor has nobody to tell; a flag left at 1 is written back to 0 by the next scope's reset.
        ~Reset() { (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); }
    };
    // The write matters more than the silencing: it runs either way, and without the flag the
    // triggers only add its rows to the export as they would the user's edits.
    (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
    Reset reset(connection);
    return write();
}

} // namespace tovelin::extcal
