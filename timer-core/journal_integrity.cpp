/*
 * Stores the integrity log, the live inbox and the upload stamps in the journal's SQLite database.
 * Events come in through log_integrity_event and stay unsynced until mark_integrity_synced;
 * answering or expiring a prompt makes its event unsynced again, so unsynced_integrity_events
 * lists it once more. rebuild_from_live turns a live record into a closed entry and a provisional
 * stamp. No method here opens a transaction, so writes that must stand or fall together belong in
 * in_transaction.
 */
#include "journal_internal.h"

#include <limits>

namespace tovelin::timer_core {

namespace {

// Only fixed text belongs in rest, as it becomes part of the SQL; values go in as bound
// parameters.
std::string event_select(std::string const& rest) { return std::string("SELECT ") + detail::EVENT_COLUMNS + " FROM integrity_events " + rest; }

std::int64_t saturating_ms(std::int64_t seconds)
{
    std::int64_t out = 0;
    // On overflow out holds a wrapped value, so the sign of the input picks the limit:
    // 9300000000000000 seconds give the largest int64.
    if (__builtin_mul_overflow(seconds, std::int64_t { 1000 }, &out))
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

} // namespace

Result<void> Journal::log_integrity_event(IntegrityEvent const& e)
{
    // The values must be bound in the order of EVENT_COLUMNS. A row with the same unique key is
    // replaced whole, answered prompt included, and becomes unsynced again.
    TC_TRY_VOID(run(std::string("INSERT OR REPLACE INTO integrity_events (") + detail::EVENT_COLUMNS
            + ", synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0)",
        e.id, e.at_unix, e.kind, e.cause, e.workspace_id, e.from_unix, e.to_unix, e.seconds, e.detail, e.account, e.prompt));
    return {};
}

Result<std::optional<IntegrityEvent>> Journal::integrity_event(std::string const& id)
{
    auto rows = TC_TRY(select_events(event_select("WHERE id = ?1"), id));
    if (rows.empty())
        return std::optional<IntegrityEvent> {};
    return std::optional<IntegrityEvent>(std::move(rows.front()));
}

Result<std::int64_t> Journal::integrity_kind_since(std::string const& kind, std::int64_t since_unix)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT COUNT(*) FROM integrity_events WHERE kind = ?1 AND at_unix >= ?2"));
    TC_TRY_VOID(statement.bind_all(kind, since_unix));
    // COUNT yields one row even without a match, so the step's answer needs no check and the
    // result is then 0.
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0));
}

Result<std::int64_t> Journal::integrity_findings_since(std::int64_t since_unix)
{
    // Kinds are excluded by name, so a new kind counts as a finding until it is added to this
    // list.
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT COUNT(*) FROM integrity_events WHERE at_unix >= ?1 "
                                                        "AND kind NOT IN ('nudge', 'unattended', 'unattended-stopped', 'quiet', 'capped')"));
    TC_TRY_VOID(statement.bind(1, since_unix));
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0));
}

Result<std::int64_t> Journal::expire_integrity_prompts(std::int64_t before_unix)
{
    return TC_TRY(run("UPDATE integrity_events SET prompt = 'expired', synced = 0 WHERE prompt = 'pending' AND at_unix < ?1", before_unix));
}

Result<bool> Journal::answer_integrity_prompt(std::string const& id, std::string const& answer)
{
    // Testing for pending in the update itself lets the first answer stand: a second one, or one
    // for an expired prompt, changes no row and gives false.
    auto changed = TC_TRY(run("UPDATE integrity_events SET prompt = ?2, synced = 0 WHERE id = ?1 AND prompt = 'pending'", id, answer));
    return changed == 1;
}

