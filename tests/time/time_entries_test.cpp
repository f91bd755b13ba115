/*
 * Checks how time entries are added, edited, merged, cut, deleted and billed, with the journal as
 * the measure. Tests act through the commands or directly on the timer manager, then read the rows
 * back as text with column() and journal_text(), which open a connection of their own. Tests that
 * reach into the manager hold its guard while they do, and mostly in a short scope, so that later
 * calls can take it. Refused commands are checked twice over: for their exact message and for rows
 * that did not change.
 */
#include "time_fixture.h"

#include "support/log_lines.h"
#include "time/time_entries.h"
#include "time/timer_billing.h"

#include <limits>

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TimeEntries : public TimeFixture {
protected:
    // A closed entry typed in through the command; answers its id.
    std::string entry(std::int64_t start, std::int64_t duration, json extra = json::object())
    {
        // Note, account and project are sent as explicit nulls. A key in extra replaces the one
        // here, which is how a test gives an entry another workspace, category or person.
        json args = { { "workspaceId", "W" }, { "categoryId", "C" }, { "startedAtUnix", start }, { "durationSeconds", duration }, { "note", nullptr },
            { "account", nullptr }, { "projectId", nullptr } };
        args.update(extra);
        auto id = call("add_time_entry", args);
        EXPECT_TRUE(id) << id.error();
        return id ? id->get<std::string>() : "";
    }
    std::string column(std::string const& id, std::string const& name)
    {
        return journal_text("SELECT " + name + " FROM time_segments WHERE id = '" + id + "'");
    }
    // Counts all such events so far. Tests note the number first and compare the difference.
    std::size_t today_events() { return events_named("time-today-changed").size(); }
};

TEST_F(TimeEntries, MergingKeepsTheEarliestEntryWithTheSummedTimeAndTombstonesTheRest)
{
    // Five hours back leaves room for all three entries to end before now, as entries ending in
    // the future are refused.
    auto nine = now() - 5 * 3600;
    // The latest entry is added first, so the one kept must be picked by its start and not by the
    // order of adding.
    auto later = entry(nine + 3600, 900, { { "note", "notes" } });
    auto first = entry(nine, 1800, { { "note", "call" } });
    // Its note equals "call" once the spaces are trimmed, so it must not appear a second time in
    // the merged note.
    auto middle = entry(nine + 2400, 60, { { "note", "  call " } });
    auto announced = today_events();
    // A repeated id counts once.
    auto kept = call("merge_time_entries", { { "workspaceId", "W" }, { "ids", { first, later, middle, later } } });
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, first);
    // 1800 + 900 + 60. The durations are summed; the span from the first start to the last end
    // would be 4500 s.
    EXPECT_EQ(column(first, "duration_seconds"), "2760");
    // The distinct notes follow the order of the entries' starts, joined by a middle dot, written
    // here as its two UTF-8 bytes.
    EXPECT_EQ(column(first, "note"), "call \xC2\xB7 notes");
    EXPECT_EQ(column(first, "started_at_unix"), std::to_string(nine));
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments"), "1");
    // The two merged rows leave time_segments, and their ids are kept in deleted_segments.
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM deleted_segments WHERE id IN ('" + later + "', '" + middle + "')"), "2");
    EXPECT_EQ(today_events(), announced + 1);
    // Three entries, although four ids were sent.
    EXPECT_EQ(log_lines("timesheet: merged"), (std::vector<std::string> { "timesheet: merged 3 entries into one (2760 s)" }));
}

