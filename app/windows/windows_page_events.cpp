/*
 * Passes the web subsystem's page events on to the window-layer functions that act on them,
 * through one stateless object that gets the App with every call.
 */
#include "windows/windows_page_events.h"

#include "core/debug_log.h"
#include "windows/broker_window.h"
#include "windows/navstall.h"
#include "windows/windows_module.h"
#include "windows/workspaces_repair.h"

namespace tovelin::windows {

namespace {

class TabPageEvents final : public web::WindowEvents {
public:
    void navigation(App& app, std::string const& label, shell::NavEvent const& event) override
    {
        // No label is filtered out here: both handlers get the same event, the tab handling first.
        on_tab_navigation(app, label, event);
        broker::on_navigation(app, label, event);
    }
    void dom_ready(App& app, std::string const& tab_id) override { navstall::on_dom_ready(app, tab_id); }
    void load_evidence(App& app, std::string const& workspace_id, std::string const& tab_id, nlohmann::json const& report) override
    {
        navstall::on_evidence(app, workspace_id, tab_id, report);
    }
    void repair_storage(App& app, std::string const& workspace_id) override
    {
        // This call has no result to return, so a refused repair ends as a log line.
        if (auto repaired = repair_workspace_storage(app, workspace_id); !repaired)
            debug::logf("crash repair ws={}: refused - {}", workspace_id, repaired.error());
    }
};

} // namespace

web::WindowEvents& tab_page_events()
{
    // Made on the first call and kept until exit.
    static TabPageEvents events;
    return events;
}

} // namespace tovelin::windows
