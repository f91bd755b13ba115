/*
 * Keeps the journal's time entries: it closes those left open, adds, edits, trims, cuts and
 * deletes them, stamps them with invoices, and answers lists and sums. Local edits set synced = 0,
 * which queues the entry for unsynced_for and lets the journal's trigger record the current
 * account as its pusher. mark_synced takes an entry off that queue once it has gone up, while
 * upsert_segment writes incoming entries as already synced. Deletions travel apart, through rows
 * in deleted_segments. The methods share one connection, and a failed step ends the method with
 * its error unless the code answers it in place.
 */
#include "journal_internal.h"

#include <algorithm>

namespace tovelin::timer_core {

namespace {

// Differences of far-apart times are taken in 128 bits, so no stored value can overflow them.
__extension__ typedef __int128 Wide;

std::string const& sel() // the SELECT head of every segment query
{
    // Built once, on the first call. The columns come from the shared list because row_to_segment
    // reads them by position, and the trailing space lets a WHERE clause follow directly.
    static std::string const head = std::string("SELECT ") + detail::SEGMENT_COLUMNS + " FROM time_segments ";
    return head;
}

} // namespace

// Closes every entry still open and returns each as it then reads. Durations stay as last stored,
// and synced is left alone, so an unsynced entry can be picked up by unsynced_for once it is
// closed.
Result<std::vector<Segment>> Journal::recover()
{
    std::vector<std::string> ids;
    {
        // The ids are gathered first and the statement leaves scope before the updates, which
        // change the very column this SELECT filters on.
        auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT id FROM time_segments WHERE closed = 0"));
        while (TC_TRY(statement.step()))
            ids.push_back(TC_TRY(statement.text(0)));
    }
    for (auto const& id : ids)
        TC_TRY_VOID(run("UPDATE time_segments SET closed = 1, close_reason = ?1 WHERE id = ?2", "crash-recovered", id));
    std::vector<Segment> closed;
    for (auto const& id : ids) {
        if (auto found = TC_TRY(segment(id)))
            closed.push_back(std::move(*found));
    }
    return closed;
}

// The add methods all end here and differ in the close reason and in which optional fields they
// pass. The INSERT does not name synced, so its default of 0 queues the entry and the insert
// trigger stamps the pusher. A text beyond the journal's bounds aborts the INSERT, and that error
// is returned instead of an id.
Result<std::string> Journal::insert_closed(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
    std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
    std::optional<std::string> const& project_id, std::string const& close_reason)
{
    auto id = new_id();
    TC_TRY_VOID(run("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, close_reason, "
                    "note, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8, ?9)",
        id, workspace_id, category_id, started_at_unix, duration_seconds, close_reason, note, account, project_id));
    return id;
}

Result<std::string> Journal::add_closed_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
    std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
    std::optional<std::string> const& project_id, std::string const& close_reason)
{
    return insert_closed(workspace_id, category_id, started_at_unix, duration_seconds, note, account, project_id, close_reason);
}

Result<std::string> Journal::add_manual_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
    std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
    std::optional<std::string> const& project_id)
{
    return insert_closed(workspace_id, category_id, started_at_unix, duration_seconds, note, account, project_id, "manual");
}

// Records neither note nor account. With no account on the row, the own-time sums decide whose it
// is by its pusher.
Result<std::string> Journal::add_restored_segment(std::string const& workspace_id, std::string const& category_id,
    std::int64_t started_at_unix, std::int64_t duration_seconds, std::optional<std::string> const& project_id)
{
    return insert_closed(workspace_id, category_id, started_at_unix, duration_seconds, std::nullopt, std::nullopt, project_id,
        "unattended-restored");
}

Result<std::string> Journal::add_recovered_segment(std::string const& workspace_id, std::string const& category_id,
    std::int64_t started_at_unix, std::int64_t duration_seconds, std::optional<std::string> const& project_id)
{
    return insert_closed(workspace_id, category_id, started_at_unix, duration_seconds, std::nullopt, std::nullopt, project_id, "recovered");
}

