/*
 * Checks the translation of iCalendar recurrence rules into the pattern and range JSON that
 * Outlook uses. Two table tests feed `ms_recurrence` a rule and a start date: one compares the
 * whole JSON object, the other expects an empty result. The remaining tests cover the weekday
 * parsers and `ms_series_parts`, which turns two instants and a time zone into start, end and
 * recurrence together. The tests share no state, so they can run in any order.
 */
#include "extcal/extcal_ms_recurrence.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;
    using namespace std::chrono;

    // This function hides `std::chrono::day`, which the using-directive would otherwise supply, so
    // the body has to name the library type in full. It does not check the date, so callers must
    // pass one that exists.
    constexpr year_month_day day(int y, unsigned m, unsigned d) { return year_month_day { year(y), month(m), std::chrono::day(d) }; }

    // Comparing the whole object means an extra key fails a row just as a wrong value does. What a
    // rule leaves out is taken from the start date: `FREQ=MONTHLY` from 2025-01-31 gives
    // `dayOfMonth` 31, and `FREQ=YEARLY;BYDAY=1MO` from 2025-09-01 gives month 9.
    TEST(ExtcalMsRecurrence, RulesOutlookCanExpressBecomePatternAndRange)
    {
        struct Case {
            std::string rule;
            year_month_day start;
            json expected;
        };
        // The range of a rule with neither COUNT nor UNTIL. An empty `COUNT=` counts as absent and
        // gets this range too.
        auto no_end = [](char const* date) { return json { { "type", "noEnd" }, { "startDate", date } }; };
        // JSON arrays compare in order, so the days must come out Monday to Friday. A daily rule
        // limited to these days is expected as a weekly pattern, since the daily pattern has no
        // day list.
        std::vector<std::string> weekdays { "monday", "tuesday", "wednesday", "thursday", "friday" };
        for (auto const& [rule, start, expected] : std::vector<Case> {
                 // 2025-01-02 was a Thursday.
                 { "FREQ=WEEKLY", day(2025, 1, 2),
                     { { "pattern", { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", { "thursday" } }, { "firstDayOfWeek", "monday" } } },
                         { "range", no_end("2025-01-02") } } },
                 { " freq = weekly; byday = mo, we; wkst = su ", day(2025, 1, 6),
                     { { "pattern", { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", { "monday", "wednesday" } }, { "firstDayOfWeek", "sunday" } } },
                         { "range", no_end("2025-01-06") } } },
                 { "RRULE:FREQ=DAILY;INTERVAL=3;COUNT=10", day(2025, 1, 1),
                     { { "pattern", { { "type", "daily" }, { "interval", 3 } } },
                         { "range", { { "type", "numbered" }, { "startDate", "2025-01-01" }, { "numberOfOccurrences", 10 } } } } },
                 { "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", day(2025, 1, 6),
                     { { "pattern", { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", weekdays }, { "firstDayOfWeek", "monday" } } },
                         { "range", no_end("2025-01-06") } } },
                 { "FREQ=WEEKLY;BYDAY=MO,MO,TU", day(2025, 1, 6),
                     { { "pattern", { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", { "monday", "tuesday" } }, { "firstDayOfWeek", "monday" } } },
                         { "range", no_end("2025-01-06") } } },
                 { "FREQ=MONTHLY", day(2025, 1, 31), { { "pattern", { { "type", "absoluteMonthly" }, { "interval", 1 }, { "dayOfMonth", 31 } } }, { "range", no_end("2025-01-31") } } },
                 { "FREQ=MONTHLY;BYDAY=-1FR", day(2025, 1, 31),
                     { { "pattern", { { "type", "relativeMonthly" }, { "interval", 1 }, { "daysOfWeek", { "friday" } }, { "index", "last" } } },
                         { "range", no_end("2025-01-31") } } },
                 { "FREQ=MONTHLY;INTERVAL=2;BYDAY=+2TU", day(2025, 1, 14),
                     { { "pattern", { { "type", "relativeMonthly" }, { "interval", 2 }, { "daysOfWeek", { "tuesday" } }, { "index", "second" } } },
                         { "range", no_end("2025-01-14") } } },
                 { "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", day(2025, 1, 31),
                     { { "pattern", { { "type", "relativeMonthly" }, { "interval", 1 }, { "daysOfWeek", weekdays }, { "index", "last" } } },
                         { "range", no_end("2025-01-31") } } },
                 { "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", day(2024, 2, 29),
                     { { "pattern", { { "type", "absoluteYearly" }, { "interval", 1 }, { "dayOfMonth", 29 }, { "month", 2 } } }, { "range", no_end("2024-02-29") } } },
                 { "FREQ=YEARLY;BYDAY=1MO", day(2025, 9, 1),
                     { { "pattern", { { "type", "relativeYearly" }, { "interval", 1 }, { "daysOfWeek", { "monday" } }, { "index", "first" }, { "month", 9 } } },
                         { "range", no_end("2025-09-01") } } },
                 { "FREQ=DAILY;UNTIL=20250131T235959Z", day(2025, 1, 1),
                     { { "pattern", { { "type", "daily" }, { "interval", 1 } } }, { "range", { { "type", "endDate" }, { "startDate", "2025-01-01" }, { "endDate", "2025-01-31" } } } } },
                 { "FREQ=DAILY;COUNT=", day(2025, 1, 1), { { "pattern", { { "type", "daily" }, { "interval", 1 } } }, { "range", no_end("2025-01-01") } } },
             }) {
            auto got = extcal::ms_recurrence(rule, start);
            // ASSERT leaves the test here, because the next line dereferences the result. A wrong
            // value only fails its own row and lets the following rows run.
            ASSERT_TRUE(got) << rule;
            EXPECT_EQ(*got, expected) << rule;
        }
    }

    // One part that cannot be expressed empties the whole result, so no caller gets a series that
    // repeats on other days than the rule says. Refusals include numbers out of range
    // (`INTERVAL=0`, `BYMONTH=13`), a part given twice even with the same value, COUNT together
    // with UNTIL, a date that does not exist (20250230), and an UNTIL of 2024-12-31, which lies
    // before the start of 2025-01-01.
    TEST(ExtcalMsRecurrence, RulesWithoutAnOutlookShapeAreRefusedWhole)
    {
        for (std::string rule : {
                 "FREQ=DAILY;BYDAY=MO,TU;INTERVAL=2",
                 "FREQ=MONTHLY;BYDAY=FR",
                 "FREQ=MONTHLY;BYDAY=5FR",
                 "FREQ=MONTHLY;BYDAY=0FR",
                 "FREQ=MONTHLY;BYDAY=-2FR",
                 "FREQ=MONTHLY;BYDAY=MO,TU",
                 "FREQ=MONTHLY;BYMONTHDAY=-1",
                 "FREQ=MONTHLY;BYMONTHDAY=1,15",
                 "FREQ=YEARLY;BYMONTH=13",
                 "FREQ=WEEKLY;BYMONTH=3",
                 "FREQ=WEEKLY;BYDAY=1MO",
                 "FREQ=HOURLY",
                 "INTERVAL=2",
                 "FREQ=DAILY;INTERVAL=0",
                 "FREQ=DAILY;COUNT=3;UNTIL=20250131",
                 "FREQ=DAILY;COUNT=0",
                 "FREQ=DAILY;BYHOUR=9",
                 "FREQ=DAILY;FREQ=DAILY",
                 "rrule:FREQ=DAILY",
                 "FREQ=DAILY;WKST=XX",
                 "FREQ=DAILY;UNTIL=2025013",
                 "FREQ=DAILY;UNTIL=20241231",
                 "FREQ=DAILY;UNTIL=20250230",
                 "FREQ=WEEKLY;BYDAY=Mö",
                 "FREQ",
             }) {
            EXPECT_FALSE(extcal::ms_recurrence(rule, day(2025, 1, 1))) << rule;
        }
    }

    // The item parser takes upper case only, while `ms_recurrence` accepts `byday = mo, we`, so
    // letter case has to be settled before an item gets here. Spaces around an item are tolerated.
    TEST(ExtcalMsRecurrence, DayItems)
    {
        using Item = std::pair<std::optional<std::int32_t>, std::string>;
        // Without a number the first member is empty rather than 0 or 1, which keeps "every
        // Monday" apart from "the first Monday".
        EXPECT_EQ(extcal::ms_byday("MO"), (Item { std::nullopt, "monday" }));
        EXPECT_EQ(extcal::ms_byday(" -1FR "), (Item { -1, "friday" }));
        EXPECT_EQ(extcal::ms_byday("+3WE"), (Item { 3, "wednesday" }));
        EXPECT_FALSE(extcal::ms_byday("mo"));
        EXPECT_FALSE(extcal::ms_byday("M"));
        EXPECT_FALSE(extcal::ms_byday("x2MO"));
        // The ordinal is a 32-bit integer with a maximum of 2,147,483,647. A larger number must be
        // refused, not wrapped into some other ordinal.
        EXPECT_FALSE(extcal::ms_byday("99999999999MO"));
        EXPECT_EQ(extcal::ms_day_name("SU"), "sunday");
        EXPECT_FALSE(extcal::ms_day_name("Su"));
    }

    // The instants are seconds since the epoch. They become wall time in the given zone first, and
    // the recurrence then starts on that local date, so the weekday and the range agree with the
    // start.
    TEST(ExtcalMsRecurrence, ASeriesMadeHereGoesOutInItsOwnZone)
    {
        // 2027-01-20T09:00Z (a Wednesday) = 1,800,000,000 (2027-01-15T08:00Z) + 5 days + 1 hour;
        // Berlin keeps UTC+1 in January.
        std::int64_t nine = 1'800'435'600;
        auto timed = extcal::ms_series_parts("FREQ=WEEKLY;COUNT=4", nine, nine + 1800, false, "Europe/Berlin");
        ASSERT_TRUE(timed);
        EXPECT_EQ(timed->start, (json { { "dateTime", "2027-01-20T10:00:00" }, { "timeZone", "Europe/Berlin" } }));
        EXPECT_EQ(timed->end, (json { { "dateTime", "2027-01-20T10:30:00" }, { "timeZone", "Europe/Berlin" } }));
        // The rule names no day, so the weekday comes from the local start date, 2027-01-20.
        EXPECT_EQ(timed->recurrence["pattern"]["daysOfWeek"], json::array({ "wednesday" }));
        EXPECT_EQ(timed->recurrence["range"], (json { { "type", "numbered" }, { "startDate", "2027-01-20" }, { "numberOfOccurrences", 4 } }));
        // 23:30 in UTC is already the next day in Tokyo: the series starts on Tokyo's date.
        auto late = extcal::ms_series_parts("FREQ=DAILY", nine + 14 * 3600 + 1800, nine + 15 * 3600, false, "Asia/Tokyo");
        ASSERT_TRUE(late);
        // 14.5 hours after 09:00Z is 23:30Z, and Tokyo's nine hours more make it 08:30 on the
        // 21st.
        EXPECT_EQ(late->start["dateTime"], "2027-01-21T08:30:00");
        EXPECT_EQ(late->recurrence["range"]["startDate"], "2027-01-21");

        // An all-day series from its UTC midnight: 2027-01-20T00:00Z = 1,800,403,200.
        auto all_day = extcal::ms_series_parts("FREQ=YEARLY", 1'800'403'200, 1'800'489'600, true, std::nullopt);
        ASSERT_TRUE(all_day);
        EXPECT_EQ(all_day->start["dateTime"], "2027-01-20T00:00:00");
        // The end is exclusive: 86,400 seconds after the start is the next midnight, so the event
        // covers the 20th alone.
        EXPECT_EQ(all_day->end["dateTime"], "2027-01-21T00:00:00");
        EXPECT_EQ(all_day->recurrence["pattern"], (json { { "type", "absoluteYearly" }, { "interval", 1 }, { "dayOfMonth", 20 }, { "month", 1 } }));

        EXPECT_FALSE(extcal::ms_series_parts("FREQ=HOURLY", nine, nine + 1800, false, "UTC")) << "no Outlook form";
        // The largest 64-bit second count has no usable calendar date, so the result must be empty
        // instead of the outcome of an overflow.
        EXPECT_FALSE(extcal::ms_series_parts("FREQ=DAILY", INT64_MAX, INT64_MAX, false, "UTC")) << "out of range";
    }

} // namespace
} // namespace tovelin::testing
