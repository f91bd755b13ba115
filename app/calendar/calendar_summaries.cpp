/*
 * Counts tasks per project, for one workspace or all of them, and prices their estimates. One
 * query groups the tasks into a summary per project; a second reads the tasks that have an
 * estimate, and each is priced at the rates for its own day and added to its project's summary.
 * Both queries and the rate lookups run under one database lock. Amounts are whole minor units
 * that stop at the integer limits.
 */
#include "calendar/calendar_summaries.h"

#include "calendar/calendar_zone.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "money/billing_resolve.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // A task with a due or end time is overdue once that time is before ?3, the current time; the
    // due time wins when both are set. Only a task with neither is judged by its planned day,
    // compared as text with ?2, so both must share a format that sorts by date. Finished and
    // repeating tasks never count as overdue. Each CASE gives 0 or 1, so no sum is NULL. GROUP BY
    // is left off so that a workspace filter can be appended first.
    constexpr char const* COUNTS = "SELECT project_id, COUNT(*), SUM(CASE WHEN completed_at IS NOT NULL THEN 1 ELSE 0 END), "
                                   "SUM(CASE WHEN completed_at IS NULL AND recurrence_rule IS NULL AND (CASE WHEN COALESCE(due_unix, end_unix) IS NOT NULL "
                                   "THEN COALESCE(due_unix, end_unix) < ?3 ELSE planned_date IS NOT NULL AND planned_date < ?2 END) THEN 1 ELSE 0 END) "
                                   "FROM calendar_entries WHERE user_id = ?1 AND type = 'task' AND project_id IS NOT NULL";

    // A missing workspace or category becomes empty text, because text_at would fail on NULL.
    constexpr char const* ESTIMATES = "SELECT project_id, COALESCE(workspace_id, ''), COALESCE(category_id, ''), estimate_minutes, planned_date, "
                                      "start_unix, due_unix FROM calendar_entries WHERE user_id = ?1 AND type = 'task' AND project_id IS NOT NULL "
                                      "AND estimate_minutes IS NOT NULL";

    struct Estimate {
        std::string project_id;
        std::string workspace_id;
        std::string category_id;
        std::int64_t minutes { 0 };
        OptText planned_date;
        OptInt start_unix;
        OptInt due_unix;
    };

    // Fails on NULL or any other storage class instead of letting SQLite convert it: the text '12'
    // is an error here, not 12.
    Result<std::int64_t> integer_at(sql::Statement& statement, int column)
    {
        if (statement.column_type(column) != sql::ColumnType::Integer)
            return fail(statement.column_type_error(column));
        return statement.column_i64(column);
    }

    Result<OptInt> optional_integer_at(sql::Statement& statement, int column)
    {
        if (statement.column_is_null(column))
            return OptInt {};
        return OptInt(TV_TRY(integer_at(statement, column)));
    }

    Result<std::string> text_at(sql::Statement& statement, int column)
    {
        if (statement.column_type(column) != sql::ColumnType::Text)
            return fail(statement.column_type_error(column));
        return statement.column_text(column);
    }

    // Picks the day whose rates price the task: its planned day, else the local day of its start,
    // else of its due time, else today. A time that gives no date falls through to the next
    // choice.
    std::string rate_date(Estimate const& task, std::string const& today)
    {
        if (task.planned_date)
            return *task.planned_date;
        for (auto const& at : { task.start_unix, task.due_unix })
            if (at)
                if (auto day = unix_to_local_date(*at))
                    return *day;
        return today;
    }

    std::int64_t saturate(double value)
    {
        // NaN must be caught first: it fails both comparisons below and would reach the cast,
        // which is undefined for it.
        if (std::isnan(value))
            return 0;
        constexpr auto LOW = std::numeric_limits<std::int64_t>::min();
        constexpr auto HIGH = std::numeric_limits<std::int64_t>::max();
        if (value <= static_cast<double>(LOW))
            return LOW;
        // As a double HIGH rounds up to 2^63, one past the largest integer, so equality must
        // saturate too or the cast would overflow.
        if (value >= static_cast<double>(HIGH))
            return HIGH;
        return static_cast<std::int64_t>(value);
    }

    // Sums of huge estimates stay at the type's limit instead of wrapping.
    void add_saturating(std::int64_t& sum, std::int64_t value)
    {
        if (__builtin_add_overflow(sum, value, &sum))
            sum = value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }

} // namespace