// Overwrites all five fields, so an empty note or project clears what was stored. An unknown id
// changes no row and still succeeds.
Result<void> Journal::update_segment(std::string const& id, std::string const& category_id, std::int64_t started_at_unix,
    std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& project_id)
{
    TC_TRY_VOID(run("UPDATE time_segments SET category_id = ?2, started_at_unix = ?3, duration_seconds = ?4, note = ?5, project_id = ?6, "
                    "synced = 0 WHERE id = ?1",
        id, category_id, started_at_unix, duration_seconds, note, project_id));
    return {};
}

// Joins inside the UPDATE, so the old note need not be read first: "a" and "b" give two lines,
// while a missing or empty note becomes just "b". The bound of 2000 characters applies to the
// joined text: 1990 stored characters, the line break and 10 more make 2001, which is refused and
// leaves the old note as it was.
Result<void> Journal::append_segment_note(std::string const& id, std::string const& text)
{
    TC_TRY_VOID(run("UPDATE time_segments SET note = CASE WHEN note IS NULL OR note = '' THEN ?2 ELSE note || char(10) || ?2 END, "
                    "synced = 0 WHERE id = ?1",
        id, text));
    return {};
}

// Runs one UPDATE per id and stops at the first failure. Ids updated before it stay changed unless
// the caller wraps the call in a transaction that rolls back.
Result<void> Journal::set_segments_category(std::vector<std::string> const& ids, std::string const& category_id)
{
    for (auto const& id : ids)
        TC_TRY_VOID(run("UPDATE time_segments SET category_id = ?2, synced = 0 WHERE id = ?1", id, category_id));
    return {};
}

// An empty project_id takes the entries out of their project.
Result<void> Journal::set_segments_project(std::vector<std::string> const& ids, std::optional<std::string> const& project_id)
{
    for (auto const& id : ids)
        TC_TRY_VOID(run("UPDATE time_segments SET project_id = ?2, synced = 0 WHERE id = ?1", id, project_id));
    return {};
}

// Shortens an entry so that it ends at end_unix, and returns the seconds taken off. An entry from
// 1000 lasting 600 seconds, trimmed to 1300, keeps 300 and returns 300. An end before 1000 keeps
// the row with a duration of 0. Missing, open and invoiced entries are left alone and return 0.
Result<std::int64_t> Journal::trim_to(std::string const& id, std::int64_t end_unix)
{
    auto found = TC_TRY(segment(id));
    if (!found || !found->closed || found->invoice_id)
        return 0;
    // A negative stored duration counts as 0, which also keeps the clamp's lower limit from
    // exceeding its upper one.
    auto dur = std::max<std::int64_t>(found->duration_seconds, 0);
    auto keep = static_cast<std::int64_t>(std::clamp<Wide>(static_cast<Wide>(end_unix) - found->started_at_unix, 0, dur));
    // The entry already ends by end_unix; returning here avoids marking an unchanged row as
    // unsynced or changing its close reason.
    if (keep >= dur)
        return 0;
    TC_TRY_VOID(run("UPDATE time_segments SET duration_seconds = ?2, close_reason = 'unattended', synced = 0 WHERE id = ?1", id, keep));
    return dur - keep;
}

