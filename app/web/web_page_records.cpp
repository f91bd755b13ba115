#include "web/web_page_records.h"

#include "core/threads.h"
#include "web/web.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tovelin::web {

namespace {

// Runs the waiting steps one by one until none is left.
void run_waiting(web::PageRecords& records)
{
    for (;;) {
        std::function<void()> step;
        {
            std::lock_guard lock(records.mutex);
            if (records.steps.empty()) {
                records.busy = false;
                records.settled.notify_all();
                return;
            }
            step = std::move(records.steps.front());
            records.steps.pop_front();
        }
        // A failing step ends alone; the ones behind it still run.
        run_guarded("page record", step);
    }
}

// Hands the waiting steps to the pool; runs them here once the pool has stopped taking work, so
// nothing handed in is lost at shutdown. `records.busy` is already set by the caller.
void start_run(App& app, web::PageRecords& records)
{
    if (!app.pool().spawn([&records] { run_waiting(records); }))
        run_waiting(records);
}

} // namespace

void queue_page_record(App& app, std::function<void()> step)
{
    auto& records = app.state<web::Web>().page_records();
    {
        std::lock_guard lock(records.mutex);
        records.steps.push_back(std::move(step));
        if (records.busy)
            return;
        records.busy = true;
    }
    start_run(app, records);
}

void page_record_in_order(App& app, std::function<void()> step)
{
    auto& records = app.state<web::Web>().page_records();
    {
        std::lock_guard lock(records.mutex);
        if (records.busy) {
            records.steps.push_back(std::move(step));
            return;
        }
        records.busy = true;
    }
    run_guarded("page record", step);
    {
        std::lock_guard lock(records.mutex);
        if (records.steps.empty()) {
            records.busy = false;
            records.settled.notify_all();
            return;
        }
    }
    // Steps handed in from other threads meanwhile wait behind this one.
    start_run(app, records);
}

bool wait_page_records(App& app, std::chrono::milliseconds timeout)
{
    auto& records = app.state<web::Web>().page_records();
    std::unique_lock lock(records.mutex);
    return records.settled.wait_for(lock, timeout, [&] { return !records.busy && records.steps.empty(); });
}

} // namespace tovelin::web
