#pragma once

// The JavaScript engine of the web process our own pages share (Home, and every workspace
// window's toolbar and side strip).
//
// Those pages are panels that react to a click or an event and then sit still; the engine's
// optimising compilers, which pay off for code that runs hot for long, cost that process more
// memory than the pages themselves (their compiler threads' heaps, their plans, the code they
// leave) and save it no time a person sees. So that one process starts with them off: its code
// runs in the interpreter and the first compiler tier. Web sites in tabs, and our screens shown
// in a tab of their own (the big lists), keep the engine as it comes.
//
// WebKit reads the engine's options from the environment of each web process it launches, so
// the option is set in ours while that process is launched and put back to the engine's default
// at once. Someone who set the option themselves keeps it in every process.
namespace tovelin::gtk {

// The environment variable, and the values a launch sees inside and outside OwnPagesEngine.
inline constexpr char const* OWN_PAGES_ENGINE_OPTION = "JSC_useDFGJIT";
inline constexpr char const* OWN_PAGES_ENGINE_VALUE = "false";
inline constexpr char const* ENGINE_DEFAULT_VALUE = "true";

// Call first in main, before any thread starts: it gives the option its default value, so that
// later changes replace a value in place and never grow the environment while other threads
// may read it. Safe to call again.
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