// Takes the stretch from from_unix to to_unix out of an entry, splitting it into head, cut and
// tail. For an entry from 1000 lasting 600 seconds, cutting 1200 to 1400 gives 200 each: the row
// shrinks to its head, a new row from 1400 holds the tail, and the cut is stored from 1200 only
// when keep_category names a category for it. Returns an empty optional when the entry is missing,
// open, invoiced or untouched by the stretch.
Result<std::optional<CutResult>> Journal::cut_stretch(
    std::string const& id, std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& keep_category)
{
    auto found = TC_TRY(segment(id));
    if (!found || !found->closed || found->invoice_id)
        return std::optional<CutResult> {};
    auto const& entry = *found;
    Wide dur = std::max<std::int64_t>(entry.duration_seconds, 0);
    Wide start = entry.started_at_unix;
    // A stretch that begins before the entry gives head 0. One that begins after its end gives
    // head = dur, which leaves nothing to cut below.
    Wide head = std::clamp<Wide>(static_cast<Wide>(from_unix) - start, 0, dur);
    Wide cut_from = start + head;
    // The cut stops at the entry's own end. For an entry from 1000 lasting 600, a stretch from 900
    // to 1100 gives head 0, cut 100 and tail 500.
    Wide cut_to = std::min<Wide>(start + dur, to_unix);
    Wide cut = cut_to - cut_from;
    // Covers a stretch outside the entry as well as one whose end is not after its start.
    if (cut <= 0)
        return std::optional<CutResult> {};
    Wide tail = dur - head - cut;
    // The three parts lie between 0 and dur and add up to it, so narrowing them to 64 bits loses
    // nothing.
    CutResult result { static_cast<std::int64_t>(head), static_cast<std::int64_t>(cut), static_cast<std::int64_t>(tail) };
    // Shrinking the row and adding the new ones must succeed together; otherwise the tail or the
    // kept stretch could vanish from the journal. Inside a caller's transaction this joins it.
    TC_TRY_VOID(in_transaction([&](Journal& journal) -> Result<void> {
        // The original row keeps its id, note and close reason, and it stays even when the head is
        // 0.
        TC_TRY_VOID(journal.run("UPDATE time_segments SET duration_seconds = ?1, synced = 0 WHERE id = ?2", result.head, id));
        if (keep_category) {
            TC_TRY_VOID(journal.run("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
                                    "close_reason, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, 'unattended-kept', ?6, ?7)",
                new_id(), entry.workspace_id, *keep_category, static_cast<std::int64_t>(cut_from), result.cut, entry.account, entry.project_id));
        }
        // The tail continues the entry under a new id, with the same category, close reason,
        // account and project. The note is not copied, so it stays with the head alone.
        if (result.tail > 0) {
            TC_TRY_VOID(journal.run("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
                                    "close_reason, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8)",
                new_id(), entry.workspace_id, entry.category_id, static_cast<std::int64_t>(cut_to), result.tail, entry.close_reason, entry.account,
                entry.project_id));
        }
        return {};
    }));
    return std::optional<CutResult>(result);
}

Result<void> Journal::delete_segments(std::vector<std::string> const& ids)
{
    for (auto const& id : ids) {
        // Must run before the DELETE, since it copies the workspace from the row about to go. An
        // unknown id therefore leaves no deletion record, and OR IGNORE keeps the first record
        // when an id already has one.
        TC_TRY_VOID(run("INSERT OR IGNORE INTO deleted_segments (id, workspace_id, deleted_at) "
                        "SELECT id, workspace_id, CAST(strftime('%s', 'now') AS INTEGER) FROM time_segments WHERE id = ?1",
            id));
        TC_TRY_VOID(run("DELETE FROM time_segments WHERE id = ?1", id));
    }
    return {};
}

// Lists the recorded deletions oldest first; they stay listed until clear_deletions removes them.
Result<std::vector<std::pair<std::string, std::string>>> Journal::pending_deletions()
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT id, workspace_id FROM deleted_segments ORDER BY deleted_at ASC"));
    std::vector<std::pair<std::string, std::string>> rows;
    while (TC_TRY(statement.step()))
        rows.emplace_back(TC_TRY(statement.text(0)), TC_TRY(statement.text(1)));
    return rows;
}

Result<void> Journal::clear_deletions(std::vector<std::string> const& ids)
{
    for (auto const& id : ids)
        TC_TRY_VOID(run("DELETE FROM deleted_segments WHERE id = ?1", id));
    return {};
}

