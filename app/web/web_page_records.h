#pragma once

#include "core/app.h"

#include <chrono>
#include <functional>

// What the program writes down about a tab's page as it loads (the tab's address row, the visit,
// the site's zoom, the title, the loading events) runs off the GTK main thread: while a page
// loads, the engine waits on the main thread to go on with it, and a database write there holds
// the page up. The steps run one after another, in the order they were handed in, so a page's
// start, its title and its end are recorded in the order the engine reported them. A step may
// post to the main thread but never waits for it.
namespace tovelin::web {

// Runs `step` on the worker pool after every step handed in before it (on this thread once the
// pool has stopped).
void queue_page_record(App&, std::function<void()> step);

// Runs `step` after every step handed in before it: at once on this thread when none is waiting
// or running, else on the worker pool behind them.
void page_record_in_order(App&, std::function<void()> step);

// Waits until every step handed in has run; false when `timeout` passed first.
[[nodiscard]] bool wait_page_records(App&, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace tovelin::web
