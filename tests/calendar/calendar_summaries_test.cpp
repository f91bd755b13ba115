#include "calendar/calendar_summaries.h"
#include "calendar_fixture.h"
#include "support/db_steps.h"

#include <limits>
#include <map>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarSummaries : public CalendarFixture {
    protected:
        static constexpr char const* TODAY = "2027-01-15";

        void task(std::string const& id, std::string const& project, std::string const& more_columns = "", std::string const& more_values = "",
            std::string const& workspace = "'w1'", std::string const& type = "task")
        {
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id{}) VALUES ('{}', 'local', {}, '{}', '{}', {}{})",
                more_columns.empty() ? "" : ", " + more_columns, id, workspace, type, id, project.empty() ? "NULL" : "'" + project + "'",
                more_values.empty() ? "" : ", " + more_values));
        }

        void band(std::string const& id, std::string const& workspace, std::string const& category, std::string const& from, char const* cost,
            char const* bill)
        {
            exec(fmt::format("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate) "
                             "VALUES ('{}', 'local', '{}', 'local', '{}', '{}', {}, {})",
                id, workspace, category, from, cost, bill));
        }

        // Summaries keyed by project: "total/done/overdue/cost/bill".
        std::map<std::string, std::string> summaries(Json workspace = nullptr)
        {
            std::map<std::string, std::string> out;
            for (auto const& s : ok("project_summaries", { { "workspaceId", workspace }, { "today", TODAY } }))
                out[s["projectId"]] = fmt::format("{}/{}/{}/{}/{}", s["total"].get<std::int64_t>(), s["done"].get<std::int64_t>(),
                    s["overdue"].get<std::int64_t>(), s["estCostMinor"].get<std::int64_t>(), s["estBillMinor"].get<std::int64_t>());
            return out;
        }
    };

    TEST_F(CalendarSummaries, CountsTotalDoneAndOverdue)
    {
        EXPECT_TRUE(summaries().empty());
        exec("INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('empty', 'local', 'w1', 'Nothing yet')");
        task("doneLate", "p", "completed_at, due_unix", fmt::format("{}, {}", START - 10, START - 100));
        task("dueNow", "p", "due_unix", std::to_string(START));
        task("dueSecondAgo", "p", "due_unix", std::to_string(START - 1));
        task("endedAgo", "p", "end_unix", std::to_string(START - 60));
        task("dueLaterEndedAgo", "p", "due_unix, end_unix", fmt::format("{}, {}", START + 60, START - 60));
        task("plannedYesterday", "p", "planned_date", "'2027-01-14'");
        task("plannedToday", "p", "planned_date", "'2027-01-15'");
        task("seriesPast", "p", "due_unix, recurrence_rule", fmt::format("{}, 'FREQ=DAILY'", START - 1000));
        task("undated", "p");
        task("meeting", "p", "end_unix", std::to_string(START - 60), "'w1'", "event");
        task("loose", "", "due_unix", std::to_string(START - 60));
        task("personal", "q", "due_unix", std::to_string(START - 60), "NULL");
        task("elsewhere", "q", "", "", "'w2'");

        auto all = summaries();
        EXPECT_EQ(all, (std::map<std::string, std::string> { { "p", "9/1/3/0/0" }, { "q", "2/0/1/0/0" } }));
        // With a workspace, personal tasks and other workspaces' tasks are left out.
        EXPECT_EQ(summaries("w1"), (std::map<std::string, std::string> { { "p", "9/1/3/0/0" } }));
        EXPECT_EQ(summaries("w2"), (std::map<std::string, std::string> { { "q", "1/0/0/0/0" } }));
    }

    TEST_F(CalendarSummaries, EstimatesArePricedTaskByTask)
    {
        // The workspace's category gives the bill rate, the global default the cost rate.
        band("g", "", "", "1970-01-01", "40.0", "NULL");
        band("c", "w1", "design", "1970-01-01", "NULL", "100.0");
        task("a", "p", "estimate_minutes, category_id", "90, 'design'");
        task("zero", "p", "estimate_minutes, category_id", "0, 'design'");
        task("noEstimate", "p", "category_id", "'design'");
        task("doneToo", "p", "estimate_minutes, category_id, completed_at", "30, 'design', 5");
        // A rate of a cent an hour over half an hour is half a cent: each task rounds up by itself.
        band("tiny", "w2", "", "1970-01-01", "0.01", "0.01");
        task("h1", "h", "estimate_minutes", "30", "'w2'");
        task("h2", "h", "estimate_minutes", "30", "'w2'");
        EXPECT_EQ(summaries(), (std::map<std::string, std::string> { { "p", "4/1/0/8000/20000" }, { "h", "2/0/0/2/2" } }));
    }

    TEST_F(CalendarSummaries, TheRateDateFollowsThePlanThenTheStartThenTheDue)
    {
        // 10 an hour until March, 20 from March on; an hour's estimate each.
        band("jan", "", "", "1970-01-01", "10", "NULL");
        band("mar", "", "", "2027-03-01", "20", "NULL");
        auto march = utc(2027, 3, 10, 12);
        task("planned", "a", "estimate_minutes, planned_date, start_unix", fmt::format("60, '2027-03-05', {}", START));
        task("started", "b", "estimate_minutes, start_unix, due_unix", fmt::format("60, {}, {}", march, START - 1));
        task("due", "c", "estimate_minutes, due_unix", fmt::format("60, {}", march));
        task("undated", "d", "estimate_minutes", "60");
        // The start's local day: 23:30 UTC on the last of February is already March in Berlin.
        task("berlin", "e", "estimate_minutes, start_unix", fmt::format("60, {}", utc(2027, 2, 28, 23, 30)));
        auto all = summaries();
        EXPECT_EQ(all["a"], "1/0/0/2000/0");
        EXPECT_EQ(all["b"], "1/0/1/2000/0");
        EXPECT_EQ(all["c"], "1/0/0/2000/0");
        EXPECT_EQ(all["d"], "1/0/0/1000/0");
        EXPECT_EQ(all["e"], "1/0/0/2000/0");
    }

    TEST_F(CalendarSummaries, EachRateComesFromItsOwnLatestBand)
    {
        // In one cell, a later band that sets only the bill rate leaves the earlier cost in force.
        band("first", "w1", "", "1970-01-01", "40", "90");
        band("raise", "w1", "", "2027-01-10", "NULL", "100");
        task("now", "p", "estimate_minutes, planned_date", "60, '2027-01-15'");
        task("before", "q", "estimate_minutes, planned_date", "60, '2027-01-09'");
        // A day before every band is not priced at all.
        task("ancient", "r", "estimate_minutes, planned_date", "60, '1969-12-31'");
        EXPECT_EQ(summaries(), (std::map<std::string, std::string> {
                                   { "p", "1/0/0/4000/10000" }, { "q", "1/0/1/4000/9000" }, { "r", "1/0/1/0/0" } }));
    }

    // Tasks of one cell priced on days either side of its bands' starts each get the band of their
    // own day, and a cell whose latest band holds a rate of the wrong type gives way to the next.
    TEST_F(CalendarSummaries, TasksSharingACellArePricedByTheirOwnDays)
    {
        band("all", "", "", "1970-01-01", "10", "NULL");
        band("early", "w1", "", "1970-01-01", "NULL", "100");
        band("raise", "w1", "", "2027-02-01", "NULL", "200");
        band("design", "w1", "design", "2027-03-01", "'lots'", "300");
        struct Case {
            char const* project;
            char const* category;
            char const* day;
            char const* summary;
        };
        Case const cases[] = {
            { "mid-january", "build", "2027-01-15", "1/0/0/1000/10000" },
            { "eve-of-raise", "build", "2027-01-31", "1/0/0/1000/10000" },
            { "raised", "build", "2027-02-15", "1/0/0/1000/20000" },
            { "design-before-its-band", "design", "2027-02-20", "1/0/0/1000/20000" },
            { "design", "design", "2027-03-15", "1/0/0/1000/30000" },
        };
        for (auto const& c : cases)
            task(c.project, c.project, "estimate_minutes, category_id, planned_date", fmt::format("60, '{}', '{}'", c.category, c.day));
        auto all = summaries();
        for (auto const& c : cases)
            EXPECT_EQ(all[c.project], c.summary) << c.project;
    }

    class CalendarSummariesCost : public CalendarSummaries {
    protected:
        // Made before the fixture opens the database, so its connection is counted.
        CountedSteps counted;

        void tasks(int first, int count)
        {
            std::string sql = "BEGIN;";
            for (int i = first; i < first + count; ++i)
                sql += fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, category_id, estimate_minutes, "
                                   "planned_date) VALUES ('t{0}', 'local', '{1}', 'task', 'Task {0}', 'p{2}', '{3}', 45, '2027-{4:02}-{5:02}');",
                    i, i % 3 ? "w1" : "w2", i % 4, i % 2 ? "design" : "build", 1 + i % 12, 1 + i % 28);
            exec(sql + "COMMIT;");
        }

        std::int64_t steps()
        {
            CountedSteps::reset();
            EXPECT_EQ(summaries().size(), 4u);
            return CountedSteps::read();
        }
    };

    // Pricing each task's estimate reads each rate cell's bands once, not a dozen queries a task:
    // a task more costs about its own two reads (its counts and its estimate, some 65 steps), far
    // below the near 400 of a dozen rate queries.
    TEST_F(CalendarSummariesCost, PricingReadsEachCellOnceForAllItsTasks)
    {
        band("all", "", "", "1970-01-01", "40", "NULL");
        band("ws", "w1", "", "1970-01-01", "NULL", "100");
        band("ws-raise", "w1", "", "2027-06-01", "NULL", "120");
        band("design", "w1", "design", "2027-03-01", "55", "150");
        tasks(0, 100);
        auto few = steps();
        tasks(100, 300);
        auto many = steps();
        EXPECT_LT(many - few, 300 * 150) << few << " steps for 100 tasks, " << many << " for 400";
    }

    TEST_F(CalendarSummaries, MinorUnitsRoundHalvesAwayAndSaturate)
    {
        EXPECT_EQ(calendar::minor_units(40.0, 90), 6000);
        EXPECT_EQ(calendar::minor_units(0.01, 30), 1);
        EXPECT_EQ(calendar::minor_units(-0.01, 30), -1);
        EXPECT_EQ(calendar::minor_units(1e300, 60), std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(calendar::minor_units(std::numeric_limits<double>::quiet_NaN(), 60), 0);
    }

    TEST_F(CalendarSummaries, FailuresGiveNoPartialAnswer)
    {
        EXPECT_FALSE(call("project_summaries", Json::object()).ok);
        // A stored value of the wrong type fails the whole call with the database layer's text.
        task("bad", "p", "estimate_minutes", "'lots'");
        auto answer = call("project_summaries", { { "today", TODAY } });
        EXPECT_FALSE(answer.ok);
        EXPECT_FALSE(answer.text.empty());
        exec("DELETE FROM calendar_entries");
        poison();
        EXPECT_EQ(call("project_summaries", { { "today", TODAY } }).text, "poisoned lock: another task failed inside");
    }

} // namespace
} // namespace tovelin::testing
