/*
 * Joins one App to the web engine and supplies the default collaborators that a `Web` is built
 * with. Engine events pass through the bridge to an `EngineEvents`, whose default here hands them
 * to the folder's free functions. The other two defaults run delayed steps on the main thread and
 * open tabs beside a source tab. A `Web` must be constructed before `connect_engine()` can offer
 * its bridge to the shell.
 */
#include "web/web.h"

#include "core/debug_log.h"
#include "tabs/tabs_from_pages.h"
#include "web/downloads_flow.h"
#include "web/web_crash.h"
#include "web/web_engine.h"
#include "web/web_permissions.h"

namespace tovelin::web {

namespace {

// The engine's events as this layer handles them.
class EngineHandlers final : public EngineEvents {
public:
    void navigation(App& app, std::string const& label, shell::NavEvent const& event) override { on_navigation(app, label, event); }
    void media_permission(App& app, std::string const& label, std::string const& origin, std::string const& kind,
        shell::MediaDecision decision) override
    {
        // The decision is moved on, so the duty to answer it passes to the callee.
        permissions::on_media_request(app, label, origin, kind, std::move(decision));
    }
    void process_terminated(App& app, std::string const& label) override { on_process_terminated(app, label); }
    void did_close(App& app, std::string const& label) override { on_did_close(app, label); }
    void save_data(App& app, std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name,
        std::string const& mime_type, std::string const& url) override
    {
        on_save_data(app, label, data, suggested_name, mime_type, url);
    }
    void log(App&, std::string const& line) override { debug::log("lumo: " + line); }
};

// The delay is a minimum: once it has passed, the step is still only posted to the main thread.
class SchedulerDelays final : public Delays {
public:
    void run_after(App& app, std::chrono::milliseconds delay, std::function<void()> step) override
    {
        // The App's scheduler drops the step if the App goes first; the step itself runs on the
        // main thread, which the scheduler's thread must not wait for.
        App* handle = &app;
        // False only when the loop is gone at shutdown.
        auto id = app.scheduler().after(delay, "delayed-step", [handle, step = std::move(step)] { (void)handle->shell().post_to_main(step); });
        // An id of 0 means nothing was scheduled; the caller isn't told, so the log line is the
        // only trace.
        if (id == 0)
            debug::log("delayed step dropped: the scheduler has stopped");
    }
};

class TabsOpener final : public TabOpener {
public:
    void open_beside(App& app, std::string const& source_tab_id, std::string const& url) override
    {
        tabs::start_open_in_new_tab(app, source_tab_id, url);
    }
};

} // namespace

// The object is built once, on the first call, even if threads race; a field added to its class
// would be shared between Apps.
EngineEvents& engine_handlers()
{
    static EngineHandlers handlers;
    return handlers;
}

Delays& scheduler_delays()
{
    static SchedulerDelays delays;
    return delays;
}

TabOpener& tabs_opener()
{
    static TabsOpener opener;
    return opener;
}

// The collaborators are kept as references, so they must outlive this object. Only the bridge is
// held by shared pointer, because the shell may keep it longer.
Web::Web(App& app, EngineEvents& engine, WindowEvents& windows, PageNotes& notes, Delays& delays, TabOpener& opener)
    : m_app(app)
    , m_engine(engine)
    , m_windows(windows)
    , m_notes(notes)
    , m_delays(delays)
    , m_opener(opener)
    , m_bridge_to_engine(std::make_shared<EngineBridge>(app, engine))
{
}

// Runs before any member is destroyed, so forwarding ends while the state its handlers use still
// exists.
Web::~Web() { m_bridge_to_engine->stop_forwarding(); }

void Web::connect_engine()
{
    if (!m_app.shell().attach_engine(m_bridge_to_engine)) {
        debug::log("engine(linux): another delegate already hears the engine; this App's is not attached");
        return;
    }
    debug::log("engine(linux): lumo hooks installed");
}

} // namespace tovelin::web