TEST_F(TimeEntries, AMergeThatDoesNotFitIsRefusedWithItsMessageAndChangesNothing)
{
    auto t = now() - 3 * 3600;
    auto base = entry(t, 600);
    auto mate = entry(t + 700, 600);
    struct Case {
        char const* name;
        // A function and not a list, so that a case's extra entries, invoice stamp or running
        // timer come into being only when its turn comes.
        std::function<std::vector<std::string>()> ids;
        char const* message;
    };
    Case const cases[] = {
        { "one entry", [&] { return std::vector { base, base }; }, time::timer::MERGE_TOO_FEW },
        { "a missing entry", [&] { return std::vector<std::string> { base, "nope" }; }, time::timer::MERGE_MISSING },
        { "an invoiced entry",
            [&] {
                // The range of one second holds only this entry's start. The base entry and its
                // neighbour start at t and t + 700 and stay without an invoice.
                auto id = entry(t + 1400, 60);
                (void)time::timer::mark_segments_invoiced(manager(), { "C" }, { "W" }, t + 1400, t + 1401, "inv");
                return std::vector { base, id };
            },
            time::timer::MERGE_INVOICED },
        { "another workspace", [&] { return std::vector { base, entry(t + 1500, 60, { { "workspaceId", "X" } }) }; }, time::timer::MERGE_WORKSPACES },
        { "another category", [&] { return std::vector { base, entry(t + 1600, 60, { { "categoryId", "D" } }) }; }, time::timer::MERGE_CATEGORIES },
        { "another person", [&] { return std::vector { base, entry(t + 1700, 60, { { "account", "someone" } }) }; }, time::timer::MERGE_PEOPLE },
        { "another project", [&] { return std::vector { base, entry(t + 1800, 60, { { "projectId", "P" } }) }; }, time::timer::MERGE_PROJECTS },
        { "a running entry",
            [&] {
                // Kept as the last case, because the timer it starts goes on running.
                EXPECT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
                return std::vector { base, journal_text("SELECT id FROM time_segments WHERE closed = 0") };
            },
            time::timer::MERGE_RUNNING },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the count below, since making the ids may itself add entries.
        auto ids = c.ids();
        // Number and total in one text, such as "2/1200". The running entry is left out, as its
        // seconds are still changing.
        auto rows = journal_text("SELECT COUNT(*) || '/' || SUM(duration_seconds) FROM time_segments WHERE closed = 1");
        auto answer = call("merge_time_entries", { { "workspaceId", "W" }, { "ids", ids } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.message);
        EXPECT_EQ(journal_text("SELECT COUNT(*) || '/' || SUM(duration_seconds) FROM time_segments WHERE closed = 1"), rows);
        EXPECT_EQ(column(base, "duration_seconds"), "600");
    }
    // A refused merge must not leave a deletion mark behind either.
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM deleted_segments"), "0");
    (void)mate;
}

TEST_F(TimeEntries, TypedInTimesMustEndAfterTheStartAndNotInTheFuture)
{
    // The valid entry that each edit below tries to change.
    auto id = entry(now() - 7200, 600);
    struct Case {
        char const* name;
        std::int64_t start;
        std::int64_t duration;
        char const* message;
    };
    // Each case breaks one rule at a time where it can: an hour ago plus five hours ends four
    // hours ahead, and 32 days from 40 days ago ends in the past, so only its length is at fault.
    // 946,684,799 is the last second of 1999 in UTC. The lowest 64-bit number must be answered
    // with the plain message about the start.
    Case const cases[] = {
        { "an end before the start", now() - 7200, -60, time::timer::ENTRY_ENDS_BEFORE_START },
        { "across midnight into the future", now() - 3600, 5 * 3600, time::timer::ENTRY_ENDS_IN_FUTURE },
        { "a start in the future", now() + 60, 60, time::timer::ENTRY_ENDS_IN_FUTURE },
        { "the lowest number a start can be", std::numeric_limits<std::int64_t>::min(), 60, "Start must be on or after 1 January 2000" },
        { "a start just before 2000", 946'684'799, 60, "Start must be on or after 1 January 2000" },
        { "a length of more than a month", now() - 40 * 86'400, 32 * 86'400, "An entry may last at most 31 days" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The part both commands share. The edit adds the id and the new entry adds the account,
        // so both are tested with the same times and must refuse with the same words.
        json fields = { { "categoryId", "C" }, { "startedAtUnix", c.start }, { "durationSeconds", c.duration }, { "note", nullptr }, { "projectId", nullptr } };
        auto edit = fields;
        edit.update({ { "workspaceId", "W" }, { "id", id } });
        auto edited = call("update_time_entry", edit);
        ASSERT_FALSE(edited);
        EXPECT_EQ(edited.error(), c.message);
        auto add = fields;
        add.update({ { "workspaceId", "W" }, { "account", nullptr } });
        auto added = call("add_time_entry", add);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), c.message);
    }
    // None of the refused edits reached the entry, and none of the refused additions left a row.
    EXPECT_EQ(column(id, "duration_seconds"), "600");
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments"), "1");
}

