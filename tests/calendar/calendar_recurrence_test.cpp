/*
 * Checks recurrence expansion and time zone conversion against answers worked out independently.
 * Each table row carries a rule twice, as RRULE text and as plain fields: the text goes through
 * walk_rule, the fields through a day-by-day scan built on the date library, and the two lists of
 * instants must be equal. Further tests pin single instants around clock changes, texts that must
 * be refused, and walks that must end. The last two cover offsets, wall times and the machine
 * zone, whose override is shared by the whole process.
 */
#include "calendar/calendar_recurrence.h"
#include "calendar/calendar_zone.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovelin::calendar {
namespace {

    using namespace date;

    enum class Freq { Daily, Weekly, Monthly, Yearly };

    // One rule, and the same rule spelled out for the expansion written here.
    struct RuleCase {
        char const* name;
        char const* zone;
        int year, month, day, hour, minute;
        // Nothing here parses this text. The fields below must say the same thing by hand, or the
        // two expansions disagree for a reason that lies in the table.
        char const* rule;
        Freq freq;
        // Used as a divisor, so it must not be 0.
        int interval { 1 };
        std::set<unsigned> weekdays {}; // 0 = Sunday, for BYDAY without an ordinal
        int ordinal { 0 };              // with `ordinal_weekday`: BYDAY=2TU, -1SU, ...
        // Same coding as `weekdays`, 0 = Sunday, and read only when `ordinal` is not 0.
        unsigned ordinal_weekday { 0 };
        // 0 in this field or in `by_month` means the rule has no such part, and the start's own
        // day or month is used.
        int month_day { 0 };
        int by_month { 0 };
        int count { 0 };
        // Unix seconds in UTC, even where the rule text gives UNTIL as a local time.
        std::optional<std::int64_t> until {};
    };

    // Local wall time to instant, the RFC 5545 way: a skipped time is read with the offset before
    // the change, a repeated one as its first instant.
    std::int64_t instant_of(char const* zone_name, local_seconds local)
    {
        auto const* zone = locate_zone(zone_name);
        // For a skipped or repeated time `first` holds the offset in force before the change,
        // which serves both cases. Berlin 02:30 on 2025-03-30 gets +01:00 and becomes 01:30Z.
        auto info = zone->get_info(local);
        return (local - info.first.offset).time_since_epoch().count();
    }

    // Judges the calendar day alone, without clock time, COUNT or UNTIL, which `expected` applies.
    // It relies on the caller never passing a day before the start.
    bool day_matches(RuleCase const& rule, year_month_day start, year_month_day day)
    {
        auto start_days = sys_days(start);
        auto this_days = sys_days(day);
        auto weekday_of = weekday(this_days).c_encoding();
        switch (rule.freq) {
        case Freq::Daily: return (this_days - start_days).count() % rule.interval == 0;
        case Freq::Weekly: {
            // Intervals count whole weeks from Monday, so a Sunday goes back six days: (0 + 6) % 7
            // = 6. From Tuesday 2025-10-07 with interval 2, Thursday 10-16 lies one week on and is
            // left out, while Tuesday 10-21 lies two weeks on and is kept.
            auto monday_of = [](sys_days d) { return d - days((weekday(d).c_encoding() + 6) % 7); };
            auto weeks = (monday_of(this_days) - monday_of(start_days)).count() / 7;
            auto wanted = rule.weekdays.empty() ? std::set<unsigned> { weekday(start_days).c_encoding() } : rule.weekdays;
            return weeks % rule.interval == 0 && wanted.contains(weekday_of);
        }
        case Freq::Monthly: {
            auto months = (int(day.year()) - int(start.year())) * 12 + (int(unsigned(day.month())) - int(unsigned(start.month())));
            if (months % rule.interval != 0)
                return false;
            if (rule.ordinal != 0) {
                if (weekday_of != rule.ordinal_weekday)
                    return false;
                // Days 1-7 hold the first of each weekday, 8-14 the second, and so on: the 14th
                // gives 13 / 7 + 1 = 2.
                if (rule.ordinal > 0)
                    return (unsigned(day.day()) - 1) / 7 + 1 == unsigned(rule.ordinal);
                auto last = unsigned(year_month_day_last(day.year(), month_day_last(day.month())).day());
                // The same count from the month's end. In January 2025 Sunday the 26th gives (31 -
                // 26) / 7 + 1 = 1, so it is -1SU; the 19th gives 2.
                return (last - unsigned(day.day())) / 7 + 1 == unsigned(-rule.ordinal);
            }
            // A month too short for the wanted day has no match and is passed over, not moved to
            // its last day.
            return unsigned(day.day()) == unsigned(rule.month_day ? rule.month_day : int(unsigned(start.day())));
        }
        case Freq::Yearly: {
            if ((int(day.year()) - int(start.year())) % rule.interval != 0)
                return false;
            auto wanted_month = rule.by_month ? unsigned(rule.by_month) : unsigned(start.month());
            auto wanted_day = rule.month_day ? unsigned(rule.month_day) : unsigned(start.day());
            return unsigned(day.month()) == wanted_month && unsigned(day.day()) == wanted_day;
        }
        }
        return false;
    }