// Unlike delete_segments, leaves no row in deleted_segments, so pending_deletions does not report
// these ids.
Result<void> Journal::remove_segments_unrecorded(std::vector<std::string> const& ids)
{
    for (auto const& id : ids)
        TC_TRY_VOID(run("DELETE FROM time_segments WHERE id = ?1", id));
    return {};
}

// Stores an incoming entry as synced, so it is not queued to go up again. An existing row is
// overwritten only when it is closed and synced; an open one or one with unsent edits keeps its
// values, and the call still succeeds. COALESCE keeps a stored invoice id when the incoming entry
// has none.
Result<void> Journal::upsert_segment(Segment const& s)
{
    TC_TRY_VOID(run("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, close_reason, "
                    "note, account, invoice_id, project_id, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1) "
                    "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, category_id = excluded.category_id, "
                    "started_at_unix = excluded.started_at_unix, duration_seconds = excluded.duration_seconds, closed = excluded.closed, "
                    "close_reason = excluded.close_reason, note = excluded.note, account = excluded.account, "
                    "invoice_id = COALESCE(excluded.invoice_id, time_segments.invoice_id), project_id = excluded.project_id "
                    "WHERE time_segments.closed = 1 AND time_segments.synced = 1",
        s.id, s.workspace_id, s.category_id, s.started_at_unix, s.duration_seconds, s.closed, s.close_reason, s.note, s.account, s.invoice_id,
        s.project_id));
    return {};
}

Result<bool> Journal::has_segment(std::string const& id)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT COUNT(*) FROM time_segments WHERE id = ?1"));
    TC_TRY_VOID(statement.bind(1, id));
    // COUNT(*) yields exactly one row even when nothing matches, so the step's answer needs no
    // test.
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0)) > 0;
}

Result<std::vector<Segment>> Journal::unsynced_for(std::optional<std::string> const& account)
{
    return unsynced_for_at(account, m_clock->wall_unix());
}

// Returns closed, unsynced entries whose pusher is this account or unrecorded; without an account,
// the pusher is not checked. After 20 attempts an entry rests for an hour between tries: if the
// last was at 10000, it is offered again from 13600. bump_push_attempts_at does the counting and
// mark_synced resets it.
Result<std::vector<Segment>> Journal::unsynced_for_at(std::optional<std::string> const& account, std::int64_t now_unix)
{
    return select_segments(sel() + "WHERE synced = 0 AND closed = 1 AND (?1 IS NULL OR pusher IS NULL OR pusher = ?1) "
                                   "AND (push_attempts < ?2 OR push_last_unix IS NULL OR push_last_unix <= ?3 - ?4) "
                                   "ORDER BY started_at_unix ASC",
        account, std::int64_t { 20 }, now_unix, std::int64_t { 3600 });
}

