/*
 * Turns the recorded segments of one workspace into timesheet entries, pages of entries, or a
 * money summary, and answers them through the "list_time_entries" command. Segments come from the
 * timer's journal first, then take their category names from the database, so the timer lock is
 * taken before the database lock. Both reads apply the same rule about whose time the user may
 * see. The summary is built from the full list: it prices each person, category and day once,
 * groups durations by equal rates, and rounds inside those groups.
 */
#include "time/time_entry_list.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "money/billing_resolve.h"
#include "money/timesheet_settings.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"
#include "time/timer_billing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace tovelin::time::timesheet {

namespace {

    using Ordered = nlohmann::ordered_json;

    template<typename T>
    Ordered or_null(std::optional<T> const& value)
    {
        // Both branches build an Ordered so that an absent value is written as an explicit null
        // and its key stays in the object.
        return value ? Ordered(*value) : Ordered(nullptr);
    }

    // JavaScript's Math.round of n / d (d > 0) in whole numbers: the nearest, halves up.
    std::int64_t round_div(std::int64_t n, std::int64_t d)
    {
        // Works out floor((2n + d) / 2d). C++ division truncates towards zero, so a negative
        // inexact quotient is taken down by one: n = -7, d = 4 gives twice = -10, q = -1, and the
        // answer is -2. A half goes up: n = -5, d = 2 gives -8 / 4 = -2.
        auto twice = 2 * n + d;
        auto q = twice / (2 * d);
        return (twice % (2 * d) != 0 && twice < 0) ? q - 1 : q;
    }

    // A rate of the cards (major units) in minor units, to the nearest, halves up.
    std::int64_t minor_of(std::optional<double> rate)
    {
        // A missing or non-finite rate counts as 0, which also keeps NaN and infinity out of the
        // integer cast. 45.5 becomes 4550.
        return rate && std::isfinite(*rate) ? static_cast<std::int64_t>(std::floor(*rate * 100 + 0.5)) : 0;
    }

    // In "start" mode an increment counts in full once begun; in any other mode the unfinished
    // part is dropped. With 6 minutes r is 360, so 400 worked seconds bill as 720 under "start"
    // and as 360 otherwise. Exact multiples, 0 included, stay as they are.
    std::int64_t round_to_increment(std::int64_t worked, std::int64_t increment_minutes, std::string const& mode)
    {
        auto r = increment_minutes * 60;
        // An increment below one second would divide by zero, so it bills as worked.
        if (r < 1)
            return worked;
        auto whole = worked / r;
        return (mode == "start" && worked % r != 0 ? whole + 1 : whole) * r;
    }

    // The calendar day in this device's time zone, not in UTC. It is both part of the rate key and
    // the date the rate is looked up for, so a change here changes which rate applies around
    // midnight.
    std::string local_day(std::int64_t at_unix)
    {
        std::time_t t = at_unix;
        std::tm local {};
        localtime_r(&t, &local);
        return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }

    // The prices of one key: cost and bill in minor units per hour, and the currency the rate
    // names, empty when it names none.
    struct Cell {
        std::int64_t cost { 0 };
        std::int64_t bill { 0 };
        std::string currency;
        // This equality decides which entries are rounded together: people or days with the same
        // cost, bill and currency fall into one group, and a difference in any of the three splits
        // them.
        bool operator==(Cell const&) const = default;
    };

} // namespace