    std::vector<std::int64_t> expected(RuleCase const& rule, std::size_t limit)
    {
        year_month_day start { year(rule.year), month(unsigned(rule.month)), day(unsigned(rule.day)) };
        std::chrono::seconds clock = std::chrono::hours(rule.hour) + std::chrono::minutes(rule.minute);
        std::vector<std::int64_t> out;
        // Besides the limit, the scan stops after 2196 days, about six years, so a rule that
        // matches nothing still ends. A new row must finish within that span.
        for (auto d = sys_days(start); out.size() < limit && d < sys_days(start) + days(366 * 6); d += days(1)) {
            year_month_day ymd(d);
            if (!day_matches(rule, start, ymd))
                continue;
            // The clock time is added to the local day before conversion, so each day gets its own
            // offset and the wall time holds across a change. Adding 24 hours to the previous
            // instant would drift.
            auto t = instant_of(rule.zone, local_seconds(local_days(ymd)) + clock);
            // UNTIL is inclusive: an occurrence exactly on it is kept. Instants rise from day to
            // day, so the first one past it ends the scan.
            if (rule.until && t > *rule.until)
                break;
            out.push_back(t);
            if (rule.count && int(out.size()) == rule.count)
                break;
        }
        return out;
    }

    std::vector<std::int64_t> expanded(RuleCase const& rule, std::size_t limit, bool* accepted = nullptr)
    {
        auto text = fmt::format("DTSTART;TZID={}:{:04}{:02}{:02}T{:02}{:02}00\nRRULE:{}", rule.zone, rule.year, rule.month, rule.day, rule.hour,
            rule.minute, rule.rule);
        std::vector<std::int64_t> out;
        // The callback's result says whether to go on. It stores first and compares afterwards, so
        // the walk stops with exactly `limit` instants when the rule has that many.
        auto ok = walk_rule(text, 4'000'000'000, [&](std::int64_t t) {
            out.push_back(t);
            return out.size() < limit;
        });
        if (accepted)
            *accepted = ok;
        return out;
    }

    std::int64_t utc(int y, unsigned m, unsigned d, int h, int min)
    {
        sys_seconds at = sys_days(year_month_day { year(y), month(m), day(d) }) + std::chrono::hours(h) + std::chrono::minutes(min);
        return at.time_since_epoch().count();
    }

    // Rules across the clock changes of three zones: Berlin (1 h, 02:00 -> 03:00 in March),
    // New York (1 h, 02:00 local), Lord Howe (30 min, 02:00 -> 02:30 in October).
    std::vector<RuleCase> const& cases()
    {
        // Tests below pick rows 0, 5 and 8 by position, so new rows belong at the end. In
        // LordHoweDailyUntilLocal the UNTIL has no Z and is local time: 02:45 on 8 October at
        // +11:00 is 15:45Z on the 7th, the instant of the last occurrence.
        static std::vector<RuleCase> const all = {
            { "BerlinDailyThroughTheSpringGap", "Europe/Berlin", 2025, 3, 27, 2, 30, "FREQ=DAILY;COUNT=10", Freq::Daily, 1, {}, 0, 0, 0, 0, 10 },
            { "BerlinWeeklyTwoDaysUntil", "Europe/Berlin", 2025, 3, 3, 10, 0, "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20250415T000000Z", Freq::Weekly, 1,
                { 1, 3 }, 0, 0, 0, 0, 0, utc(2025, 4, 15, 0, 0) },
            { "BerlinEveryOtherWeekTuThu", "Europe/Berlin", 2025, 10, 7, 18, 0, "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=10", Freq::Weekly, 2,
                { 2, 4 }, 0, 0, 0, 0, 10 },
            { "BerlinLastSundayMonthly", "Europe/Berlin", 2025, 1, 26, 3, 0, "FREQ=MONTHLY;BYDAY=-1SU;COUNT=12", Freq::Monthly, 1, {}, -1, 0, 0, 0,
                12 },
            { "NewYorkMonthlyOnThe15th", "America/New_York", 2025, 1, 15, 9, 0, "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=12", Freq::Monthly, 1, {}, 0, 0,
                15, 0, 12 },
            { "NewYorkEveryOtherDayThroughTheFallOverlap", "America/New_York", 2025, 10, 29, 1, 30, "FREQ=DAILY;INTERVAL=2;COUNT=8", Freq::Daily,
                2, {}, 0, 0, 0, 0, 8 },
            { "NewYorkYearlyInTheSpringGap", "America/New_York", 2025, 3, 9, 2, 30, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=9;UNTIL=20290101T000000Z",
                Freq::Yearly, 1, {}, 0, 0, 9, 3, 0, utc(2029, 1, 1, 0, 0) },
            { "NewYorkSecondTuesday", "America/New_York", 2025, 1, 14, 7, 0, "FREQ=MONTHLY;BYDAY=2TU;COUNT=14", Freq::Monthly, 1, {}, 2, 2, 0, 0,
                14 },
            { "LordHoweSundaysIntoTheHalfHourGap", "Australia/Lord_Howe", 2025, 9, 21, 2, 15, "FREQ=WEEKLY;BYDAY=SU;COUNT=6", Freq::Weekly, 1, { 0 },
                0, 0, 0, 0, 6 },
            { "LordHoweYearlyInTheOverlap", "Australia/Lord_Howe", 2024, 4, 7, 1, 45, "FREQ=YEARLY;COUNT=3", Freq::Yearly, 1, {}, 0, 0, 0, 0, 3 },
            { "LordHoweDailyUntilLocal", "Australia/Lord_Howe", 2025, 10, 1, 2, 45, "FREQ=DAILY;UNTIL=20251008T024500", Freq::Daily, 1, {}, 0, 0, 0,
                0, 0, utc(2025, 10, 7, 15, 45) },
            { "BerlinUntilBeforeStart", "Europe/Berlin", 2025, 3, 1, 9, 0, "FREQ=DAILY;UNTIL=20250101T000000Z", Freq::Daily, 1, {}, 0, 0, 0, 0, 0,
                utc(2025, 1, 1, 0, 0) },
        };
        return all;
    }

    TEST(CalendarRecurrence, RulesMatchAnExpansionWrittenHere)
    {
        for (auto const& rule : cases()) {
            SCOPED_TRACE(rule.name);
            bool accepted = false;
            // No row yields as many as 60 occurrences, so each list ends by the rule's own COUNT
            // or UNTIL and a surplus occurrence shows up as a difference.
            auto got = expanded(rule, 60, &accepted);
            EXPECT_TRUE(accepted);
            EXPECT_EQ(got, expected(rule, 60));
        }
    }

    TEST(CalendarRecurrence, ClockChangesFollowTheWallClock)
    {
        // Daily 02:30 in Berlin: on 2025-03-30 02:30 does not exist and is read at +01:00, i.e. 01:30Z.
        auto berlin = expanded(cases()[0], 10);
        // The indexing below would run past the end of a shorter list, so the test must stop here.
        ASSERT_EQ(berlin.size(), 10u);
        EXPECT_EQ(berlin[2], utc(2025, 3, 29, 1, 30));
        EXPECT_EQ(berlin[3], utc(2025, 3, 30, 1, 30));
        // Back at 02:30 wall time, now at +02:00: only 23 hours after the instant before.
        EXPECT_EQ(berlin[4], utc(2025, 3, 31, 0, 30));
        // New York 01:30 on 2025-11-02 happens twice; the first (EDT) is taken.
        auto new_york = expanded(cases()[5], 8);
        // 01:30 EDT is 05:30Z; the second 01:30, in EST, would be 06:30Z.
        EXPECT_NE(std::ranges::find(new_york, utc(2025, 11, 2, 5, 30)), new_york.end());
        // Lord Howe 02:15 on 2025-10-05 falls in the 30-minute gap: read at +10:30.
        auto lord_howe = expanded(cases()[8], 6);
        EXPECT_NE(std::ranges::find(lord_howe, utc(2025, 10, 4, 15, 45)), lord_howe.end());
        // A week later 02:15 exists again and is read at +11:00, half an hour earlier in UTC.
        EXPECT_NE(std::ranges::find(lord_howe, utc(2025, 10, 11, 15, 15)), lord_howe.end());
    }

    TEST(CalendarRecurrence, RefusesWhatIsNotARule)
    {
        // Each text has one fault, among them an unknown part, COUNT together with UNTIL, an
        // unknown zone, and a missing DTSTART.
        for (auto const* text : { "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:FREQ=BOGUS",
                 "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:FREQ=DAILY;FOO=1",
                 "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:FREQ=DAILY;COUNT=3;UNTIL=20260101T000000Z",
                 "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:FREQ=DAILY;COUNT=0",
                 "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:FREQ=DAILY;UNTIL=tomorrow",
                 "DTSTART;TZID=Mars/Olympus:20250106T090000\nRRULE:FREQ=DAILY",
                 "DTSTART;TZID=Europe/Berlin:2025-01-06\nRRULE:FREQ=DAILY", "DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:",
                 "RRULE:FREQ=DAILY" }) {
            SCOPED_TRACE(text);
            bool visited = false;
            EXPECT_FALSE(walk_rule(text, 4'000'000'000, [&](std::int64_t) { return visited = true; }));
            // Refusal has to come before the first occurrence is handed out, not partway through
            // the walk.
            EXPECT_FALSE(visited);
        }
    }

    TEST(CalendarRecurrence, EndlessAndBarrenRulesStayBounded)
    {
        // A huge COUNT and a rule without end are walked only as far as the caller asks.
        int seen = 0;
        // The 2000th call returns false, so a count of exactly 2000 shows no call follows the
        // stop. Stopping early still counts as success.
        EXPECT_TRUE(walk_rule("DTSTART;TZID=UTC:20250101T000000\nRRULE:FREQ=DAILY;COUNT=1000000", 4'000'000'000, [&](std::int64_t) { return ++seen < 2000; }));
        EXPECT_EQ(seen, 2000);
        seen = 0;
        EXPECT_TRUE(walk_rule("DTSTART;TZID=UTC:20250101T000000\nRRULE:FREQ=MINUTELY", utc(2025, 1, 1, 1, 0), [&](std::int64_t t) {
            ++seen;
            return t < utc(2025, 1, 1, 1, 0);
        }));
        // Both ends are included: 00:00 to 01:00 is 61 minutes marks.
        EXPECT_EQ(seen, 61);
        // Filters that never match make libical search; the search ends (these took minutes before).
        for (auto const* rule : { "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=31", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30",
                 "FREQ=DAILY;BYMONTH=4;BYMONTHDAY=31" }) {
            SCOPED_TRACE(rule);
            seen = 0;
            EXPECT_TRUE(walk_rule(fmt::format("DTSTART;TZID=Europe/Berlin:20250106T090000\nRRULE:{}", rule), 4'000'000'000, [&](std::int64_t) {
                ++seen;
                return true;
            }));
            // These dates do not exist, so nothing is visited, yet the rule is well formed and the
            // walk reports success.
            EXPECT_EQ(seen, 0);
        }
    }

    TEST(CalendarZone, OffsetsAndWallTimes)
    {
        EXPECT_EQ(zone_offset("Europe/Berlin", utc(2025, 1, 6, 9, 0)), 3600);
        EXPECT_EQ(zone_offset("Europe/Berlin", utc(2025, 7, 6, 9, 0)), 7200);
        // January is summer time here, +11:00; July is standard time, +10:30.
        EXPECT_EQ(zone_offset("Australia/Lord_Howe", utc(2025, 1, 6, 9, 0)), 39600);
        EXPECT_EQ(zone_offset("Australia/Lord_Howe", utc(2025, 7, 6, 9, 0)), 37800);
        // An unknown zone yields offset 0 instead of an error, so a caller cannot tell it from UTC
        // by this value.
        EXPECT_EQ(zone_offset("Nowhere/Special", utc(2025, 7, 6, 9, 0)), 0);
        EXPECT_EQ(zone_offset("UTC", 400'000'000'000), 0);
        auto skipped = from_wall("Europe/Berlin", WallTime { 2025, 3, 30, 2, 30, 0 });
        ASSERT_TRUE(skipped);
        EXPECT_EQ(skipped->kind, LocalKind::Skipped);
        auto repeated = from_wall("Europe/Berlin", WallTime { 2025, 10, 26, 2, 30, 0 });
        ASSERT_TRUE(repeated);
        EXPECT_EQ(repeated->kind, LocalKind::Repeated);
        // The first 02:30 is still at +02:00, hence 00:30Z; the second would be 01:30Z.
        EXPECT_EQ(repeated->secs, utc(2025, 10, 26, 0, 30));
        EXPECT_FALSE(to_wall("UTC", 400'000'000'000));
    }

    TEST(CalendarZone, MachineZoneIsAKnownName)
    {
        // The override is process-wide: restored however the test ends.
        struct Restore {
            ~Restore() { testing::set_machine_zone(std::nullopt); }
        } restore;
        testing::set_machine_zone("America/New_York");
        EXPECT_EQ(machine_tz_name(), std::optional<std::string>("America/New_York"));
        testing::set_machine_zone("CET-1CEST");
        // A POSIX-style TZ string is not a zone name: this call reports none, while
        // machine_zone_or_utc falls back to UTC.
        EXPECT_EQ(machine_tz_name(), std::nullopt);
        EXPECT_EQ(machine_zone_or_utc(), "UTC");
        testing::set_machine_zone("Europe/Berlin");
        EXPECT_EQ(fmt_clock(utc(2025, 7, 1, 7, 5)), "09:05");
        // 22:30Z is 00:30 in Berlin, so the local date is already the next day.
        EXPECT_EQ(unix_to_local_date(utc(2025, 7, 1, 22, 30)), std::optional<std::string>("2025-07-02"));
        EXPECT_EQ(fmt_clock(400'000'000'000), "");
    }

} // namespace
} // namespace tovelin::calendar
