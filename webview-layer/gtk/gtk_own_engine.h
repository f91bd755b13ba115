#pragma once

#include <span>

// The JavaScript engine of the web process our own pages share (Home, and every workspace
// window's toolbar and side strip).
//
// Those pages are panels that react to a click or an event and then sit still. The engine's
// optimising compilers, which pay off for code that runs hot for long, cost that process more
// memory than they save it time (their compiler threads' heaps, their plans, the code they leave),
// so that one process starts with them off: its code runs in the interpreter and the first
// compiler tier. Home's own long lists (its contacts page over 20,000 rows) draw their first rows
// and scroll as fast without them. Web sites in tabs, and our screens shown in a tab of their
// own, keep the engine as it comes.
//
// WebKit reads the engine's options from the environment of each web process it launches, so the
// options are set in ours while that process is launched and put back to the engine's own
// defaults at once. An option someone set themselves stays theirs in every process.
namespace tovelin::gtk {

struct EngineOption {
    char const* variable; // in the environment, as the engine reads it
    char const* name; // as the engine names it (a yes/no option)
    char const* own_pages; // the value the own pages' process starts with
};

// What the own pages' process starts with.
std::span<EngineOption const> own_pages_engine_options();

// Call first in main, before the program's threads start: it gives each option the engine's
// default value in our environment, so that later changes replace a value in place and never
// grow the environment while other threads may read it. Safe to call again.
void prepare_own_pages_engine();

// While one is alive, a web process launched gets the own pages' engine options.
class OwnPagesEngine {
public:
    OwnPagesEngine();
    ~OwnPagesEngine();
    OwnPagesEngine(OwnPagesEngine const&) = delete;
    OwnPagesEngine& operator=(OwnPagesEngine const&) = delete;
};

} // namespace tovelin::gtk
