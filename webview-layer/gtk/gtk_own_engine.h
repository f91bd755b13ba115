#pragma once

#include <span>

// The JavaScript engine of the web process our own pages share (Home, and every workspace
// window's toolbar and side strip).
//
// Those pages are panels that react to a click or an event and then sit still. The engine's
// optimising compilers, and its first compiler tier as eager as it comes, cost that process more
// memory than the pages themselves (compiler threads' heaps, their plans, machine code made per
// page for functions that ran a few hundred times) and save it no time a person sees. So that
// one process starts with the optimising tiers off and compiles only code that runs hot (a loop
// over a long list still is); the rest runs in the interpreter. Web sites in tabs, and our
// screens shown in a tab of their own (the big lists), keep the engine as it comes.
//
// WebKit reads the engine's options from the environment of each web process it launches, so the
// options are set in ours while that process is launched and put back to the engine's own
// defaults at once. An option someone set themselves stays theirs in every process.
namespace tovelin::gtk {

struct EngineOption {
    char const* variable; // in the environment, as the engine reads it
    char const* name; // as the engine names it
    bool flag; // a yes/no option; else a whole number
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
