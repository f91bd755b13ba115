/*
 * Takes entries through their life in the journal: running, recovered after a crash, cut or
 * trimmed, pulled, uploaded, deleted, invoiced and summed up. Tests make rows with closed() or
 * start_segment_in_project(), call one journal method and read the result with get(), or with
 * raw() for columns a Segment does not carry, such as pusher and push_attempts. Much of it turns
 * on the synced flag: a local change clears it, an upload picks closed rows without it, and
 * mark_synced or a pull sets it. Raw SQL also puts rows into states that would take many steps to
 * reach.
 */
#include "journal_fixture.h"

namespace tovelin::timer_core::testing {
namespace {

using JournalSegments = JournalTest;

// Records a failure for an error or an unknown id but still returns an empty Segment, so the
// caller's comparisons go on and fail with readable values. ASSERT macros cannot be used here,
// because they return without a value.
Segment get(Journal& journal, std::string const& id)
{
    auto found = journal.segment(id);
    EXPECT_TRUE(found) << found.error();
    EXPECT_TRUE(found && found->has_value()) << id;
    return found && *found ? **found : Segment {};
}

TEST_F(JournalSegments, RecoveryClosesWhatACrashLeftOpenWithItsLastTickedDuration)
{
    auto none = j().recover();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto running = j().start_segment_in_project("w", "c", std::nullopt);
    ASSERT_TRUE(running);
    // Ticks at 60 and 125 seconds store 125. The further 10 seconds never reach the file, so
    // recovery must not report 135.
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(running->tick(j()));
    clock.advance(std::chrono::seconds(65));
    ASSERT_TRUE(running->tick(j()));
    clock.advance(std::chrono::seconds(10)); // never ticked: lost with the crash
    // Reopening without closing the entry stands in for the crash: the row is still open in the
    // file when recover() looks for it.
    open();
    auto recovered = j().recover();
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_EQ(recovered->size(), 1u);
    EXPECT_EQ((*recovered)[0].duration_seconds, 125);
    EXPECT_TRUE((*recovered)[0].closed);
    EXPECT_EQ((*recovered)[0].close_reason, "crash-recovered");
    // Left unsynced so that the recovered entry is uploaded like other finished work.
    EXPECT_FALSE((*recovered)[0].synced);
}

TEST_F(JournalSegments, CuttingAStretchSplitsTheEntryInOneStep)
{
    std::int64_t const ten = 1'700'000'000; // "10:00"
    struct Case {
        char const* name;
        std::int64_t from;
        std::int64_t to;
        std::optional<std::string> keep;
        std::optional<CutResult> expected;
        int rows_after;
    };
    // The expected triple is the seconds before the cut, in it and after it: 1200 + 600 + 1800 =
    // 3600. A stretch is clipped to the entry, so -50 to +9000 becomes 0 to 3600, and the row
    // stays with nothing left in it. One that starts after the end gives nullopt and changes
    // nothing. The row count is the original, plus one for a tail and one for a kept stretch.
    Case const cases[] = {
        { "a stretch inside", ten + 1200, ten + 1800, std::nullopt, CutResult { 1200, 600, 1800 }, 2 },
        { "the whole entry", ten - 50, ten + 9000, std::nullopt, CutResult { 0, 3600, 0 }, 1 },
        { "outside the entry", ten + 4000, ten + 5000, std::nullopt, std::nullopt, 1 },
        { "kept under another category", ten + 1200, ten + 1800, std::string("other"), CutResult { 1200, 600, 1800 }, 3 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the case before would spoil the counts below.
        ASSERT_EQ(raw().exec("DELETE FROM time_segments"), "");
        auto id = closed("w", "c", ten, 3600, std::string("acc"), "task-switch");
        auto result = j().cut_stretch(id, c.from, c.to, c.keep);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(raw().count("SELECT COUNT(*) FROM time_segments"), c.rows_after);
        // The tail is a new row that starts where the cut ends and inherits category, close reason
        // and account. The id filter leaves out the original row, which now holds only the part
        // before the cut.
        if (c.expected && c.expected->tail > 0) {
            EXPECT_EQ(raw().text("SELECT started_at_unix || '/' || duration_seconds || '/' || category_id || '/' || close_reason || '/' || account "
                                 "FROM time_segments WHERE category_id = 'c' AND id <> '" + id + "'"),
                std::to_string(ten + 1800) + "/1800/c/task-switch/acc");
        }
        // The kept stretch becomes its own row, with a close reason of its own instead of the
        // original's.
        if (c.keep) {
            EXPECT_EQ(raw().text("SELECT started_at_unix || '/' || duration_seconds || '/' || close_reason FROM time_segments "
                                 "WHERE category_id = 'other'"),
                std::to_string(ten + 1200) + "/600/unattended-kept");
        }
        // Each row left must still be waiting for upload, the shortened original as well as the
        // new pieces.
        EXPECT_EQ(raw().count("SELECT COUNT(*) FROM time_segments WHERE synced = 0"), c.rows_after);
    }
}

TEST_F(JournalSegments, CuttingOrTrimmingLeavesOpenAndInvoicedEntriesAlone)
{
    auto open_entry = j().start_segment_in_project("w", "c", std::nullopt);
    ASSERT_TRUE(open_entry);
    auto billed = closed("w", "c", 1000, 600);
    ASSERT_TRUE(j().mark_segments_invoiced({ "c" }, { "w" }, 0, 2000, "inv"));
    for (auto const& id : { open_entry->segment_id(), billed }) {
        // The fallback is a filled CutResult, which never equals nullopt, so an error cannot pass
        // for "nothing was cut". The -1 below does the same for trim_to, where 0 means that no
        // seconds were removed.
        EXPECT_EQ(j().cut_stretch(id, 1100, 1200, std::nullopt).value_or(CutResult {}), std::nullopt);
        EXPECT_EQ(j().trim_to(id, 1100).value_or(-1), 0);
    }
    EXPECT_EQ(get(j(), billed).duration_seconds, 600);
}

TEST_F(JournalSegments, TrimmingShortensAClosedEntryBackToItsEnd)
{
    auto id = closed("w", "c", 1000, 600);
    // The answer is the number of seconds taken off, not those left: 1000 to 1600 cut back to 1400
    // removes 200 and keeps 400.
    EXPECT_EQ(j().trim_to(id, 1400).value_or(-1), 200);
    EXPECT_EQ(get(j(), id).duration_seconds, 400);
    EXPECT_EQ(get(j(), id).close_reason, "unattended");
    EXPECT_EQ(j().trim_to(id, 500).value_or(-1), 400); // an end before the start keeps nothing
    EXPECT_EQ(get(j(), id).duration_seconds, 0);
    // An unknown id is no error; it just has nothing to trim.
    EXPECT_EQ(j().trim_to("missing", 500).value_or(-1), 0);
}

TEST_F(JournalSegments, APulledEntryNeverOverwritesALocalChangeOrTheRunningEntry)
{
    auto running = j().start_segment_in_project("w", "c", std::nullopt);
    ASSERT_TRUE(running);
    auto edited = closed("w", "c", 100, 60);
    auto settled = closed("w", "c", 200, 60);
    // Only this row is both closed and synced, which is the state a pull may replace. The local
    // invoice stamp shows which field outlives the replacement.
    ASSERT_EQ(raw().exec("UPDATE time_segments SET synced = 1, invoice_id = 'inv-local' WHERE id = '" + settled + "'"), "");

    // The same content under a chosen id, so a field that reads "w2" or 5 afterwards can only have
    // come from the pull. Invoice and project are left empty.
    auto pulled = [](std::string id) {
        return Segment { id, "w2", "c2", 999, 5, true, std::string("user"), true, std::string("n"), std::string("acc"), std::nullopt, std::nullopt };
    };
    for (auto const& id : { running->segment_id(), edited, settled, std::string("new-one") })
        ASSERT_TRUE(j().upsert_segment(pulled(id)));

    EXPECT_EQ(get(j(), running->segment_id()).workspace_id, "w");
    EXPECT_FALSE(get(j(), running->segment_id()).closed);
    // Still unsynced, so the local 60 seconds win over the pulled 5.
    EXPECT_EQ(get(j(), edited).duration_seconds, 60);
    auto replaced = get(j(), settled);
    EXPECT_EQ(replaced.workspace_id, "w2");
    EXPECT_EQ(replaced.duration_seconds, 5);
    EXPECT_EQ(replaced.invoice_id, "inv-local"); // a pulled NULL keeps the local stamp
    auto fresh = get(j(), "new-one");
    EXPECT_TRUE(fresh.synced);
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = 'new-one'"), "<null>");
    // A pulled entry arrives already synced and must not be sent straight back.
    auto upload = j().unsynced_for_at(std::nullopt, 0);
    ASSERT_TRUE(upload);
    for (auto const& s : *upload)
        EXPECT_NE(s.id, "new-one");
}

TEST_F(JournalSegments, AnUploadTakesClosedRowsOfItsAccountAndRetriesStubbornOnesHourly)
{
    std::int64_t const now = 1'700'000'000;
    // The account signed in at the time of writing becomes each row's pusher: A, then B, then
    // none. The entry started last stays open and must appear in none of the lists.
    ASSERT_TRUE(j().set_current_account(std::string("A")));
    auto mine = closed("w", "c", 100, 10);
    ASSERT_TRUE(j().set_current_account(std::string("B")));
    auto theirs = closed("w", "c", 200, 10);
    ASSERT_TRUE(j().set_current_account(std::nullopt));
    auto nobodys = closed("w", "c", 300, 10);
    ASSERT_TRUE(j().start_segment_in_project("w", "c", std::nullopt));

    auto ids = [&](std::optional<std::string> account, std::int64_t at) {
        std::vector<std::string> out;
        auto rows = j().unsynced_for_at(account, at).value();
        for (auto const& s : rows)
            out.push_back(s.id);
        return out;
    };
    // An account gets its own rows and those with no pusher. Asking with no account gives the rows
    // of everyone.
    EXPECT_EQ(ids(std::string("A"), now), (std::vector<std::string> { mine, nobodys }));
    EXPECT_EQ(ids(std::nullopt, now), (std::vector<std::string> { mine, theirs, nobodys }));

    // After 20 attempts, a row whose last try was 3599 seconds ago is held back. At exactly 3600
    // seconds it is due again.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(j().bump_push_attempts_at({ mine }, now - 3599));
    EXPECT_EQ(ids(std::string("A"), now), (std::vector<std::string> { nobodys }));
    // Moves only the time of the last try; another bump would also raise the count, which has to
    // be 20 for the 21 expected below.
    ASSERT_EQ(raw().exec("UPDATE time_segments SET push_last_unix = " + std::to_string(now - 3600) + " WHERE id = '" + mine + "'"), "");
    EXPECT_EQ(ids(std::string("A"), now), (std::vector<std::string> { mine, nobodys }));

    // Answers with the new count for each id asked for, in that order, and 0 for one that has no
    // row.
    auto attempts = j().bump_push_attempts_at({ mine, "missing" }, now);
    ASSERT_TRUE(attempts);
    EXPECT_EQ(*attempts, (std::vector<std::pair<std::string, std::int64_t>> { { mine, 21 }, { "missing", 0 } }));
}

TEST_F(JournalSegments, OnlyTheVersionThatWasSentIsMarkedSynced)
{
    auto kept = closed("w", "c", 100, 60);
    auto edited = closed("w", "c", 200, 60);
    // Both entries get a provisional stamp and one gets a failed attempt, so that the clearing
    // done by mark_synced can be seen on one row and its absence on the other.
    ASSERT_EQ(raw().exec("INSERT INTO provisional_segments VALUES ('" + kept + "', 5), ('" + edited + "', 6)"), "");
    ASSERT_TRUE(j().bump_push_attempts_at({ kept }, 10));
    auto sent = j().unsynced_for_at(std::nullopt, 0).value();
    ASSERT_EQ(sent.size(), 2u);
    // The user edits one entry while the batch is on its way.
    ASSERT_TRUE(j().update_segment(edited, "c", 200, 90, std::string("late"), std::nullopt));

    // Takes the segments as they were sent, not just their ids, and compares them with the stored
    // rows. The edited one was sent with 60 seconds and now has 90, so it keeps its stamp and
    // stays in the queue; marking it would lose the edit.
    auto marked = j().mark_synced(sent);
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(*marked, std::vector<std::string> { kept });
    EXPECT_TRUE(get(j(), kept).synced);
    EXPECT_EQ(raw().text("SELECT push_attempts FROM time_segments WHERE id = '" + kept + "'"), "0");
    EXPECT_FALSE(get(j(), edited).synced);
    EXPECT_EQ(get(j(), edited).duration_seconds, 90);
    auto stamps = j().provisional_stamps().value();
    EXPECT_FALSE(stamps.contains(kept));
    EXPECT_TRUE(stamps.contains(edited));
    EXPECT_EQ(j().unsynced_for_at(std::nullopt, 0).value().size(), 1u);
}

TEST_F(JournalSegments, DeletingLeavesATombstoneThatKeepsItsFirstTime)
{
    auto id = closed("w", "c", 100, 60);
    ASSERT_TRUE(j().delete_segments({ id, "missing" }));
    EXPECT_FALSE(j().has_segment(id).value());
    // The tombstone keeps the workspace beside the id, as the row that held it is gone. The
    // unknown id leaves none.
    EXPECT_EQ(j().pending_deletions().value(), (std::vector<std::pair<std::string, std::string>> { { id, "w" } }));
    // A recognisable time: if the second deletion wrote a new one, the 7 would be gone.
    ASSERT_EQ(raw().exec("UPDATE deleted_segments SET deleted_at = 7"), "");
    ASSERT_TRUE(j().upsert_segment(Segment { id, "w", "c", 100, 60, true, std::nullopt, true }));
    ASSERT_TRUE(j().delete_segments({ id }));
    EXPECT_EQ(raw().text("SELECT deleted_at FROM deleted_segments"), "7");
    ASSERT_TRUE(j().clear_deletions({ id }));
    EXPECT_TRUE(j().pending_deletions().value().empty());

    auto pulled_away = closed("w", "c", 300, 60);
    // Removes the row without a tombstone, so nothing is sent out about this deletion.
    ASSERT_TRUE(j().remove_segments_unrecorded({ pulled_away }));
    EXPECT_FALSE(j().has_segment(pulled_away).value());
    EXPECT_TRUE(j().pending_deletions().value().empty());
}

TEST_F(JournalSegments, TodaysQueriesCountOnlyTheSecondsAfterTheirStart)
{
    std::int64_t const midnight = 1'700'000'000;
    closed("w", "c", midnight - 1800, 3600);             // 23:30 -> 00:30: 1800 after midnight
    closed("w", "c", midnight - 3600, 3599);             // ended at 23:59:59
    closed("w", "c", midnight + 100, 50, std::string("other-account"));
    closed("w2", "c", midnight + 100, 500);
    // 1800 from the first entry, nothing from the second and 50 from the third. The second ends
    // one second before the boundary, so its share must be held at 0 and not become -1.
    EXPECT_EQ(j().workspace_seconds_since("w", midnight).value(), 1850);
    EXPECT_EQ(j().workspace_seconds_since("empty", midnight).value(), 0);
    // Entries without an account count as one's own, whoever asks; those of another account do
    // not. That gives 1800 for "me" and 1800 + 50 for "other-account".
    EXPECT_EQ(j().workspace_own_seconds_since("w", midnight, std::string("me")).value(), 1800);
    EXPECT_EQ(j().workspace_own_seconds_since("w", midnight, std::string("other-account")).value(), 1850);
    // Covers both workspaces and clips at each end: 200 seconds of the first entry and 100 of the
    // one in "w2". With no account given, the 50 seconds of "other-account" are left out, unlike
    // in unsynced_for_at, where no account means everyone.
    EXPECT_EQ(j().own_seconds_within(midnight, midnight + 200, std::nullopt).value(), 200 + 100);

    // Goes by the start alone, so the entry that runs across the range but began before it is not
    // listed, although the sums above count part of it.
    auto range = j().segments_in_range("w", midnight - 1799, midnight + 200).value();
    ASSERT_EQ(range.size(), 1u); // an entry one second before the range is not in it
    EXPECT_EQ(range[0].started_at_unix, midnight + 100);
}

TEST_F(JournalSegments, TheLatestEntryOfAWorkspaceDecidesTheNextOnesChoices)
{
    ASSERT_TRUE(j().set_current_account(std::string("A")));
    closed("w", "early", 100, 10);
    auto latest = closed("w", "late", 200, 10);
    ASSERT_TRUE(j().set_segments_project({ latest }, std::string("p")));
    ASSERT_TRUE(j().set_current_account(std::string("B")));
    closed("w", "by-b", 300, 10);

    // B's newer entry is passed over for A, which leaves the one from 200 to 210.
    auto for_a = j().last_segment_for_account("w", std::string("A")).value();
    ASSERT_TRUE(for_a);
    EXPECT_EQ(for_a->category_id, "late");
    EXPECT_EQ(for_a->end_unix, 210);
    EXPECT_EQ(j().last_segment_for_account("w", std::nullopt).value()->category_id, "by-b");
    auto project = j().last_segment_project_for("w").value();
    // Two levels of optional: the outer one says that an entry was found, the inner one that it
    // has no project.
    ASSERT_TRUE(project);
    EXPECT_EQ(project->project_id, std::nullopt); // the latest of any account carries none
    EXPECT_FALSE(j().last_segment_for_account("none", std::nullopt).value());
}

TEST_F(JournalSegments, NotesJoinWithALineFeedAndStartCleanOnAnEmptyNote)
{
    auto id = closed("w", "c", 100, 10);
    // Set to synced first, so the check at the end proves that appending a note queues the entry
    // for upload again. The empty note must not leave a line feed before "first".
    ASSERT_EQ(raw().exec("UPDATE time_segments SET note = '', synced = 1"), "");
    ASSERT_TRUE(j().append_segment_note(id, "first"));
    ASSERT_TRUE(j().append_segment_note(id, "second"));
    EXPECT_EQ(get(j(), id).note, "first\nsecond");
    EXPECT_FALSE(get(j(), id).synced);
}

TEST_F(JournalSegments, InvoiceStampsGoOnlyWhereTheyBelong)
{
    auto a = closed("w1", "A", 100, 10);
    auto b = closed("w2", "B", 150, 10);
    auto late = closed("w1", "A", 200, 10);
    auto other_cat = closed("w1", "Z", 120, 10);
    // An empty category list matches nothing; it does not mean all categories.
    EXPECT_EQ(j().mark_segments_invoiced({}, { "w1" }, 0, 1000, "inv").value(), 0);
    // The window includes its start and excludes its end: entries at 100 and 150 are stamped, the
    // one at 200 is not. The entry at 120 is in the window but has another category.
    EXPECT_EQ(j().mark_segments_invoiced({ "A", "B" }, { "w1", "w2" }, 100, 200, "inv").value(), 2);
    EXPECT_EQ(j().mark_segments_invoiced({ "A", "B" }, { "w1", "w2" }, 0, 1000, "inv2").value(), 1); // only the unstamped one
    EXPECT_EQ(get(j(), a).invoice_id, "inv");
    EXPECT_EQ(get(j(), late).invoice_id, "inv2");
    EXPECT_FALSE(get(j(), other_cat).invoice_id);
    // Clears the stamp only in workspaces not listed, so the entry in "w2" loses it and the one in
    // "w1" keeps it.
    EXPECT_EQ(j().unmark_segments_invoiced_outside("inv", { "w1" }).value(), 1);
    EXPECT_FALSE(get(j(), b).invoice_id);
    // The second list holds the invoices that still exist. Entries of "w1" stamped with something
    // else are cleared, so an empty list, as in the next call, clears what is left.
    EXPECT_EQ(j().unmark_segments_orphaned({ "w1" }, { "inv2" }).value(), 1);
    EXPECT_FALSE(get(j(), a).invoice_id);
    EXPECT_EQ(j().unmark_segments_orphaned({ "w1" }, {}).value(), 1);
    EXPECT_EQ(j().unmark_segments_invoiced("nothing").value(), 0);
}

TEST_F(JournalSegments, ARowOfTheWrongTypeFailsTheWholeRead)
{
    closed("w", "c", 100, 10);
    // SQLite keeps text that is not a number as text even in an INTEGER column, so the wrong type
    // only shows when the row is read. The read then fails as a whole instead of skipping the row,
    // which would make totals too low unnoticed.
    ASSERT_EQ(raw().exec("UPDATE time_segments SET duration_seconds = 'abc'"), "");
    auto rows = j().segments_in_range("w", 0, 1000);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Invalid column type Text at index: 4, name: duration_seconds");
}

TEST_F(JournalSegments, ATransactionKeepsNothingOfABodyThatFails)
{
    // The insert succeeds inside the transaction and the body fails afterwards, so the count of 0
    // shows a rollback.
    auto failed = j().in_transaction([&](Journal& journal) -> Result<void> {
        auto added = journal.add_manual_segment("w", "c", 1, 1, std::nullopt, std::nullopt, std::nullopt);
        if (!added)
            return std::unexpected(added.error());
        return std::unexpected(std::string("stop"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM time_segments"), 0);
}

// The timesheet's list reads a page at a time; the page (and the span's count and time) walks
// the workspace's entries in the index's order, never sorting the span's entries first. The
// statements are those segments_page asks, with a long span over many workspaces' entries.
TEST_F(JournalSegments, APageOfAWorkspaceIsReadFromAnIndexWithNoSort)
{
    // Each fourth entry goes to "other", which leaves 150 of the 200 in "w".
    for (int i = 0; i < 200; ++i)
        closed(i % 4 ? "w" : "other", "c", 1000 + i * 60, 30, std::nullopt, "user");
    std::string const where = "WHERE workspace_id = 'w' AND started_at_unix >= 0 AND started_at_unix < 100000 "
                              "AND (0 = 1 OR account IS NULL OR account = 'me') ";
    for (std::string const& sql : { "SELECT id FROM time_segments " + where + "ORDER BY started_at_unix DESC, id ASC LIMIT 50 OFFSET 100",
             "SELECT count(*), COALESCE(SUM(MAX(0, duration_seconds)), 0) FROM time_segments " + where }) {
        SCOPED_TRACE(sql);
        auto steps = raw().plan(sql);
        // SQLite names the index it walks in the query plan and reports a separate sort as a TEMP
        // B-TREE.
        EXPECT_NE(steps.find("idx_segments_ws_start"), std::string::npos) << steps;
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    }
    // And the page is the one asked for: newest first, the other workspace left out.
    auto page = j().segments_page("w", 0, 100000, {}, 2, 3);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->rows.size(), 3u);
    EXPECT_EQ(page->total, 150);
    EXPECT_EQ(page->worked_seconds, 150 * 30);
    EXPECT_EQ(page->rows[0].started_at_unix, 1000 + 197 * 60); // 196 is the other workspace's
    EXPECT_EQ(page->rows[2].started_at_unix, 1000 + 194 * 60);
}

} // namespace
} // namespace tovelin::timer_core::testing