Result<nlohmann::ordered_json> summarise(
    App& app, timer::TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix)
{
    auto entries = TV_TRY(list_time_entries(app, manager, workspace_id, from_unix, to_unix));
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    auto settings = TV_TRY(money::timesheet::get_billing_settings(*state, workspace_id));
    // Time that records nobody is priced as the member's own where the user is a member.
    std::optional<std::string> fallback;
    if (auto role = sync::member_role_of(app, workspace_id); role && *role != "owner" && *role != "admin")
        fallback = sync::current_account(app);
    // Every (person, category, day) once.
    std::map<std::tuple<std::string, std::string, std::string>, Cell> rates;
    for (auto const& entry : entries) {
        // An absent account and an empty one give the same key, matching the test below that
        // treats both as nobody, so they share one price.
        std::tuple key { entry.account.value_or(""), entry.category_id, local_day(entry.started_at_unix) };
        if (rates.contains(key))
            continue;
        auto person = entry.account && !entry.account->empty() ? entry.account : fallback;
        // Looked up once for each key, however many entries share it. A rate that doesn't resolve
        // leaves the cell at zero with no currency, and the hours are still counted.
        auto resolved = money::billing::resolve_rate(app, *state, workspace_id, entry.category_id, std::get<2>(key), person);
        Cell cell;
        if (resolved) {
            cell.cost = minor_of(resolved->cost_rate);
            cell.bill = minor_of(resolved->bill_rate);
            // A band that names its own currency is kept apart from one that inherits the workspace's.
            auto currency = resolved->currency.value_or("");
            // Trims and upper-cases the name so that spellings of one currency compare equal: "
            // gbp " has first = 1 and last = 3, giving "GBP". A name of blanks alone becomes
            // empty.
            auto first = currency.find_first_not_of(" \t\r\n");
            currency = first == std::string::npos ? std::string() : currency.substr(first, currency.find_last_not_of(" \t\r\n") - first + 1);
            // The unsigned char parameter matters: toupper has undefined behaviour for a negative
            // char.
            std::ranges::transform(currency, currency.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            cell.currency = std::move(currency);
        }
        rates.emplace(std::move(key), std::move(cell));
    }
    // Categories in order of first appearance, each with its rate groups in order of first appearance.
    struct Group {
        // Durations are kept one by one because the six-minute rule rounds each entry, which a
        // running sum could not do afterwards.
        Cell cell;
        std::vector<std::int64_t> durations;
    };
    // Name and chargeable flag are taken from the category's first entry. Vectors searched in a
    // line keep the order of first appearance, which a map would lose.
    struct Category {
        std::string id;
        std::string name;
        bool chargeable { false };
        std::vector<Group> groups;
    };
    std::vector<Category> categories;
    std::set<std::string> currencies;
    for (auto const& entry : entries) {
        auto cat = std::ranges::find(categories, entry.category_id, &Category::id);
        if (cat == categories.end())
            cat = categories.insert(categories.end(), Category { entry.category_id, entry.category_name, entry.chargeable, {} });
        // The key must be built exactly as in the pricing loop above. That loop stored one for
        // each entry, so at() finds it and doesn't throw.
        auto const& cell = rates.at({ entry.account.value_or(""), entry.category_id, local_day(entry.started_at_unix) });
        if (!cell.currency.empty())
            currencies.insert(cell.currency);
        auto group = std::ranges::find(cat->groups, cell, &Group::cell);
        if (group == cat->groups.end())
            group = cat->groups.insert(cat->groups.end(), Group { cell, {} });
        // A duration below zero counts as none, so that it can't take time away from the rest of
        // its group.
        group->durations.push_back(std::max<std::int64_t>(0, entry.duration_seconds));
    }
    // Cost is on worked time, billable on billed time of chargeable categories only; rounding
    // happens within one category and one rate pair: each entry under the six-minute rule, the
    // group's total under any other increment.
    bool per_entry = settings.increment_minutes == 6;
    // Keeps the worked seconds beside the finished JSON so that the sort needn't read them back
    // out of it.
    struct Row {
        Ordered json;
        std::int64_t worked { 0 };
    };
    std::vector<Row> rows;
    std::int64_t total_worked = 0, total_cost = 0, total_billable = 0;
    for (auto const& cat : categories) {
        std::int64_t worked = 0, billed = 0, cost = 0, billable = 0;
        for (auto const& group : cat.groups) {
            std::int64_t group_worked = 0, group_billed = 0;
            for (auto d : group.durations) {
                group_worked += d;
                // Two entries of 400 seconds under "start" show the difference: at 6 minutes each
                // bills 720, together 1440, while at 15 minutes their sum of 800 is rounded once,
                // to 900.
                if (per_entry)
                    group_billed += round_to_increment(d, settings.increment_minutes, settings.billing_mode);
            }
            if (!per_entry)
                group_billed = round_to_increment(group_worked, settings.increment_minutes, settings.billing_mode);
            worked += group_worked;
            billed += group_billed;
            // Rates are per hour and times in seconds, hence the 3600. Multiplying first keeps the
            // fraction until the one rounding: 4550 × 5400 / 3600 = 6825. Each group is rounded
            // before it joins the row.
            cost += round_div(group.cell.cost * group_worked, 3600);
            billable += cat.chargeable ? round_div(group.cell.bill * group_billed, 3600) : 0;
        }
        Ordered row;
        row["categoryId"] = cat.id;
        row["name"] = cat.name;
        row["chargeable"] = cat.chargeable;
        row["workedSeconds"] = worked;
        row["billedSeconds"] = billed;
        row["costMinor"] = cost;
        row["billableMinor"] = billable;
        // A category that isn't chargeable has a billable of 0, so its cost shows here as a loss.
        row["plMinor"] = billable - cost;
        rows.push_back(Row { std::move(row), worked });
        // Totals add the already rounded rows, so they agree with the column the user sees.
        total_worked += worked;
        total_cost += cost;
        total_billable += billable;
    }
    // Being stable, the sort leaves categories with equal worked time in order of first
    // appearance.
    std::ranges::stable_sort(rows, std::ranges::greater {}, &Row::worked);
    Ordered out;
    out["rows"] = Ordered::array();
    for (auto& row : rows)
        out["rows"].push_back(std::move(row.json));
    out["totalWorkedSeconds"] = total_worked;
    out["totalCostMinor"] = total_cost;
    out["totalBillableMinor"] = total_billable;
    out["totalPlMinor"] = total_billable - total_cost;
    out["entries"] = entries.size();
    // The set makes the names distinct and sorted. The list is empty when no rate names a currency
    // of its own.
    out["rateCurrencies"] = Ordered(std::vector<std::string>(currencies.begin(), currencies.end()));
    return out;
}

namespace {

    // Whose time the user sees in the workspace: a member who is neither owner nor admin sees
    // their own and time that records nobody, never a teammate's.
    timer_core::SegmentsSeen seen_by(App& app, std::string const& workspace_id)
    {
        // A user with no known role in the workspace gets the same default as an owner or admin.
        if (auto role = sync::member_role_of(app, workspace_id); role && *role != "owner" && *role != "admin")
            return { false, sync::current_account(app) };
        return {};
    }

    // The entries of the segments, with their categories' names. Every category is read, deleted
    // ones included, so that past time keeps its category's name. Takes the database lock.
    Result<std::vector<TimeEntry>> entries_of(App& app, std::vector<timer_core::Segment>& segments)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        std::map<std::string, std::pair<std::string, bool>> categories;
        {
            // The inner block limits the database lock to the read of the categories; the entries
            // are built after it is released.
            auto guard = TV_TRY(state->db.lock_or_error());
            auto statement = TV_TRY(guard->prepare("SELECT id, name, chargeable FROM categories"));
            while (TV_TRY(statement.step())) {
                // A row without an id or name, or whose flag isn't an integer, is passed over, and
                // time in that category then reads as uncategorised.
                if (statement.column_is_null(0) || statement.column_is_null(1) || statement.column_type(2) != sql::ColumnType::Integer)
                    continue;
                categories[statement.column_text(0)] = { statement.column_text(1), statement.column_i64(2) != 0 };
            }
        }
        std::vector<TimeEntry> out;
        out.reserve(segments.size());
        for (auto& s : segments) {
            auto found = categories.find(s.category_id);
            bool known = found != categories.end();
            // The values must follow the order of TimeEntry's fields, since they are matched by
            // position. Strings are moved out of the segments, so the caller can't use those
            // segments afterwards.
            TimeEntry entry { std::move(s.id), s.category_id, known ? found->second.first : std::string(UNCATEGORISED), known && found->second.second,
                s.started_at_unix, s.duration_seconds, s.closed, std::move(s.note), std::move(s.account), std::move(s.invoice_id),
                std::move(s.project_id) };
            out.push_back(std::move(entry));
        }
        return out;
    }

} // namespace