// Marks an entry only if the row still holds exactly what was sent. If its note changed in the
// meantime, the UPDATE matches nothing, the row stays queued and its id is absent from the result.
// The comparisons use IS because = is never true between two NULLs.
Result<std::vector<std::string>> Journal::mark_synced(std::span<Segment const> sent)
{
    std::vector<std::string> marked;
    for (auto const& s : sent) {
        auto changed = TC_TRY(run("UPDATE time_segments SET synced = 1, push_attempts = 0, push_last_unix = NULL "
                                  "WHERE id = ?1 AND workspace_id IS ?2 AND category_id IS ?3 AND started_at_unix IS ?4 "
                                  "AND duration_seconds IS ?5 AND closed IS ?6 AND close_reason IS ?7 AND note IS ?8 AND account IS ?9 "
                                  "AND invoice_id IS ?10 AND project_id IS ?11",
            s.id, s.workspace_id, s.category_id, s.started_at_unix, s.duration_seconds, std::int64_t { s.closed ? 1 : 0 }, s.close_reason,
            s.note, s.account, s.invoice_id, s.project_id));
        if (changed > 0)
            marked.push_back(s.id);
    }
    // Only entries actually marked lose their provisional row; one edited since sending keeps it.
    for (auto const& id : marked)
        TC_TRY_VOID(run("DELETE FROM provisional_segments WHERE id = ?1", id));
    return marked;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> Journal::bump_push_attempts(std::vector<std::string> const& ids)
{
    return bump_push_attempts_at(ids, m_clock->wall_unix());
}

// Counts one more attempt per id and returns each id with its new count. synced is not touched, so
// the trigger that restamps the pusher does not fire.
Result<std::vector<std::pair<std::string, std::int64_t>>> Journal::bump_push_attempts_at(
    std::vector<std::string> const& ids, std::int64_t now_unix)
{
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    for (auto const& id : ids) {
        TC_TRY_VOID(run("UPDATE time_segments SET push_attempts = push_attempts + 1, push_last_unix = ?2 WHERE id = ?1", id, now_unix));
        std::int64_t attempts = 0;
        // A failed read does not fail the call, since the attempt is already stored: the id is
        // reported with 0, as is an id that has no row.
        if (auto statement = detail::prepare(m_db.get(), "SELECT push_attempts FROM time_segments WHERE id = ?1");
            statement && statement->bind(1, id) && statement->step().value_or(false))
            attempts = statement->integer(0).value_or(0);
        pairs.emplace_back(id, attempts);
    }
    return pairs;
}

// Stamps entries that start at or after from_unix and before to_unix, with one UPDATE per pair of
// workspace and category: two workspaces and three categories take six. Rows already on an invoice
// are skipped, so a repeated id adds nothing to the count. The trigger's own updates are not part
// of sqlite3_changes either.
Result<std::int64_t> Journal::mark_segments_invoiced(std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
    std::int64_t from_unix, std::int64_t to_unix, std::string const& invoice_id)
{
    std::int64_t stamped = 0;
    if (category_ids.empty() || workspace_ids.empty())
        return stamped;
    for (auto const& workspace : workspace_ids) {
        for (auto const& category : category_ids) {
            stamped += TC_TRY(run("UPDATE time_segments SET invoice_id = ?1, synced = 0 WHERE workspace_id = ?2 AND category_id = ?3 "
                                  "AND invoice_id IS NULL AND started_at_unix >= ?4 AND started_at_unix < ?5",
                invoice_id, workspace, category, from_unix, to_unix));
        }
    }
    return stamped;
}

Result<std::int64_t> Journal::unmark_segments_invoiced(std::string const& invoice_id)
{
    return TC_TRY(run("UPDATE time_segments SET invoice_id = NULL, synced = 0 WHERE invoice_id = ?1", invoice_id));
}

// Clears the invoice from entries in these workspaces when that invoice is not among held. With
// held empty, every invoiced entry there is cleared.
Result<std::int64_t> Journal::unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held)
{
    if (workspace_ids.empty())
        return 0;
    auto sql = "UPDATE time_segments SET invoice_id = NULL, synced = 0 WHERE invoice_id IS NOT NULL AND workspace_id IN ("
        + detail::placeholders(workspace_ids.size(), 1) + ")";
    // Numbering continues after the workspaces: two workspaces take ?1 and ?2, and three held
    // invoices take ?3 to ?5.
    if (!held.empty())
        sql += " AND invoice_id NOT IN (" + detail::placeholders(held.size(), static_cast<int>(workspace_ids.size()) + 1) + ")";
    auto statement = TC_TRY(detail::prepare(m_db.get(), sql));
    // One running index serves both loops, so they must bind in the order in which the
    // placeholders were numbered.
    int index = 0;
    for (auto const& id : workspace_ids)
        TC_TRY_VOID(statement.bind(++index, id));
    for (auto const& id : held)
        TC_TRY_VOID(statement.bind(++index, id));
    while (TC_TRY(statement.step())) { }
    return sqlite3_changes(m_db.get());
}

