#pragma once

#include "calendar/calendar.h"
#include "core/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovelin::testing {

// A test's stand-in for what the calendar calls in the subsystems above it. A call the test gave
// no function for answers as an App without windows or timer would: task time "not implemented:
// <name>", housekeeping nothing.
class CalendarDouble final : public calendar::TaskTime, public calendar::Housekeeping {
public:
    std::function<Result<void>(std::string const& workspace_id)> on_open_workspace;
    std::function<Result<void>(std::string const& workspace_id, std::string const& category_id, calendar::OptText const& project_id)> on_timer_start;
    std::function<calendar::OptText(sql::Connection&, std::string const& workspace_id)> on_first_category_id;
    std::function<Result<std::vector<calendar::TrackedSpan>>(std::string const& workspace_id, std::int64_t from, std::int64_t to)> on_list_time_entries;
    std::function<void()> on_check_overdue;
    std::function<void()> on_sweep_idle_tabs;

    Result<void> open_workspace(std::string const& workspace_id) override
    {
        if (!on_open_workspace)
            return fail("not implemented: open_workspace");
        return on_open_workspace(workspace_id);
    }
    Result<void> timer_start(std::string const& workspace_id, std::string const& category_id, calendar::OptText const& project_id) override
    {
        if (!on_timer_start)
            return fail("not implemented: timer_start");
        return on_timer_start(workspace_id, category_id, project_id);
    }
    calendar::OptText first_category_id(sql::Connection& connection, std::string const& workspace_id) override
    {
        return on_first_category_id ? on_first_category_id(connection, workspace_id) : calendar::OptText {};
    }
    Result<std::vector<calendar::TrackedSpan>> list_time_entries(std::string const& workspace_id, std::int64_t from, std::int64_t to) override
    {
        if (!on_list_time_entries)
            return fail("not implemented: list_time_entries");
        return on_list_time_entries(workspace_id, from, to);
    }
    void check_overdue() override
    {
        if (on_check_overdue)
            on_check_overdue();
    }
    void sweep_idle_tabs() override
    {
        if (on_sweep_idle_tabs)
            on_sweep_idle_tabs();
    }
};

// Makes the App's calendar object the way start-up does, around a CalendarDouble the App owns;
// the test reaches the double through calendar_double(app).
inline calendar::Calendar& add_calendar(App& app)
{
    app.states().manage(std::make_unique<CalendarDouble>(), "CalendarDouble");
    auto& double_ = app.state<CalendarDouble>();
    app.states().manage(std::make_unique<calendar::Calendar>(app, double_, double_), "Calendar");
    return app.state<calendar::Calendar>();
}

inline CalendarDouble& calendar_double(App& app) { return app.state<CalendarDouble>(); }

} // namespace tovelin::testing