Result<std::vector<TimeEntry>> list_time_entries(
    App& app, timer::TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix)
{
    // The timer lock is taken and released inside, before the database lock.
    auto segments = TV_TRY(timer::read_segments(manager, workspace_id, from_unix, to_unix));
    // Time that records no account stays in a member's list; only an entry that names a different
    // account is removed.
    if (auto seen = seen_by(app, workspace_id); !seen.everyone)
        std::erase_if(segments, [&](timer_core::Segment const& s) { return s.account && s.account != seen.account; });
    return entries_of(app, segments);
}

Result<TimeEntryPage> time_entry_page(App& app, timer::TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix,
    std::int64_t to_unix, std::int64_t offset, std::int64_t limit)
{
    // The visibility rule goes into the read itself. Filtering the page afterwards would leave it
    // short and would count teammates' time in the total and the worked seconds.
    auto page = TV_TRY(timer::read_segments_page(manager, workspace_id, from_unix, to_unix, seen_by(app, workspace_id), offset, limit));
    return TimeEntryPage { TV_TRY(entries_of(app, page.rows)), page.total, page.worked_seconds };
}

nlohmann::ordered_json to_json(TimeEntry const& entry)
{
    Ordered out;
    out["id"] = entry.id;
    out["categoryId"] = entry.category_id;
    out["categoryName"] = entry.category_name;
    out["chargeable"] = entry.chargeable;
    out["startedAtUnix"] = entry.started_at_unix;
    out["durationSeconds"] = entry.duration_seconds;
    out["closed"] = entry.closed;
    out["note"] = or_null(entry.note);
    out["account"] = or_null(entry.account);
    out["invoiceId"] = or_null(entry.invoice_id);
    out["projectId"] = or_null(entry.project_id);
    return out;
}