Result<std::int64_t> Journal::unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids)
{
    // NOT IN over no workspaces would hold for every row and clear the invoice everywhere; an
    // empty list changes nothing instead.
    if (workspace_ids.empty())
        return 0;
    auto statement = TC_TRY(detail::prepare(m_db.get(), "UPDATE time_segments SET invoice_id = NULL, synced = 0 WHERE invoice_id = ?1 "
                                                        "AND workspace_id NOT IN (" + detail::placeholders(workspace_ids.size(), 2) + ")"));
    TC_TRY_VOID(statement.bind(1, invoice_id));
    // Slot 1 holds the invoice, so the first workspace goes to ?2.
    int index = 1;
    for (auto const& id : workspace_ids)
        TC_TRY_VOID(statement.bind(++index, id));
    while (TC_TRY(statement.step())) { }
    return sqlite3_changes(m_db.get());
}

Result<std::optional<Segment>> Journal::segment(std::string const& id)
{
    auto rows = TC_TRY(select_segments(sel() + "WHERE id = ?1", id));
    if (rows.empty())
        return std::optional<Segment> {};
    return std::optional<Segment>(std::move(rows.front()));
}

// Goes by the start alone: an entry that began before from_unix is left out even if it runs into
// the span. With to_unix excluded, adjoining spans never return the same entry twice.
Result<std::vector<Segment>> Journal::segments_in_range(std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix)
{
    return select_segments(
        sel() + "WHERE workspace_id = ?1 AND started_at_unix >= ?2 AND started_at_unix < ?3 ORDER BY started_at_unix ASC", workspace_id,
        from_unix, to_unix);
}

namespace {

// The span's entries that the viewer sees (?4 = 1: all of them; else those of account ?5 and
// those that record nobody).
constexpr char const* PAGE_WHERE = "WHERE workspace_id = ?1 AND started_at_unix >= ?2 AND started_at_unix < ?3 "
                                   "AND (?4 = 1 OR account IS NULL OR account = ?5) ";

} // namespace

// Returns one page of rows, with the count and worked seconds of all entries that match, not just
// those on the page.
Result<SegmentPage> Journal::segments_page(std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix, SegmentsSeen const& seen,
    std::int64_t offset, std::int64_t limit)
{
    SegmentPage page;
    // The id settles the order of entries with equal starts, so pages of an unchanged journal
    // neither repeat nor skip one. A limit of 50 with offset 100 gives the 101st to the 150th.
    page.rows = TC_TRY(select_segments(sel() + PAGE_WHERE + "ORDER BY started_at_unix DESC, id ASC LIMIT ?6 OFFSET ?7", workspace_id, from_unix,
        to_unix, seen.everyone, seen.account, limit, offset));
    // Reuses the page's condition, and so its first five parameters, to keep the totals in step
    // with the rows. Negative durations count as 0, and COALESCE turns the NULL sum of no rows
    // into 0.
    auto statement = TC_TRY(detail::prepare(m_db.get(), std::string("SELECT count(*), COALESCE(SUM(MAX(0, duration_seconds)), 0) FROM time_segments ") + PAGE_WHERE));
    TC_TRY_VOID(statement.bind_all(workspace_id, from_unix, to_unix, seen.everyone, seen.account));
    TC_TRY(statement.step());
    page.total = TC_TRY(statement.integer(0));
    page.worked_seconds = TC_TRY(statement.integer(1));
    return page;
}

namespace {

// Each row's seconds after `since` (?2): whole when it starts then or later, else the part after.
constexpr char const* SECONDS_AFTER = "SELECT COALESCE(SUM(MAX(0, started_at_unix + duration_seconds - MAX(started_at_unix, ?2))), 0) "
                                      "FROM time_segments WHERE workspace_id = ?1 AND started_at_unix + duration_seconds > ?2";

// Whose a row is (?3 the account): an entry carries its account once it went up; before that the
// account signed in when it was recorded here (the pusher) names it, and an entry recorded while
// nobody was signed in records nobody and counts for everyone.
constexpr char const* OWN_ROW = "(account = ?3 OR (account IS NULL AND (pusher IS NULL OR pusher = ?3)))";

} // namespace

