#include "extcal/extcal_ms_heal.h"

#include "extcal_ms_fixture.h"

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;

    // 2027-01-20T09:00Z = 1,800,000,000 (2027-01-15T08:00Z) + 5 days + 1 hour; the next day +86,400.
    constexpr std::int64_t O1_START = 1'800'435'600;
    constexpr std::int64_t O2_START = 1'800'522'000;

    // Counts log lines containing the text. Lines add up until the log is reset, so a loop that
    // expects exactly one has to reset it each round.
    std::size_t lines_with(std::string const& text)
    {
        auto lines = log_lines();
        return static_cast<std::size_t>(std::ranges::count_if(lines, [&](std::string const& line) { return line.find(text) != std::string::npos; }));
    }

    class ExtcalMsHeal : public MsLinkFixture {
    public:
        // The base SetUp links the workspace first. The series is seeded but not pulled, so a test
        // can plant its own row before the first pull sees it.
        void SetUp() override
        {
            MsLinkFixture::SetUp();
            put_events(json::array({ master("S", "Standup", 20), occurrence("o1", "S", 20), occurrence("o2", "S", 21) }));
            exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'Focus')");
        }
        // Plants a row under the master id S, lasting 1800 seconds like the seeded events. The
        // extra arguments are appended to the column and value lists, so each must begin with a
        // comma and both must name the same number of items.
        void row(std::string const& id, std::string const& origin, std::int64_t start, std::string const& extra_columns = "", std::string const& extra_values = "")
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, sync_state, external_provider, external_id, "
                 "external_origin, external_calendar_id"
                + extra_columns + ") VALUES ('" + id + "', 'local', '" + W + "', 'event', 'Standup', " + std::to_string(start) + ", "
                + std::to_string(start + 1800) + ", 'synced', 'ms', 'S', '" + origin + "', 'cal1'" + extra_values + ")");
        }
        // Shows a missing value as <null>, so it cannot be mistaken for empty text.
        std::string of_occurrence(std::string const& column, std::string const& external_id)
        {
            return text("SELECT COALESCE(" + column + ", '<null>') FROM calendar_entries WHERE external_id = '" + external_id + "'");
        }
    };

    TEST_F(ExtcalMsHeal, AStoredMasterRowGoesAndItsDataMovesOntoItsOccurrence)
    {
        struct Case {
            bool local_data;
            char const* line;
        };
        // The same row with and without local data: a bare import can simply go, while a priority
        // and a tag have to be carried over first.
        for (auto const& [local_data, line] : std::vector<Case> {
                 { false, "stored series master rows: 1 removed, 0 merged onto an occurrence, 0 kept" },
                 { true, "stored series master rows: 0 removed, 1 merged onto an occurrence, 0 kept" },
             }) {
            // Clears the lines of the previous round, as the count below expects exactly one.
            debug::testing::reset();
            exec("DELETE FROM calendar_entries");
            // Without the stored cursor the pull reads the series afresh instead of asking only
            // for changes since the last round.
            exec("DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor'");
            // Starts with o2, so its data goes there rather than to the earlier o1.
            row("stale", "provider", O2_START, local_data ? ", priority" : "", local_data ? ", 3" : "");
            if (local_data)
                exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('stale', 't1')");
            ASSERT_TRUE(pull());
            EXPECT_EQ(count("id = 'stale'"), 0) << line;
            EXPECT_EQ(lines_with(line), 1u) << line;
            if (local_data) {
                EXPECT_EQ(of_occurrence("priority", "o2"), "3");
                // The occurrence that received nothing keeps the ordinary priority of 1, so the 3
                // went to the one with the matching start and not to both.
                EXPECT_EQ(of_occurrence("priority", "o1"), "1");
                EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags et JOIN calendar_entries c ON c.id = et.entry_id WHERE c.external_id = 'o2'"), "1");
                // Together with the line above this shows that the tag was moved: one link on o2
                // and none left on the removed row.
                EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'stale'"), "0");
            }
        }
    }

    // A tag that cannot be copied onto the occurrence must not go with the row it sits on: the row
    // stays, and once the database takes the copy the next pull finishes the move.
    TEST_F(ExtcalMsHeal, ARowWhoseTagsCannotMoveStaysUntilTheyCan)
    {
        struct Case {
            char const* name;
            char const* origin;
            char const* extra_columns;
            char const* extra_values;
        };
        // Two routes lead to the same duty: clearing out a stored master, and handing a local
        // repeating entry to its series. Neither may delete its row while a tag is still stuck on
        // it.
        for (auto const& c : std::vector<Case> {
                 { "stored master", "provider", ", priority", ", 3" },
                 { "repeating entry made here", "local", ", recurrence_rule", ", 'FREQ=DAILY'" },
             }) {
            exec("DELETE FROM calendar_entries; DELETE FROM entry_tags; DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor'");
            row("master", c.origin, O1_START, c.extra_columns, c.extra_values);
            exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('master', 't1')");
            // Created after the row's own tag is in, because from here on every insert into
            // entry_tags is aborted.
            exec("CREATE TRIGGER refuse_tag_copies BEFORE INSERT ON entry_tags BEGIN SELECT RAISE(ABORT, 'disk full'); END");
            // The pull as a whole still succeeds; the failed copy holds back only this one row.
            ASSERT_TRUE(pull()) << c.name;
            EXPECT_EQ(count("id = 'master'"), 1) << c.name;
            EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'master' AND tag_id = 't1'"), "1") << c.name;

            // Lifts the obstacle and forgets the cursor, so the second pull meets the series again
            // and can finish the move.
            exec("DROP TRIGGER refuse_tag_copies; DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor'");
            ASSERT_TRUE(pull()) << c.name;
            EXPECT_EQ(count("id = 'master'"), 0) << c.name;
            EXPECT_EQ(
                text("SELECT COUNT(*) FROM entry_tags et JOIN calendar_entries c ON c.id = et.entry_id WHERE c.external_id = 'o1'"), "1")
                << c.name;
        }
    }

    TEST_F(ExtcalMsHeal, AStoredMasterWhoseSeriesWasNotReadStays)
    {
        row("stale", "provider", O2_START, ", priority", ", 3");
        // Only the list of the series' instances fails. The pull carries on, but without that list
        // there is no sure place for the row's priority, so the row has to stay.
        service.script_text("GET", "/v1.0/me/calendars/cal1/events/S/instances", 503, "busy");
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("id = 'stale'"), 1);
        EXPECT_EQ(lines_with(std::string("stored master S kept (its occurrences were not read)")), 1u);
    }

    // The local entry gives way to the series. Its notes, tag and local origin continue on o1, the
    // occurrence at the same start, and the date cancelled here must not come back.
    TEST_F(ExtcalMsHeal, ARepeatingEntryMadeHereHandsOverToItsOutlookSeries)
    {
        row("mine", "local", O1_START, ", recurrence_rule, notes", ", 'FREQ=DAILY', 'brief'");
        exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('mine', 't1')");
        // The second date was cancelled here.
        exec("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov1', 'mine', " + std::to_string(O2_START) + ", 'cancelled')");
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("id = 'mine'"), 0);
        EXPECT_EQ(of_occurrence("external_origin", "o1"), "local");
        EXPECT_EQ(of_occurrence("notes", "o1"), "brief");
        EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags et JOIN calendar_entries c ON c.id = et.entry_id WHERE c.external_id = 'o1'"), "1");
        // The cancelled date is not stored as an entry. It becomes a tombstone naming o2, so the
        // deletion concerns that one occurrence and not the series.
        EXPECT_EQ(count("external_id = 'o2'"), 0);
        EXPECT_EQ(text("SELECT provider || ',' || external_id || ',' || workspace_id || ',' || origin || ',' || calendar_id FROM extcal_tombstones"),
            "ms,o2," + std::string(W) + ",local,cal1");
        // The override has done its work once the cancellation is carried, and its master row is
        // gone.
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_overrides"), "0");
        EXPECT_EQ(lines_with("a repeating entry handed over to its Outlook series: 1 occurrence(s) in hand, 1 cancelled and 0 changed one(s) carried, 0 outside"), 1u);
    }

    // With both dates cancelled, no occurrence is left to take the 25 minutes of progress. The
    // hand-over is put off as a whole, not half done.
    TEST_F(ExtcalMsHeal, AHandOverThatWouldLeaveNoDateForTheProgressWaits)
    {
        row("mine", "local", O1_START, ", recurrence_rule, done_minutes", ", 'FREQ=DAILY', 25");
        // Covers both seeded occurrences; with one date free, the progress would have somewhere to
        // go.
        for (auto at : { O1_START, O2_START })
            exec("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov" + std::to_string(at) + "', 'mine', " + std::to_string(at)
                + ", 'cancelled')");
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT done_minutes FROM calendar_entries WHERE id = 'mine'"), "25");
        EXPECT_EQ(count("external_id IN ('o1', 'o2')"), 2) << "no date was cancelled yet";
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
        EXPECT_EQ(lines_with("every occurrence in hand is cancelled here and the entry has progress - kept as it is"), 1u);
    }

    // The row has no recurrence rule, so it is not a series to hand over, and its notes forbid
    // removing it. It stays and is marked instead.
    TEST_F(ExtcalMsHeal, AnEntryOfOursUnderASeriesIdWithNotesIsGuarded)
    {
        row("single", "local", O1_START, ", notes", ", 'keep me'");
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('ms', 'S', '" + std::string(W) + "', 'local', 'cal1')");
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("id = 'single'"), 1);
        // The marker sits in the guest list although it is no address. The raw string needs the
        // delimiter j because the text itself contains a parenthesis followed by a quote, which
        // would end a plain one.
        EXPECT_EQ(text("SELECT attendee_emails FROM calendar_entries WHERE id = 'single'"), R"j(["(series)"])j");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0") << "Outlook would refuse a delete of the master";
        EXPECT_EQ(lines_with("carries notes or is a task - kept, guarded"), 1u);
    }

    // Queued deletions under the master id go in either case. The row goes only if it is a bare
    // import; a colour set here is enough to keep it.
    TEST_F(ExtcalMsHeal, ARefusedMasterDropsItsQueuedWritesAndAPlainImport)
    {
        for (bool local_data : { false, true }) {
            exec("DELETE FROM calendar_entries");
            row("import", "provider", O1_START, local_data ? ", colour" : "", local_data ? ", '#fff'" : "");
            exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('ms', 'S', '" + std::string(W) + "', 'provider', 'cal1')");
            // Returns the number of entries deleted, so the kept row gives 0 although its
            // tombstone was cleared.
            auto deleted = extcal::settle_refused_master(db(), W, "ms", "S");
            release();
            EXPECT_EQ(deleted, local_data ? 0u : 1u);
            EXPECT_EQ(count("id = 'import'"), local_data ? 1 : 0);
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
        }
    }

} // namespace
} // namespace tovelin::testing