void register_entry_list_commands(commands::Registry& registry)
{
    // One command with three answers: an object of figures when summary is true, a plain array
    // without a limit, and an object with rows and totals for a page. Summary is tested first, so
    // it wins over limit and offset.
    registry.add_text("list_time_entries", [](commands::Call& call) -> Result<commands::JsonText> {
        auto* manager = TV_TRY(call.state<timer::TimerManager>("timer"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto start = TV_TRY(call.required<std::int64_t>("startUnix"));
        auto end = TV_TRY(call.required<std::int64_t>("endUnix"));
        // The range's figures (hours and money by category, and their totals) instead of its entries.
        if (TV_TRY(call.optional<bool>("summary")).value_or(false))
            return commands::JsonText { TV_TRY(summarise(call.app(), *manager, workspace, start, end)).dump(-1, ' ', false, Ordered::error_handler_t::replace) };
        // Without a limit every entry, oldest first, as always; with one, a page of them newest first.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        auto offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
        // The offset is checked only together with a limit; without one it has no effect.
        if (limit && (*limit < 1 || offset < 0))
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        auto answer = Ordered::array();
        if (!limit) {
            for (auto const& entry : TV_TRY(list_time_entries(call.app(), *manager, workspace, start, end)))
                answer.push_back(to_json(entry));
            // The replace handler swaps invalid UTF-8, in a note for instance, for the replacement
            // character; the default handler would throw and lose the whole answer.
            return commands::JsonText { answer.dump(-1, ' ', false, Ordered::error_handler_t::replace) };
        }
        auto read = TV_TRY(time_entry_page(call.app(), *manager, workspace, start, end, offset, *limit));
        for (auto const& entry : read.rows)
            answer.push_back(to_json(entry));
        Ordered page;
        // The total and worked seconds beside the rows cover the whole range, so the front end can
        // show them with just one page loaded.
        page["rows"] = std::move(answer);
        page["total"] = read.total;
        page["workedSeconds"] = read.worked_seconds;
        return commands::JsonText { page.dump(-1, ' ', false, Ordered::error_handler_t::replace) };
    });
}

} // namespace tovelin::time::timesheet