Result<std::vector<IntegrityEvent>> Journal::pending_integrity_prompts_for(
    std::optional<std::string> const& workspace_id, std::int64_t since_unix, std::optional<std::string> const& account)
{
    // A null workspace or account switches that filter off. Events that record no account are
    // shown to every account.
    return select_events(event_select("WHERE prompt = 'pending' AND at_unix >= ?1 AND (?2 IS NULL OR workspace_id = ?2) "
                                      "AND (?3 IS NULL OR account IS NULL OR account = ?3) ORDER BY at_unix DESC"),
        since_unix, workspace_id, account);
}

Result<std::vector<IntegrityEvent>> Journal::unsynced_integrity_events()
{
    // With 450 events waiting, the caller gets the oldest 200 and must mark them synced before the
    // later ones appear.
    return select_events(event_select("WHERE synced = 0 ORDER BY at_unix ASC LIMIT 200"));
}

Result<void> Journal::mark_integrity_synced(std::vector<std::string> const& ids)
{
    for (auto const& id : ids)
        TC_TRY_VOID(run("UPDATE integrity_events SET synced = 1 WHERE id = ?1", id));
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> Journal::live_inbox_all()
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT device, payload FROM live_inbox"));
    std::vector<std::pair<std::string, std::string>> rows;
    while (TC_TRY(statement.step()))
        rows.emplace_back(TC_TRY(statement.text(0)), TC_TRY(statement.text(1)));
    return rows;
}

Result<void> Journal::live_inbox_put(std::string const& device, std::string const& payload)
{
    TC_TRY_VOID(run("INSERT INTO live_inbox (device, payload) VALUES (?1, ?2) ON CONFLICT(device) DO UPDATE SET payload = excluded.payload",
        device, payload));
    return {};
}

Result<void> Journal::live_inbox_remove(std::string const& device)
{
    TC_TRY_VOID(run("DELETE FROM live_inbox WHERE device = ?1", device));
    return {};
}

Result<bool> Journal::rebuild_from_live(LiveRecord const& r)
{
    if (!r.segment_id)
        return false;
    // An entry whose id is already here is left as it is, and its stamp too, as the return below
    // comes first.
    auto inserted = TC_TRY(run("INSERT OR IGNORE INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, "
                               "project_id, closed, close_reason, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 'recovered-live', 0)",
        *r.segment_id, r.workspace_id, r.category_id, r.started_at_unix, r.duration_seconds, r.project_id));
    if (inserted != 1)
        return false;
    TC_TRY_VOID(run("INSERT OR REPLACE INTO provisional_segments (id, stamp_ms) VALUES (?1, ?2)", *r.segment_id, saturating_ms(r.seen_unix)));
    return true;
}

Result<std::map<std::string, std::int64_t>> Journal::provisional_stamps()
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT id, stamp_ms FROM provisional_segments"));
    std::map<std::string, std::int64_t> stamps;
    while (TC_TRY(statement.step()))
        stamps.emplace(TC_TRY(statement.text(0)), TC_TRY(statement.integer(1)));
    return stamps;
}

Result<std::map<std::string, std::int64_t>> Journal::pushed_stamps_for(std::vector<std::string> const& ids)
{
    std::map<std::string, std::int64_t> stamps;
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT stamp_ms FROM pushed_stamps WHERE id = ?1"));
    for (auto const& id : ids) {
        // SQLite refuses to bind a statement that has been stepped until it is reset.
        statement.reset();
        TC_TRY_VOID(statement.bind(1, id));
        // An id without a stamp is left out of the map.
        if (TC_TRY(statement.step()))
            stamps[id] = TC_TRY(statement.integer(0));
    }
    return stamps;
}

Result<void> Journal::record_pushed_stamps(std::vector<std::pair<std::string, std::int64_t>> const& stamps)
{
    // Replaces whatever stamp was stored; for an id given twice the later pair stays.
    for (auto const& [id, stamp] : stamps)
        TC_TRY_VOID(run("INSERT OR REPLACE INTO pushed_stamps (id, stamp_ms) VALUES (?1, ?2)", id, stamp));
    return {};
}

} // namespace tovelin::timer_core