std::int64_t minor_units(double rate_per_hour, std::int64_t minutes)
{
    // For example, 90 minutes at 45.50 an hour is 1.5 * 45.5 * 100 = 6825.
    double hours = static_cast<double>(minutes) / 60.0;
    return saturate(std::round(rate_per_hour * hours * 100.0)); // std::round takes halves away from zero
}

Result<std::vector<ProjectSummary>> project_summaries(App& app, OptText const& workspace_id, std::string const& today)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& db = guard.connection();
    auto now = now_unix(app);

    std::unordered_map<std::string, ProjectSummary> by_project;
    std::vector<std::string> order;
    {
        auto statement = TV_TRY(db.prepare(std::string(COUNTS) + (workspace_id ? " AND workspace_id = ?4 GROUP BY project_id" : " GROUP BY project_id")));
        TV_TRY_VOID(statement.bind_all("local", today, now));
        if (workspace_id)
            TV_TRY_VOID(statement.bind(4, *workspace_id));
        while (TV_TRY(statement.step())) {
            ProjectSummary summary;
            summary.project_id = TV_TRY(text_at(statement, 0));
            summary.total = TV_TRY(integer_at(statement, 1));
            summary.done = TV_TRY(integer_at(statement, 2));
            summary.overdue = TV_TRY(integer_at(statement, 3));
            // Must come before the emplace, which moves the summary and its id away. The list
            // keeps the row order, which the unordered map would lose.
            order.push_back(summary.project_id);
            by_project.emplace(summary.project_id, std::move(summary));
        }
    }

    // Every estimate is read before any rate is looked up: the lookups use the same connection.
    std::vector<Estimate> estimates;
    {
        auto statement = TV_TRY(db.prepare(std::string(ESTIMATES) + (workspace_id ? " AND workspace_id = ?2" : "")));
        TV_TRY_VOID(statement.bind(1, "local"));
        if (workspace_id)
            TV_TRY_VOID(statement.bind(2, *workspace_id));
        while (TV_TRY(statement.step())) {
            Estimate task;
            task.project_id = TV_TRY(text_at(statement, 0));
            task.workspace_id = TV_TRY(text_at(statement, 1));
            task.category_id = TV_TRY(text_at(statement, 2));
            task.minutes = TV_TRY(integer_at(statement, 3));
            if (!statement.column_is_null(4))
                task.planned_date = TV_TRY(text_at(statement, 4));
            task.start_unix = TV_TRY(optional_integer_at(statement, 5));
            task.due_unix = TV_TRY(optional_integer_at(statement, 6));
            estimates.push_back(std::move(task));
        }
    }

    // Each cell's bands are read once for all the tasks priced from it.
    money::billing::Resolver resolver(db);
    for (auto const& task : estimates) {
        auto rates = resolver.resolve(task.workspace_id, "local", task.category_id, rate_date(task, today));
        auto found = by_project.find(task.project_id);
        if (found == by_project.end())
            continue;
        // A missing rate adds nothing to its own total and leaves the other alone. Each task is
        // rounded before it is added: two tasks of 1 minute at 10 an hour give 17 + 17 = 34, where
        // one of 2 minutes gives 33.
        if (rates.cost_rate)
            add_saturating(found->second.est_cost_minor, minor_units(*rates.cost_rate, task.minutes));
        if (rates.bill_rate)
            add_saturating(found->second.est_bill_minor, minor_units(*rates.bill_rate, task.minutes));
    }

    std::vector<ProjectSummary> out;
    out.reserve(order.size());
    // Grouping returns each project once, so no id repeats and at() finds every one.
    for (auto const& id : order)
        out.push_back(by_project.at(id));
    return out;
}

nlohmann::ordered_json to_json(ProjectSummary const& summary)
{
    auto out = nlohmann::ordered_json::object();
    out["projectId"] = summary.project_id;
    out["total"] = summary.total;
    out["done"] = summary.done;
    out["overdue"] = summary.overdue;
    out["estCostMinor"] = summary.est_cost_minor;
    out["estBillMinor"] = summary.est_bill_minor;
    return out;
}

void register_summary_commands(commands::Registry& registry)
{
    registry.add("project_summaries", [](commands::Call& call) -> Result<commands::Answer> {
        // Without workspaceId the tasks of every workspace are counted. The required day serves
        // both the overdue test and the rate fallback.
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        auto today = TV_TRY(call.required<std::string>("today"));
        auto out = commands::Answer::array();
        for (auto const& summary : TV_TRY(project_summaries(call.app(), workspace, today)))
            out.push_back(to_json(summary));
        return out;
    });
}

} // namespace tovelin::calendar
