/*
 * Tests how edits reach a repeating entry: as a whole, for one occurrence, or from one occurrence
 * onward. A change to one occurrence is kept as an override row keyed by the series id and the
 * original time of the occurrence, while a split shortens the old rule with UNTIL and creates a
 * second series. The tests build series with create, change them through the commands, and then
 * check both the stored rows and what list shows. Imported series follow stricter rules: they can
 * be neither split nor moved to another workspace, and legacy override keys do not apply to them.
 */
#include "calendar/calendar_edits.h"
#include "calendar/calendar_series.h"
#include "calendar_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarEdits : public CalendarFixture {
    protected:
        // A daily series made here at 09:00 Berlin from 2027-01-04 (08:00Z).
        std::string daily(std::string const& rule = "FREQ=DAILY;COUNT=10")
        {
            return create({ { "type", "event" }, { "title", "Daily" }, { "workspaceId", "w1" }, { "startUnix", utc(2027, 1, 4, 8) },
                { "endUnix", utc(2027, 1, 4, 9) }, { "recurrenceRule", rule }, { "tz", "Europe/Berlin" } })["id"];
        }
        // Input for a one-hour daily event. Its rule has no COUNT, so a series split off with it
        // has no end of its own.
        Json input(std::string const& title, std::int64_t start)
        {
            return { { "type", "event" }, { "title", title }, { "workspaceId", "w1" }, { "startUnix", start }, { "endUnix", start + 3600 },
                { "recurrenceRule", "FREQ=DAILY" }, { "tz", "Europe/Berlin" } };
        }
        // Writes the provider columns directly, so an entry made through create counts as imported
        // from then on without any sync taking part.
        void make_imported(std::string const& id)
        {
            exec("UPDATE calendar_entries SET external_provider = 'google', external_id = 'g-" + id + "', external_origin = 'provider' WHERE id = '" + id + "'");
        }
    };

    TEST_F(CalendarEdits, SplittingCutsTheSeriesAndStartsANewOne)
    {
        auto id = daily();
        auto third = utc(2027, 1, 6, 8);
        // The overrides sit on the first, third and fourth day, one before the cut and two on or
        // after it, which shows the side of the split on which they are dropped.
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('o1', '{0}', {1}, 'cancelled'), "
                         "('o3', '{0}', {2}, 'cancelled'), ('o4', '{0}', {3}, 'cancelled')",
            id, utc(2027, 1, 4, 8), third, third + 86400));
        auto made = ok("update_entry", { { "id", id }, { "editScope", "this_and_future" }, { "occurrenceUnix", third }, { "input", input("Later", third) } });
        EXPECT_NE(made["id"], id);
        EXPECT_EQ(made["title"], "Later");
        // The old series ends one second before the split: 08:00:00Z becomes 07:59:59Z. UNTIL
        // takes the place of COUNT=10, as a rule may not carry both.
        EXPECT_EQ(text("SELECT recurrence_rule FROM calendar_entries WHERE id = '" + id + "'"), "FREQ=DAILY;UNTIL=20270106T075959Z");
        // Overrides from the split time onward are gone. Had they stayed or moved along, the
        // cancelled third and fourth days would hide the first days of the new series.
        EXPECT_EQ(rows("SELECT id FROM calendar_overrides ORDER BY id"), (std::vector<std::string> { "o1" }));
        auto listed = list("w1", utc(2027, 1, 4), utc(2027, 1, 8));
        std::vector<std::string> titles;
        for (auto const& e : listed)
            titles.push_back(e["title"]);
        // The first occurrence is cancelled, the second stays, the new series runs from the third.
        EXPECT_EQ(titles, (std::vector<std::string> { "Daily", "Later", "Later" }));
        // Splitting an imported series is refused and writes nothing.
        auto other = daily();
        make_imported(other);
        // The calls use the same arguments that would split a local series, so the provider
        // columns alone cause the refusal.
        auto refused = call("update_entry", { { "id", other }, { "editScope", "this_and_future" }, { "occurrenceUnix", third }, { "input", input("x", third) } });
        EXPECT_EQ(refused.text, calendar::SPLIT_CHANGE_MESSAGE);
        EXPECT_EQ(call("delete_entry", { { "id", other }, { "editScope", "this_and_future" }, { "occurrenceUnix", third } }).text, calendar::SPLIT_DELETE_MESSAGE);
        EXPECT_EQ(text("SELECT recurrence_rule FROM calendar_entries WHERE id = '" + other + "'"), "FREQ=DAILY;COUNT=10");
    }

    TEST_F(CalendarEdits, OneOccurrenceDeletedThenCompleted)
    {
        auto id = daily();
        auto second = utc(2027, 1, 5, 8);
        ok("update_entry", { { "id", id }, { "editScope", "this" }, { "occurrenceUnix", second }, { "input", input("Changed", second) } });
        ok("delete_entry", { { "id", id }, { "editScope", "this" }, { "occurrenceUnix", second } });
        // The deletion reuses the row of the earlier edit: there is still one override, now
        // cancelled, and its title is cleared.
        EXPECT_EQ(rows("SELECT action, title FROM calendar_overrides"), (std::vector<std::string> { "cancelled|<null>" }));
        ok("complete_entry", { { "id", id }, { "done", true }, { "occurrenceUnix", second } });
        // Completing a cancelled occurrence turns its row back to modified, so the listing below
        // shows it again. The completion time goes on the override and the series itself stays
        // open.
        EXPECT_EQ(rows("SELECT action, completed_at FROM calendar_overrides"), (std::vector<std::string> { fmt::format("modified|{}", START) }));
        EXPECT_EQ(text("SELECT completed_at IS NULL FROM calendar_entries WHERE id = '" + id + "'"), "1");
        auto listed = list("w1", second, second + 3600);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["completedAt"], START);
        ok("complete_entry", { { "id", id }, { "done", false }, { "occurrenceUnix", second } });
        // Reopening clears the time but keeps the row, so the occurrence does not fall back to
        // cancelled.
        EXPECT_EQ(rows("SELECT action, completed_at FROM calendar_overrides"), (std::vector<std::string> { "modified|<null>" }));
        // A scope other than the exact words, or no occurrence, acts on the whole entry.
        ok("delete_entry", { { "id", id }, { "editScope", "This" }, { "occurrenceUnix", second } });
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "0");
        // Deleting the whole entry takes its overrides along, so none is left pointing at a
        // missing series.
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_overrides"), "0");
    }

    TEST_F(CalendarEdits, LegacyKeysAreFoundAndReplacedForSeriesMadeHere)
    {
        // Weekly Monday 10:00 Berlin from 2027-01-04 (09:00Z); after 2027-03-28 the exact key is 08:00Z.
        auto id = create({ { "type", "event" }, { "title", "Weekly" }, { "workspaceId", "w1" }, { "startUnix", utc(2027, 1, 4, 9) },
            { "recurrenceRule", "FREQ=WEEKLY" }, { "tz", "Europe/Berlin" } })["id"].get<std::string>();
        // The legacy key repeats the UTC time of the series start, 09:00Z, while the exact key
        // follows the Berlin wall clock, 10:00 or 08:00Z in summer. They differ by one hour from
        // 28 March on.
        auto exact = utc(2027, 3, 29, 8), legacy = utc(2027, 3, 29, 9);
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, completed_at) VALUES ('old', '{}', {}, 'modified', 42)", id,
            legacy));
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        // The plain lookup matches the exact key alone; find_override below is the one that also
        // tries the legacy key.
        EXPECT_FALSE(calendar::override_at(guard->connection(), id, exact));
        EXPECT_EQ(calendar::legacy_key_in(guard->connection(), id, exact, "UTC"), legacy);
        // On 22 March Berlin is still on winter time, so both keys would be 09:00Z and there is no
        // separate legacy key to report.
        EXPECT_EQ(calendar::legacy_key_in(guard->connection(), id, utc(2027, 3, 22, 9), "UTC"), std::nullopt);
        auto found = calendar::find_override(guard->connection(), id, exact);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->completed_at, 42);
        // Assigning an error drops the guard and releases the database lock, which the command on
        // the next line needs for its own work.
        guard = std::unexpected(std::string());
        ok("update_entry", { { "id", id }, { "editScope", "this" }, { "occurrenceUnix", exact }, { "input", input("Renamed", exact) } });
        // The row has moved to the exact key and taken the new title, yet it keeps completed_at
        // 42. A second row under the new key would have lost that completion.
        EXPECT_EQ(rows("SELECT occurrence_unix, title, completed_at FROM calendar_overrides"),
            (std::vector<std::string> { fmt::format("{}|Renamed|42", exact) }));
        // Imported, the same series has no legacy keys.
        exec("DELETE FROM calendar_overrides");
        make_imported(id);
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('old', '{}', {}, 'cancelled')", id, legacy));
        auto listed = list("w1", exact, exact + 60);
        // The cancelled row under the legacy key is ignored for an imported series, so the
        // occurrence is still listed.
        EXPECT_EQ(listed.size(), 1u);
    }

    TEST_F(CalendarEdits, SetUntilRewritesTheRule)
    {
        struct Case {
            char const* rule;
            char const* expected;
        };
        // COUNT and any earlier UNTIL are removed, whatever their letter case, and the new UNTIL
        // is appended after a semicolon. The other parts stay as written, so a trailing semicolon
        // gives two in a row, and a rule that was just COUNT=3 leaves nothing before the
        // separator.
        for (auto const& c : { Case { "FREQ=WEEKLY;COUNT=5;BYDAY=MO", "FREQ=WEEKLY;BYDAY=MO;UNTIL=20270104T085959Z" },
                 Case { "FREQ=DAILY;until=20300101T000000Z", "FREQ=DAILY;UNTIL=20270104T085959Z" },
                 Case { "FREQ=DAILY;", "FREQ=DAILY;;UNTIL=20270104T085959Z" }, Case { "COUNT=3", ";UNTIL=20270104T085959Z" } }) {
            SCOPED_TRACE(c.rule);
            exec("DELETE FROM calendar_entries");
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, recurrence_rule) VALUES ('s', 'local', 'event', 't', '{}')", c.rule));
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            // The time passed in is the first one to exclude: 09:00:00Z is written as 085959Z. The
            // last argument, 77, ends up in updated_at.
            EXPECT_TRUE(calendar::set_until(guard->connection(), "s", utc(2027, 1, 4, 9), 77));
            EXPECT_EQ(*guard->connection().query_text("SELECT recurrence_rule || '|' || updated_at FROM calendar_entries"), fmt::format("{}|77", c.expected));
            EXPECT_FALSE(calendar::set_until(guard->connection(), "missing", 1, 77));
        }
    }

    TEST_F(CalendarEdits, WholeEntryEditsKeepTheRightColumns)
    {
        sign_in("A");
        auto id = create({ { "type", "task" }, { "title", "Task" }, { "workspaceId", "w1" }, { "attachments", "[1]" }, { "colour", "#fff" },
            { "plannedDate", "2027-01-20" } })["id"].get<std::string>();
        EXPECT_EQ(text("SELECT attendees FROM calendar_entries"), "[\"A\"]");
        // The input leaves out attachments, colour and priority, and they fare differently:
        // attachments are kept, colour is cleared and priority reads 1. Attendees follow the new
        // assignee, and the new rule brings in a time zone.
        auto edited = ok("update_entry", { { "id", id }, { "input", { { "type", "task" }, { "title", "Task" }, { "workspaceId", "w1" }, { "assigneeUserId", "B" },
                                                                       { "plannedDate", "2027-01-22" }, { "recurrenceRule", "FREQ=DAILY" } } } });
        EXPECT_EQ(edited["assigneeUserId"], "B");
        EXPECT_EQ(edited["attendees"], Json::array({ "B" }));
        EXPECT_EQ(edited["attachments"], "[1]");
        EXPECT_TRUE(edited["colour"].is_null());
        EXPECT_EQ(edited["priority"], 1);
        // The first planned day is remembered from creation and does not follow the move to the
        // 22nd.
        EXPECT_EQ(edited["firstPlannedDate"], "2027-01-20");
        EXPECT_EQ(edited["tz"], "Europe/Berlin");
        EXPECT_EQ(call("update_entry", { { "id", id }, { "input", { { "type", "task" }, { "title", "  " } } } }).text, "Title is required");
        make_imported(id);
        EXPECT_EQ(call("update_entry", { { "id", id }, { "input", { { "type", "task" }, { "title", "x" }, { "workspaceId", "w2" } } } }).text,
            calendar::STAYS_MESSAGE);
        EXPECT_EQ(text("SELECT workspace_id FROM calendar_entries"), "w1");
        EXPECT_EQ(call("update_entry", { { "id", "nope" }, { "input", { { "type", "task" }, { "title", "x" } } } }).text, "Query returned no rows");
    }

} // namespace
} // namespace tovelin::testing