// With since_unix at 1000, an entry from 900 lasting 200 seconds adds 100 and one from 1200
// lasting 300 adds 300.
Result<std::int64_t> Journal::workspace_seconds_since(std::string const& workspace_id, std::int64_t since_unix)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), SECONDS_AFTER));
    TC_TRY_VOID(statement.bind_all(workspace_id, since_unix));
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0));
}

// Without an account, comparisons with NULL do not hold, so only entries with neither account nor
// pusher are counted.
Result<std::int64_t> Journal::workspace_own_seconds_since(
    std::string const& workspace_id, std::int64_t since_unix, std::optional<std::string> const& account)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), std::string(SECONDS_AFTER) + " AND " + OWN_ROW));
    TC_TRY_VOID(statement.bind_all(workspace_id, since_unix, account));
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0));
}

// Sums over all workspaces the part of each entry inside the span. For 1000 to 2000, an entry from
// 900 lasting 300 seconds adds 200, and one from 1900 lasting 300 adds 100.
Result<std::int64_t> Journal::own_seconds_within(std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& account)
{
    // OWN_ROW names the account as ?3, so the span's two limits must stay the first two
    // parameters.
    auto statement = TC_TRY(detail::prepare(m_db.get(),
        std::string("SELECT COALESCE(SUM(MAX(0, MIN(started_at_unix + duration_seconds, ?2) - MAX(started_at_unix, ?1))), 0) FROM time_segments ")
            + "WHERE started_at_unix < ?2 AND started_at_unix + duration_seconds > ?1 AND " + OWN_ROW));
    TC_TRY_VOID(statement.bind_all(from_unix, to_unix, account));
    TC_TRY(statement.step());
    return TC_TRY(statement.integer(0));
}

// The last entry is the one that ends latest, not the one that starts latest: 1000 plus 500
// seconds beats 1200 plus 100. Without an account, entries of any pusher qualify.
Result<std::optional<LastSegment>> Journal::last_segment_for_account(std::string const& workspace_id, std::optional<std::string> const& account)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(),
        "SELECT category_id, started_at_unix + duration_seconds FROM time_segments WHERE workspace_id = ?1 "
        "AND (?2 IS NULL OR pusher IS NULL OR pusher = ?2) ORDER BY started_at_unix + duration_seconds DESC LIMIT 1"));
    TC_TRY_VOID(statement.bind_all(workspace_id, account));
    if (!TC_TRY(statement.step()))
        return std::optional<LastSegment> {};
    return std::optional<LastSegment>(LastSegment { TC_TRY(statement.text(0)), TC_TRY(statement.integer(1)) });
}

// Two kinds of absence differ here: an empty result means the workspace has no entries, while a
// result with an empty project means its last entry belongs to none.
Result<std::optional<LastProject>> Journal::last_segment_project_for(std::string const& workspace_id)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT project_id, started_at_unix + duration_seconds FROM time_segments "
                                                        "WHERE workspace_id = ?1 ORDER BY started_at_unix + duration_seconds DESC LIMIT 1"));
    TC_TRY_VOID(statement.bind(1, workspace_id));
    if (!TC_TRY(statement.step()))
        return std::optional<LastProject> {};
    return std::optional<LastProject>(LastProject { TC_TRY(statement.optional_text(0)), TC_TRY(statement.integer(1)) });
}

// Picks by latest end, as last_segment_project_for does, whoever recorded the entry. Between equal
// ends the query sets no order.
Result<std::optional<std::string>> Journal::latest_segment_id_for(std::string const& workspace_id)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT id FROM time_segments WHERE workspace_id = ?1 "
                                                        "ORDER BY started_at_unix + duration_seconds DESC LIMIT 1"));
    TC_TRY_VOID(statement.bind(1, workspace_id));
    if (!TC_TRY(statement.step()))
        return std::optional<std::string> {};
    return std::optional<std::string>(TC_TRY(statement.text(0)));
}

} // namespace tovelin::timer_core
