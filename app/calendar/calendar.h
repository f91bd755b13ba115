#pragma once

#include "calendar/calendar_entries.h"
#include "core/app.h"

#include <cstdint>
#include <string>
#include <vector>

// The calendar subsystem object: what the calendar calls in the subsystems built above it,
// handed to its constructor by start-up.
namespace tovelin::calendar {

// One tracked span as the task's minutes count it.
struct TrackedSpan {
    std::string category_id;
    std::int64_t duration_seconds { 0 };
};

// What task time needs of the windows and of time tracking.
class TaskTime {
public:
    virtual ~TaskTime() = default;
    // Opens the workspace's window, or brings it forward. Called without the database lock.
    virtual Result<void> open_workspace(std::string const& workspace_id) = 0;
    // Starts the timer in the workspace, category and project; fails only when there is no timer.
    // Called without the database lock.
    virtual Result<void> timer_start(std::string const& workspace_id, std::string const& category_id, OptText const& project_id) = 0;
    // The workspace's first time category; the caller holds the database lock.
    virtual OptText first_category_id(sql::Connection& connection, std::string const& workspace_id) = 0;
    // The workspace's tracked spans that started in [from, to). Called without the database lock.
    virtual Result<std::vector<TrackedSpan>> list_time_entries(std::string const& workspace_id, std::int64_t from, std::int64_t to) = 0;
};

// Housekeeping the due scanner runs after every pass whose query ran, before its alerts: the
// overdue-invoice check, then the idle-tab sweep.
class Housekeeping {
public:
    virtual ~Housekeeping() = default;
    virtual void check_overdue() = 0;
    virtual void sweep_idle_tabs() = 0;
};

// Made by start-up (and by test fixtures) and owned by the App; the calendar's free functions
// reach it through `calendar::of(app)`.
class Calendar {
public:
    Calendar(App& app, TaskTime& task_time, Housekeeping& housekeeping)
        : m_app(app)
        , m_task_time(task_time)
        , m_housekeeping(housekeeping)
    {
    }
    Calendar(Calendar const&) = delete;
    Calendar& operator=(Calendar const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] TaskTime& task_time() { return m_task_time; }
    [[nodiscard]] Housekeeping& housekeeping() { return m_housekeeping; }

private:
    App& m_app;
    TaskTime& m_task_time;
    Housekeeping& m_housekeeping;
};

// The App's calendar object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Calendar& of(App&);

} // namespace tovelin::calendar
