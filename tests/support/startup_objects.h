#pragma once

#include "core/alerts.h"
#include "core/app.h"
#include "core/settings_store.h"
#include "core/watchdog.h"
#include "platform/platform.h"

#include <memory>

// The objects start-up makes first, for an App a test builds itself: the same objects, made the
// same way, so a test's App finds what the program's does.
namespace tovelin::testing {

// The watchdog, the alerts and the theme flag (the core library's).
inline void add_core_objects(App& app)
{
    app.states().manage(std::make_unique<watchdog::Watchdog>(), "Watchdog");
    app.states().manage(std::make_unique<alerts::Alerts>(), "Alerts");
    app.states().manage(std::make_unique<settings::Theme>(), "Theme");
}

// The core objects and the platform's records; only for test folders that link the platform library.
inline void add_startup_objects(App& app)
{
    add_core_objects(app);
    app.states().manage(std::make_unique<platform::Platform>(), "Platform");
}

// For a fixture that holds its App as a member: declared right after the App, it makes the
// App's objects as the fixture is built.
struct WithCoreObjects {
    explicit WithCoreObjects(App& app) { add_core_objects(app); }
};
struct WithStartupObjects {
    explicit WithStartupObjects(App& app) { add_startup_objects(app); }
};

} // namespace tovelin::testing