TEST_F(TimeEntries, EditingOrDeletingTheRunningEntryKeepsTheClockConsistent)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    auto running = journal_text("SELECT id FROM time_segments WHERE closed = 0");
    advance(10s);
    // The start is sent back as it is, so the edit changes only the duration.
    auto start = std::stoll(column(running, "started_at_unix"));
    // From a start 10 s ago, 600 s reach 590 s past now. The running entry is expected to take
    // this, while the same end is refused for a typed-in one.
    ASSERT_TRUE(call("update_time_entry",
        { { "workspaceId", "W" }, { "id", running }, { "categoryId", "C" }, { "startedAtUnix", start }, { "durationSeconds", 600 }, { "note", nullptr },
            { "projectId", nullptr } }));
    advance(5s);
    (void)status(); // a tick writes the live clock
    // 600 s from the edit plus the 5 s since. If the edit changed only the row and not the live
    // clock, the tick would write 15 over it.
    EXPECT_EQ(column(running, "duration_seconds"), "605");

    ASSERT_TRUE(call("delete_time_entries", { { "workspaceId", "W" }, { "ids", { running } } }));
    // Deleting the running entry does not stop the timer: a new row with another id opens for the
    // same workspace and category.
    auto fresh = journal_text("SELECT id FROM time_segments WHERE closed = 0");
    EXPECT_NE(fresh, running);
    EXPECT_EQ(column(fresh, "workspace_id"), "W");
    EXPECT_EQ(column(fresh, "category_id"), "C");
    EXPECT_TRUE(status().tracking);
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM deleted_segments WHERE id = '" + running + "'"), "1");
}

TEST_F(TimeEntries, OnlyRecategorisingLeavesTodaysFigureUnannounced)
{
    auto id = entry(now() - 600, 300);
    // Taken after the entry was added, so that only the two changes below are measured.
    auto before = today_events();
    ASSERT_TRUE(call("recategorise_time_entries", { { "ids", { id } }, { "categoryId", "D" } }));
    EXPECT_EQ(today_events(), before);
    EXPECT_EQ(column(id, "category_id"), "D");
    ASSERT_TRUE(call("set_time_entries_project", { { "workspaceId", "W" }, { "ids", { id } }, { "projectId", "P" } }));
    // Changing the project does announce today's figure, in contrast to changing the category.
    EXPECT_EQ(today_events(), before + 1);
    EXPECT_EQ(column(id, "project_id"), "P");
    EXPECT_EQ(column(id, "synced"), "0");
}

TEST_F(TimeEntries, CuttingTheRunningEntryClosesItAndRecordingGoesOn)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    auto running = journal_text("SELECT id FROM time_segments WHERE closed = 0");
    auto start = now();
    for (int minute = 0; minute < 60; ++minute) { // ticks closer together than the gap limit
        advance(60s);
        (void)status();
    }
    std::int64_t cut = 0;
    {
        // The block gives the guard back before status() asks the same manager further down.
        auto inner = time::timer::guard(manager());
        // Brings the running entry up to the present before it is cut.
        time::timer::tick_locked(*inner);
        // The entry runs from 0 to 3600 s after its start, and the stretch from 1200 to 1800 is
        // taken out. The answer is the number of seconds removed.
        cut = time::timer::cut_running_or_closed(*inner, running, start + 1200, start + 1800, std::nullopt);
        EXPECT_EQ(inner->last_stop->kind, "split");
    }
    EXPECT_EQ(cut, 600);
    // The part before the cut keeps the id and its 1200 s. A second closed row appears beside it,
    // and tracking goes on.
    EXPECT_EQ(column(running, "duration_seconds"), "1200");
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE closed = 1"), "2");
    EXPECT_TRUE(status().tracking);
    // Wholly outside the entry nothing is cut.
    auto inner = time::timer::guard(manager());
    EXPECT_EQ(time::timer::cut_running_or_closed(*inner, running, start - 9000, start - 8000, std::nullopt), 0);
}

