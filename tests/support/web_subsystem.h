#pragma once

#include "core/app.h"
#include "web/web.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

// Making an App's web subsystem in a test, as start-up does, with the test's own window layer
// and timer where the App has none. Only for test folders that link the web library.
namespace tovelin::testing {

// For Apps without a window layer: what the window layer would do with a page's events is not done.
class NoWindowLayer final : public web::WindowEvents {
public:
    void navigation(App&, std::string const&, shell::NavEvent const&) override { }
    void dom_ready(App&, std::string const&) override { }
    void load_evidence(App&, std::string const&, std::string const&, nlohmann::json const&) override { }
    void repair_storage(App&, std::string const&) override { }
};

// For Apps without a timer: a page's note goes nowhere.
class NoTimer final : public web::PageNotes {
public:
    void append_note(App&, std::string const&, std::string const&) override { }
};

inline NoWindowLayer& no_window_layer()
{
    static NoWindowLayer layer;
    return layer;
}

inline NoTimer& no_timer()
{
    static NoTimer timer;
    return timer;
}

// Makes the App's Web with the engine handling, delays and tab opener of the web layer itself
// unless the test gives its own. The engine's delegate reaches the shell only on `connect_engine()`.
inline web::Web& make_web(App& app, web::WindowEvents& windows, web::PageNotes& notes, web::Delays& delays = web::scheduler_delays(),
    web::TabOpener& opener = web::tabs_opener(), web::EngineEvents& engine = web::engine_handlers())
{
    app.states().manage(std::make_unique<web::Web>(app, engine, windows, notes, delays, opener), "Web");
    return app.state<web::Web>();
}

} // namespace tovelin::testing
