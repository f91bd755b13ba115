/*
 * Tests creating and listing calendar entries, from input checks to the order and shape of the
 * returned records. Entries come from create_entry or, where a test needs values the command would
 * not write, from direct SQL. A listing selects one-off entries by time or planned day, expands
 * series inside the range, applies the override rows, and then sorts and filters the result. Times
 * are UTC seconds computed by utc, while expected wall clocks follow the zone of the series or
 * else the machine zone, Berlin. The debug log is read as well, because skipped rows, hidden
 * copies and failed listings are reported there.
 */
#include "calendar/calendar_entries.h"
#include "calendar_fixture.h"
#include "core/debug_log.h"

#include <algorithm>
#include <map>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarEntries : public CalendarFixture { };

    // Keeps the order of the listing, so callers can check sorting; tests that do not care about
    // order sort the result themselves.
    std::vector<std::string> titles(Json const& list)
    {
        std::vector<std::string> out;
        for (auto const& entry : list)
            out.push_back(entry["title"].get<std::string>());
        return out;
    }

    TEST_F(CalendarEntries, CreateAnswersTheWholeRecordAndAnnounces)
    {
        sign_in("A");
        auto mark = event_mark();
        auto first = create({ { "type", "task" }, { "title", "  Write " }, { "workspaceId", "w1" } });
        // The answer carries the full set of fields, with unset ones present as null, as masterId
        // shows below.
        EXPECT_EQ(first.size(), 44u);
        EXPECT_EQ(first["title"], "Write");
        EXPECT_EQ(first["sortOrder"], 0.0);
        // The JSON library treats 0 and 0.0 as equal, so the comparison above would also pass for
        // an integer. The type has to be checked separately.
        EXPECT_TRUE(first["sortOrder"].is_number_float());
        EXPECT_EQ(first["tagIds"], Json::array());
        EXPECT_EQ(first["assigneeUserId"], "A");
        EXPECT_EQ(first["attendees"], Json::array({ "A" }));
        EXPECT_EQ(first["createdBy"], "A");
        EXPECT_TRUE(first["masterId"].is_null());
        // An entry in a workspace is announced twice, once for everyone and once under the name of
        // its workspace.
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed", "calendar-changed-w1" }));
        EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = '" + first["id"].get<std::string>() + "'"), "dirty");
        auto second = create({ { "type", "task" }, { "title", "Next" }, { "workspaceId", "w1" }, { "tagIds", { "t1", "t1", "t2" } } });
        // The second entry in w1 takes the next sort order, 1. The personal entry further down
        // starts again at 0, so the numbering runs separately for each of the two.
        EXPECT_EQ(second["sortOrder"], 1.0);
        auto tags = second["tagIds"].get<std::vector<std::string>>();
        std::ranges::sort(tags);
        // The repeated "t1" is stored once.
        EXPECT_EQ(tags, (std::vector<std::string> { "t1", "t2" }));
        auto personal = create({ { "type", "event" }, { "title", "Mine" } });
        EXPECT_EQ(personal["sortOrder"], 0.0);
    }

    TEST_F(CalendarEntries, DefaultsWhenSignedOutAndForOtherAssignees)
    {
        auto alone = create({ { "type", "task" }, { "title", "x" } });
        // Signed out, the assignee is "local", but attendees and createdBy stay null because there
        // is no account to name.
        EXPECT_EQ(alone["assigneeUserId"], "local");
        EXPECT_TRUE(alone["attendees"].is_null());
        EXPECT_TRUE(alone["createdBy"].is_null());
        auto handed = create({ { "type", "task" }, { "title", "x" }, { "assigneeUserId", "B" } });
        // Attendees default to the assignee even when signed out, provided the assignee was given
        // explicitly.
        EXPECT_EQ(handed["attendees"], Json::array({ "B" }));
        auto empty = create({ { "type", "task" }, { "title", "x" }, { "attendees", Json::array() } });
        // An empty list is a choice of its own and is not replaced by the default, unlike a
        // missing field.
        EXPECT_EQ(empty["attendees"], Json::array());
        auto series = create({ { "type", "event" }, { "title", "x" }, { "startUnix", START }, { "recurrenceRule", "FREQ=DAILY" } });
        // A series needs a zone to keep its wall clock, so the machine zone is filled in when the
        // input gives none.
        EXPECT_EQ(series["tz"], "Europe/Berlin");
        auto blank = create({ { "type", "event" }, { "title", "x" }, { "recurrenceRule", "  " } });
        // A rule of nothing but spaces does not make the entry a series, so no zone is filled in.
        EXPECT_TRUE(blank["tz"].is_null());
        auto planned = create({ { "type", "task" }, { "title", "x" }, { "plannedDate", "2027-01-20" } });
        EXPECT_EQ(planned["firstPlannedDate"], "2027-01-20");
    }

    TEST_F(CalendarEntries, BadInputIsRefusedAndNothingIsSaved)
    {
        // The message is just a fragment that the error must contain, so the wording around it may
        // change without breaking the test.
        struct Case {
            Json args;
            std::string message;
        };
        // Missing and null are different here: allDay and tagIds may be left out, but an explicit
        // null is refused. A fractional startUnix is refused and not rounded. An array is read as
        // the fields in order, so two elements fall short of 26.
        std::vector<Case> cases = {
            { { { "input", { { "type", "task" }, { "title", "   " } } } }, "Title is required" },
            { { { "input", { { "type", "task" } } } }, "missing field `title`" },
            { { { "input", { { "type", "task" }, { "title", "x" }, { "allDay", nullptr } } } }, "allDay" },
            { { { "input", { { "type", "task" }, { "title", "x" }, { "startUnix", 12.5 } } } }, "startUnix" },
            { { { "input", { { "type", "task" }, { "title", "x" }, { "tagIds", nullptr } } } }, "tagIds" },
            { { { "input", Json::array({ nullptr, "task" }) } }, "struct EntryInput with 26 elements" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.args.dump());
            auto answer = call("create_entry", c.args);
            EXPECT_FALSE(answer.ok);
            EXPECT_NE(answer.text.find(c.message), std::string::npos) << answer.text;
        }
        // The request is sent as raw text because a Json object holds one value per key and would
        // lose the second title before the command saw it.
        auto twice = call_text("create_entry", R"({"input":{"type":"task","title":"a","title":"b"}})");
        EXPECT_FALSE(twice.ok);
        EXPECT_NE(twice.text.find("duplicate field `title`"), std::string::npos) << twice.text;
        // The shell is run until idle first, so that work still waiting there is done before the
        // rows are counted.
        shell.run_until_idle();
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "0");
        // An unknown key is ignored, while the duplicate and wrongly typed ones above are errors.
        EXPECT_TRUE(call("create_entry", { { "input", { { "type", "task" }, { "title", "x" }, { "unknownKey", 1 } } } }).ok);
        poison();
        EXPECT_EQ(call("create_entry", { { "input", { { "type", "task" }, { "title", "x" } } } }).text, "poisoned lock: another task failed inside");
    }

    TEST_F(CalendarEntries, RangeEdgesPlannedDaysAndEmptyRules)
    {
        // The range is one week, from Monday the 18th up to midnight on the 25th. The dates passed
        // to list are inclusive, so the last day is the 24th and not the 25th.
        auto from = utc(2027, 1, 18), to = utc(2027, 1, 25);
        create({ { "type", "event" }, { "title", "ends at start" }, { "startUnix", from - 3600 }, { "endUnix", from }, { "workspaceId", "w1" } });
        create({ { "type", "event" }, { "title", "starts at end" }, { "startUnix", to }, { "endUnix", to + 60 }, { "workspaceId", "w1" } });
        create({ { "type", "task" }, { "title", "planned" }, { "plannedDate", "2027-01-24" }, { "workspaceId", "w1" } });
        create({ { "type", "task" }, { "title", "due" }, { "dueUnix", from + 10 }, { "workspaceId", "w1" } });
        create({ { "type", "event" }, { "title", "empty rule" }, { "startUnix", from + 100 }, { "recurrenceRule", "" }, { "workspaceId", "w1" } });
        auto listed = list("w1", from, to, { { "startDate", "2027-01-18" }, { "endDate", "2027-01-24" } });
        // An entry ending exactly at the start of the range is in, and one starting exactly at its
        // end is out. The entry with an empty rule is not listed, though its start lies inside the
        // week. "planned" has no time and comes first, while "due" is placed by its due time.
        EXPECT_EQ(titles(listed), (std::vector<std::string> { "planned", "ends at start", "due" }));
        auto logged = debug::debug_dump();
        EXPECT_NE(logged.find("calendar list ws=w1 2027-01-18..2027-01-24 -> 3 rows"), std::string::npos);
        // The type filter leaves the order of the remaining entries as it was.
        auto filtered = list("w1", from, to, { { "startDate", "2027-01-18" }, { "endDate", "2027-01-24" }, { "types", { "task" } } });
        EXPECT_EQ(titles(filtered), (std::vector<std::string> { "planned", "due" }));
        EXPECT_EQ(list("w1", from, to, { { "startDate", "2027-01-18" }, { "endDate", "2027-01-24" }, { "categoryIds", { "c" } } }).size(), 0u);
    }

    TEST_F(CalendarEntries, ArchivedWorkspacesAndSubWorkspaces)
    {
        exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('s1', 'Sub', 'w1'), ('s2', 'Old sub', 'w1')");
        // One sub-workspace and one top-level workspace are archived, so the test covers both
        // kinds.
        exec("UPDATE workspaces SET archived_at = '2026-01-01' WHERE id IN ('s2', 'w2')");
        auto at = utc(2027, 1, 19, 9);
        for (auto const* workspace : { "w1", "s1", "s2", "w2" })
            create({ { "type", "event" }, { "title", workspace }, { "startUnix", at }, { "workspaceId", workspace } });
        create({ { "type", "event" }, { "title", "personal" }, { "startUnix", at } });
        // A series in the sub-workspace, to compare with the one-off entry "s1" in the same place.
        create({ { "type", "event" }, { "title", "sub series" }, { "startUnix", at }, { "workspaceId", "s1" }, { "recurrenceRule", "FREQ=DAILY" } });
        auto from = utc(2027, 1, 18), to = utc(2027, 1, 25);
        auto with_subs = titles(list("w1", from, to, { { "includeSubs", true } }));
        std::ranges::sort(with_subs);
        // The archived sub-workspace s2 is left out. The series in s1 is not part of this answer
        // either, although the combined listing below does expand it.
        EXPECT_EQ(with_subs, (std::vector<std::string> { "s1", "w1" }));
        auto combined = titles(list(std::nullopt, from, to));
        // Daily at 09:00Z from the 19th, the series falls on the 19th to the 24th, six times. The
        // occurrence on the 25th lies after the end of the range at midnight.
        EXPECT_EQ(std::ranges::count(combined, "sub series"), 6);
        EXPECT_EQ(std::ranges::count(combined, "w2"), 0);
        EXPECT_EQ(std::ranges::count(combined, "personal"), 1);
        // An archived workspace drops out of the combined listing but can still be listed when it
        // is asked for by id.
        EXPECT_EQ(titles(list("w2", from, to)), (std::vector<std::string> { "w2" }));
    }

    TEST_F(CalendarEntries, BerlinWeeklyMeetingKeepsItsWallClock)
    {
        // Monday 2027-01-04 10:00-11:00 Berlin (09:00Z); summer time starts 2027-03-28.
        auto meeting = create({ { "type", "event" }, { "title", "Standup" }, { "workspaceId", "w1" }, { "startUnix", utc(2027, 1, 4, 9) },
            { "endUnix", utc(2027, 1, 4, 10) }, { "recurrenceRule", "FREQ=WEEKLY;BYDAY=MO" }, { "tz", "Europe/Berlin" } });
        // The range holds three Mondays, 22 March, 29 March and 5 April, so the clock change falls
        // between the first and the second.
        auto listed = list("w1", utc(2027, 3, 20), utc(2027, 4, 6));
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0]["occurrenceUnix"], utc(2027, 3, 22, 9));
        // 10:00 in Berlin is 09:00Z in winter and 08:00Z in summer. Stepping by 7 * 86400 seconds
        // would give 09:00Z here as well and move the meeting to 11:00 local time.
        EXPECT_EQ(listed[1]["occurrenceUnix"], utc(2027, 3, 29, 8));
        EXPECT_EQ(listed[1]["startUnix"], utc(2027, 3, 29, 8));
        EXPECT_EQ(listed[1]["endUnix"], utc(2027, 3, 29, 9));
        // The planned day belongs to the occurrence and not to the start of the series in January.
        EXPECT_EQ(listed[1]["plannedDate"], "2027-03-29");
        EXPECT_EQ(listed[1]["id"], meeting["id"]);
        // An occurrence has no row of its own, so both id and masterId name the series.
        // occurrenceUnix is what tells two occurrences apart.
        EXPECT_EQ(listed[1]["masterId"], meeting["id"]);
        EXPECT_TRUE(listed[1]["completedAt"].is_null());
    }

    TEST_F(CalendarEntries, OverridesAcrossClockChangesInThreeZones)
    {
        struct Case {
            char const* zone;
            std::int64_t first;  // a winter (or southern summer) occurrence
            std::int64_t moved;  // the same wall clock after the change
            std::int64_t range_end;
        };
        // Daily at 09:00 local from before each zone's change to after it.
        std::vector<Case> cases = {
            { "Europe/Berlin", utc(2027, 3, 26, 8), utc(2027, 3, 29, 7), utc(2027, 3, 31) },
            { "America/New_York", utc(2027, 3, 12, 14), utc(2027, 3, 15, 13), utc(2027, 3, 17) },
            { "Australia/Lord_Howe", utc(2027, 4, 2, 22), utc(2027, 4, 5, 22, 30), utc(2027, 4, 7) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.zone);
            // Each zone starts from empty tables, so the listing below cannot pick up the series
            // of the zone before.
            exec("DELETE FROM calendar_entries; DELETE FROM calendar_overrides");
            auto series = create({ { "type", "event" }, { "title", "Daily" }, { "workspaceId", "w1" }, { "startUnix", c.first },
                { "endUnix", c.first + 1800 }, { "recurrenceRule", "FREQ=DAILY;COUNT=30" }, { "tz", c.zone } });
            auto id = series["id"].get<std::string>();
            ok("delete_entry", { { "id", id }, { "editScope", "this" }, { "occurrenceUnix", c.first + 86400 } });
            // The key is the original time of the occurrence after the change, while the input
            // moves its start one hour later. No endUnix is given.
            ok("update_entry", { { "id", id }, { "editScope", "this" }, { "occurrenceUnix", c.moved },
                                   { "input", { { "type", "event" }, { "title", "Moved" }, { "startUnix", c.moved + 3600 } } } });
            auto listed = list("w1", c.first, c.range_end);
            std::vector<std::int64_t> keys;
            for (auto const& entry : listed)
                keys.push_back(entry["occurrenceUnix"].get<std::int64_t>());
            EXPECT_EQ(std::ranges::count(keys, c.first + 86400), 0);
            // The search goes by occurrenceUnix because a moved occurrence keeps its original key
            // even though startUnix has changed.
            auto moved = std::ranges::find_if(listed, [&](Json const& entry) { return entry["occurrenceUnix"] == c.moved; });
            ASSERT_NE(moved, listed.end());
            EXPECT_EQ((*moved)["title"], "Moved");
            EXPECT_EQ((*moved)["startUnix"], c.moved + 3600);
            // With no end in the edit, the occurrence keeps the one the series gives it: its key
            // plus the thirty minutes of the original event.
            EXPECT_EQ((*moved)["endUnix"], c.moved + 1800);
        }
    }

    TEST_F(CalendarEntries, SeriesBoundsAndRulesThatYieldNothing)
    {
        auto week = utc(2027, 1, 18);
        // 1999 days before the first shown day: exactly one occurrence in the week; 2000: none.
        create({ { "type", "event" }, { "title", "1999" }, { "workspaceId", "w1" }, { "startUnix", week + 8 * 3600 - 1999 * 86400 },
            { "recurrenceRule", "FREQ=DAILY" }, { "tz", "UTC" } });
        create({ { "type", "event" }, { "title", "2000" }, { "workspaceId", "w1" }, { "startUnix", week + 8 * 3600 - 2000 * 86400 },
            { "recurrenceRule", "FREQ=DAILY" }, { "tz", "UTC" } });
        // In order: an unknown frequency, a very large count, an end long before the start, and 30
        // February, a date that does not exist. The last one has nothing to find at any second, so
        // the search for it must still come to an end.
        for (auto const* rule : { "FREQ=BOGUS", "FREQ=DAILY;COUNT=1000000", "FREQ=DAILY;UNTIL=20000101T000000Z", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30" })
            create({ { "type", "event" }, { "title", rule }, { "workspaceId", "w1" }, { "startUnix", week + 3600 }, { "recurrenceRule", rule } });
        create({ { "type", "event" }, { "title", "unknown zone" }, { "workspaceId", "w1" }, { "startUnix", utc(2027, 1, 19, 8) },
            { "recurrenceRule", "FREQ=DAILY;COUNT=1" }, { "tz", "Mars/Olympus" } });
        auto listed = titles(list("w1", week, week + 7 * 86400));
        // This fits a limit of 2000 occurrences counted from the start of the series. Starting
        // 1999 days earlier, the 2000th occurrence falls on the first shown day and the next day
        // has none. Starting 2000 days earlier, the 2000th falls one day before the week.
        EXPECT_EQ(std::ranges::count(listed, "1999"), 1);
        EXPECT_EQ(std::ranges::count(listed, "2000"), 0);
        EXPECT_EQ(std::ranges::count(listed, "FREQ=BOGUS"), 0);
        // The large COUNT does not get in the way: the series starts inside the week and gives one
        // occurrence on each of its seven days.
        EXPECT_EQ(std::ranges::count(listed, "FREQ=DAILY;COUNT=1000000"), 7);
        EXPECT_EQ(std::ranges::count(listed, "FREQ=DAILY;UNTIL=20000101T000000Z"), 0);
        EXPECT_EQ(std::ranges::count(listed, "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"), 0);
        // An unknown zone falls back to the machine zone (Berlin): still listed once.
        EXPECT_EQ(std::ranges::count(listed, "unknown zone"), 1);
    }

    TEST_F(CalendarEntries, HidesCopiesOtherCalendarToolsMade)
    {
        auto at = utc(2027, 1, 19, 9);
        // All five share the same start and end. "b" and "c" differ from "a" by one and two
        // bracketed endings, "d" also has a guest, and "e" has no provider.
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, external_provider, external_id, "
                         "attendee_emails) VALUES ('a','local','w1','event','Standup',{0},{1},'google','x1',NULL),"
                         "('b','local','w1','event','Standup (Work)',{0},{1},'google','x2',NULL),"
                         "('c','local','w1','event','Standup (Work) (Copy)',{0},{1},'google','x3',NULL),"
                         "('d','local','w1','event','Standup (Guests)',{0},{1},'google','x4','[\"g@x\"]'),"
                         "('e','local','w1','event','Standup (Local)',{0},{1},NULL,NULL,NULL)",
            at, at + 900));
        auto from = utc(2027, 1, 18), to = utc(2027, 1, 25);
        // Copies are hidden just when the setting of the workspace asks for it; until then all
        // five are listed.
        EXPECT_EQ(list("w1", from, to).size(), 5u);
        exec("INSERT INTO app_settings (key, value) VALUES ('extcal.w1.hide_mirrors', '1')");
        auto shown = titles(list("w1", from, to));
        std::ranges::sort(shown);
        // "b" and "c" go as copies of "Standup". The guest list saves "d", since hiding it would
        // hide who is invited, and "e" stays because it was not imported.
        EXPECT_EQ(shown, (std::vector<std::string> { "Standup", "Standup (Guests)", "Standup (Local)" }));
        EXPECT_NE(debug::debug_dump().find("CAL-HIDE-MIRRORS: 2 copied event(s) left out of the list"), std::string::npos);
    }

    TEST_F(CalendarEntries, UnreadableRowsAreSkippedAndTimesReadLeniently)
    {
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, all_day) VALUES "
             "('half', 'local', 'w1', 'event', 'half', 1800000000.5, 0), ('spaces', 'local', 'w1', 'event', 'spaces', ' 1800000100 ', 0), "
             "('date', 'local', 'w1', 'event', 'date', '2027-01-15 08:05:00', 0), ('rfc', 'local', 'w1', 'event', 'rfc', '2027-01-15T09:10:00+01:00', 0), "
             "('word', 'local', 'w1', 'event', 'word', 'soon', 0), ('bad', 'local', 'w1', 'event', 'bad', 1800000000, 1.5)");
        // Text times never compare below a number in SQL: a planned day lists them.
        exec("UPDATE calendar_entries SET planned_date = '2027-01-15'");
        auto listed = list("w1", START - 10, START + 1000, { { "startDate", "2027-01-15" }, { "endDate", "2027-01-15" } });
        std::map<std::string, Json> by_id;
        for (auto const& entry : listed)
            by_id[entry["id"].get<std::string>()] = entry;
        // Times are read as follows: 1800000000.5 rounds up to the next second, and spaces around
        // a number are dropped. A date without a zone is taken as UTC, so 08:05 is 300 seconds
        // after START. 09:10+01:00 is 08:10Z, or 600 seconds after it.
        EXPECT_EQ(by_id["half"]["startUnix"], 1800000001);
        EXPECT_EQ(by_id["spaces"]["startUnix"], 1800000100);
        EXPECT_EQ(by_id["date"]["startUnix"], 1800000300);
        EXPECT_EQ(by_id["rfc"]["startUnix"], 1800000600);
        // A start that cannot be read becomes null and the entry stays listed, whereas the
        // fractional all_day value makes the whole row unreadable.
        EXPECT_TRUE(by_id["word"]["startUnix"].is_null());
        EXPECT_FALSE(by_id.contains("bad"));
        // The skipped row leaves a line in the debug log, so an entry that is absent from the list
        // can still be traced.
        EXPECT_NE(debug::debug_dump().find("calendar row skipped: Invalid column type"), std::string::npos);
    }

    TEST_F(CalendarEntries, SortsByTimeThenWholeSortOrderKeepingTies)
    {
        auto from = utc(2027, 1, 18);
        // The rows go in out of order, "late" before "mid" and "b" before "a", so the expected
        // order cannot come from insertion.
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, planned_date, sort_order) VALUES "
                         "('late', 'local', 'w1', 'event', 'late', {0}, NULL, 7.9), ('early', 'local', 'w1', 'event', 'early', {0}, NULL, 5), "
                         "('mid', 'local', 'w1', 'event', 'mid', {0}, NULL, 7.2), "
                         "('b', 'local', 'w1', 'task', 'b', NULL, '2027-01-19', 0.9), ('a', 'local', 'w1', 'task', 'a', NULL, '2027-01-19', 0.2), "
                         "('first', 'local', 'w1', 'event', 'first', {1}, NULL, 9)",
            from + 100, from + 50));
        // Equal whole sort orders (7.9 and 7.2) keep the exact order; the new series takes the next
        // sort order (10): it follows them all at the same time.
        create({ { "type", "event" }, { "title", "series" }, { "workspaceId", "w1" }, { "startUnix", from + 100 }, { "recurrenceRule", "FREQ=DAILY;COUNT=1" } });
        auto listed = list("w1", from, from + 86400, { { "startDate", "2027-01-18" }, { "endDate", "2027-01-19" } });
        // "a" and "b" have no time and lead the list. "first" follows because its time is earlier,
        // in spite of its sort order of 9. The rest share one time and are ordered by 5, 7.2, 7.9
        // and 10.
        EXPECT_EQ(titles(listed), (std::vector<std::string> { "a", "b", "first", "early", "mid", "late", "series" }));
    }

    TEST_F(CalendarEntries, ListedRecordsCarryTheirOwnTagsAndOverrides)
    {
        auto from = utc(2027, 1, 18);
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, sort_order) VALUES "
                         "('x', 'local', 'w1', 'event', 'x', {0}, 0), ('y', 'local', 'w1', 'event', 'y', {0}, 1), "
                         "('z', 'local', 'w1', 'event', 'z', {0}, 2), ('other', 'local', 'w2', 'event', 'other', {0}, 0)",
            from + 12 * 3600));
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, recurrence_rule, "
                         "sort_order) VALUES ('s', 'local', 'w1', 'event', 'daily', {0}, {1}, 'UTC', 'FREQ=DAILY;COUNT=3', 5)",
            from + 9 * 3600, from + 10 * 3600));
        // The tags of "x" go in unsorted, and "y" gets one text tag and one blob, as x'00' is a
        // blob literal in SQLite. The tag of "other" belongs to another workspace and must not
        // turn up on the wrong record.
        exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('x', 'tz'), ('x', 'ta'), ('x', 'tm'), ('y', 'ok'), ('y', x'00'), "
             "('s', 'k2'), ('s', 'k1'), ('other', 'no')");
        // The second day's occurrence is moved after the one-off entries of that day, with two rows
        // under its key (the later one counts); the third day's is cancelled.
        auto second = from + 86400 + 9 * 3600;
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, start_unix) VALUES "
                         "('o1', 's', {0}, 'modified', 'earlier row', {1}), ('o2', 's', {0}, 'modified', 'moved', {1}), "
                         "('o3', 's', {2}, 'cancelled', NULL, NULL)",
            second, second + 6 * 3600, second + 86400));
        // "y" and "z" move to the second day, 43200 + 86400 = 129600 seconds after the start,
        // which puts them before the moved occurrence at 86400 + 32400 + 21600 = 140400.
        exec("UPDATE calendar_entries SET start_unix = start_unix + 86400 WHERE id IN ('y', 'z')");

        auto listed = list("w1", from, from + 7 * 86400);
        std::vector<std::string> order;
        std::map<std::string, Json> tags;
        for (auto const& entry : listed) {
            // Title and offset are joined, so one comparison checks order, override and time
            // together.
            order.push_back(entry["title"].get<std::string>() + "@" + std::to_string(entry["startUnix"].get<std::int64_t>() - from));
            tags[entry["title"].get<std::string>()] = entry["tagIds"];
        }
        // "daily" appears once: its second day is listed as "moved" and its third is cancelled.
        // The title "earlier row" does not appear, although it has the same key.
        EXPECT_EQ(order, (std::vector<std::string> { "daily@32400", "x@43200", "y@129600", "z@129600", "moved@140400" }));
        EXPECT_EQ(tags["x"], Json({ "ta", "tm", "tz" }));
        EXPECT_EQ(tags["y"], Json::array()); // a tag that is not text spoils the list, as fetching the entry does
        EXPECT_EQ(tags["z"], Json::array());
        EXPECT_EQ(tags["daily"], Json({ "k1", "k2" }));
        // Override rows have no tags of their own here, so the moved occurrence shows those of its
        // series.
        EXPECT_EQ(tags["moved"], Json({ "k1", "k2" }));
        // The dates lie far outside the data, so entries can match by time alone. Of those on the
        // first day just "x" has the tag "tm".
        EXPECT_EQ(ok("list_entries", { { "workspaceId", "w1" }, { "startUnix", from }, { "endUnix", from + 86400 }, { "startDate", "2000-01-01" },
                                         { "endDate", "2000-01-01" }, { "tagIds", { "tm" } } })
                      .size(),
            1u);
    }

    // The grid's answer is each full record cut to the keys a grid draws, for a one-off entry with
    // notes and guests, a moved and retitled occurrence and a plain one; any other field list is
    // refused by name.
    TEST_F(CalendarEntries, GridFieldsAreTheFullRecordsCutToWhatTheGridDraws)
    {
        auto from = utc(2027, 1, 18);
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, start_unix, end_unix, attendee_emails, "
                         "sort_order) VALUES ('x', 'local', 'w1', 'event', 'Review', 'long notes', {0}, {1}, '[\"a@x.test\",\"b@x.test\"]', 0), "
                         "('t', 'local', 'w1', 'task', 'File it', NULL, NULL, NULL, NULL, 1)",
            from + 12 * 3600, from + 13 * 3600));
        // The task has no time at all and is found by its planned day, so the comparison also
        // covers null times in the grid records.
        exec("UPDATE calendar_entries SET planned_date = '2027-01-19', due_unix = NULL WHERE id = 't'");
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, recurrence_rule, "
                         "sort_order) VALUES ('s', 'local', 'w1', 'event', 'daily', {0}, {1}, 'UTC', 'FREQ=DAILY;COUNT=3', 5)",
            from + 9 * 3600, from + 10 * 3600));
        auto second = from + 86400 + 9 * 3600;
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, start_unix) VALUES "
                         "('o1', 's', {0}, 'modified', 'moved', {1})",
            second, second + 6 * 3600));
        nlohmann::json range = { { "startDate", "2027-01-18" }, { "endDate", "2027-01-20" } };
        auto full = list("w1", from, from + 3 * 86400, range);
        auto grid_args = range;
        grid_args["fields"] = "grid";
        auto grid = list("w1", from, from + 3 * 86400, grid_args);
        // "all" must give the same answer as leaving the field out.
        range["fields"] = "all";
        EXPECT_EQ(list("w1", from, from + 3 * 86400, range), full);

        std::vector<std::string> const keys { "id", "type", "title", "startUnix", "endUnix", "allDay", "plannedDate", "dueUnix", "occurrenceUnix" };
        ASSERT_EQ(grid.size(), full.size());
        // The order is checked first, because the loop below compares the two listings by position
        // and grid[3] relies on "moved" being the fourth record.
        ASSERT_EQ(titles(full), (std::vector<std::string> { "File it", "daily", "Review", "moved", "daily" }));
        for (std::size_t at = 0; at < full.size(); ++at) {
            nlohmann::json cut = nlohmann::json::object();
            for (auto const& key : keys)
                cut[key] = full[at].at(key);
            // Whole objects are compared, so an extra key in the grid record, such as the notes,
            // fails the test just as a missing one does.
            EXPECT_EQ(grid[at], cut) << at;
        }
        // The grid shows the new start but keeps the original key, which an edit of this
        // occurrence has to send back.
        EXPECT_EQ(grid[3]["startUnix"], second + 6 * 3600);
        EXPECT_EQ(grid[3]["occurrenceUnix"], second);

        for (auto const& wrong : { nlohmann::json("week"), nlohmann::json(""), nlohmann::json(1), nlohmann::json({ "id" }) }) {
            // Workspace and range are filled in by hand because call sends the arguments as they
            // are. With the rest of the request complete, the error can only be about the field
            // list.
            auto args = grid_args;
            args["fields"] = wrong;
            args["workspaceId"] = "w1";
            args["startUnix"] = from;
            args["endUnix"] = from + 86400;
            auto answer = call("list_entries", args);
            EXPECT_FALSE(answer.ok) << wrong.dump();
            EXPECT_NE(answer.text.find("`fields`"), std::string::npos) << answer.text;
        }
    }

    TEST_F(CalendarEntries, PoisonedLockFailsTheListing)
    {
        poison();
        // No workspace is given, which is why the log line below says ws=global.
        auto answer = call("list_entries", { { "startUnix", 0 }, { "endUnix", 10 }, { "startDate", "2027-01-01" }, { "endDate", "2027-01-31" } });
        EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
        // The failure goes to the debug log with workspace and dates as well as back to the
        // caller, so it can be matched to the request that caused it.
        EXPECT_NE(debug::debug_dump().find("calendar list FAILED ws=global 2027-01-01..2027-01-31: poisoned lock"), std::string::npos);
    }

} // namespace
} // namespace tovelin::testing