TEST_F(TimeEntries, BillingStampsEachPairOnceAndListsByStart)
{
    std::int64_t const march = 1'772'323'200; // 2026-03-01 00:00 UTC
    std::int64_t const april = march + 31 * 86400;
    // Writes straight to the journal, past add_time_entry and its checks on the times. The guard
    // is taken for each call and released at its end, so the billing calls below can have it.
    auto add = [&](std::string ws, std::string cat, std::int64_t start) {
        auto inner = time::timer::guard(manager());
        return inner->journal.add_closed_segment(ws, cat, start, 600, std::nullopt, std::nullopt, std::nullopt, "user").value();
    };
    for (auto const* ws : { "W1", "W2" })
        for (auto const* cat : { "A", "B" })
            add(ws, cat, march + 3600);
    // An hour before the range begins, so neither the stamping nor the March list may include it.
    auto february = add("W1", "A", march - 3600);
    // Inside the range but in a category that is not billed: it is listed and stays unstamped.
    auto other = add("W1", "Z", march + 7200);
    auto stamped = time::timer::mark_segments_invoiced(manager(), { "A", "B" }, { "W1", "W2" }, march, april, "inv1");
    ASSERT_TRUE(stamped);
    // Two categories in two workspaces make four pairs with one entry each.
    EXPECT_EQ(*stamped, 4);
    // Entries that already carry an invoice are passed over, so inv2 gets none of them.
    EXPECT_EQ(time::timer::mark_segments_invoiced(manager(), { "A", "B" }, { "W1", "W2" }, march, april, "inv2").value(), 0);
    // An empty list of categories matches nothing; it does not stand for all of them.
    EXPECT_EQ(time::timer::mark_segments_invoiced(manager(), {}, { "W1" }, march, april, "inv2").value(), 0);
    EXPECT_EQ(column(february, "invoice_id"), "<null>");
    EXPECT_EQ(column(other, "invoice_id"), "<null>");
    auto listed = time::timer::read_segments(manager(), "W1", march, april);
    ASSERT_TRUE(listed);
    // Categories A, B and Z of W1. Entries are listed whether they are stamped or not.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_TRUE(std::ranges::none_of(*listed, [&](auto const& s) { return s.id == february; }));
    EXPECT_LE(listed->front().started_at_unix, listed->back().started_at_unix);

    // With no workspaces to keep, nothing is released, although strictly every entry would be
    // outside the empty list.
    EXPECT_EQ(time::timer::unmark_segments_invoiced_outside(manager(), "inv1", {}).value(), 0);
    // W1 is kept, so the two entries of W2 lose their stamp.
    EXPECT_EQ(time::timer::unmark_segments_invoiced_outside(manager(), "inv1", { "W1" }).value(), 2);
    // No invoice is named as existing, so the two stamps left in W1 count as orphaned and go. That
    // accounts for all four, and the next call finds none.
    EXPECT_EQ(time::timer::unmark_segments_orphaned(manager(), { "W1" }, {}).value(), 2);
    EXPECT_EQ(time::timer::unmark_segments_invoiced(manager(), "inv1").value(), 0);
}

TEST_F(TimeEntries, ATimeSheetReadShowsTheRunningEntryUpToNow)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    // No status() call follows, so no tick from the test writes the 75 s. The read itself has to
    // bring the running entry up to now.
    advance(75s);
    auto listed = time::timer::read_segments(manager(), "W", now() - 3600, now() + 1);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().duration_seconds, 75);
}

} // namespace
} // namespace tovelin::testing
