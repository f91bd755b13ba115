#include "tabs_window.h"

#include "core/menu.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_shortcuts.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tovelin;

// Ctrl+Tab in a focused workspace window with 50 tabs on the headless shell: the menu's action,
// the shortcut router's lookup and event, and the switch the window's chrome makes on that event
// (to the next tab of the list it holds), up to the next tab's view shown.
// The routing the benchmark's window gets: its one workspace, the tabs' own lookups, and the
// shortcut router without printing (the benchmark switches tabs; nothing it sends prints).
class BenchRouting final : public menu::Routing {
public:
    explicit BenchRouting(App& app)
        : m_app(app)
    {
    }
    std::vector<std::string> open_workspaces() override { return { "ws1" }; }
    std::optional<std::string> current_tab(std::string const& group) override
    {
        auto info = tabs::group_info(m_app, group);
        return info ? info->active_tab : std::nullopt;
    }
    bool page_owns_find(std::string const& tab) override { return tabs::tab_page_owns_find(m_app, tab); }
    void dispatch_shortcut(std::string const& tab, std::string const& key) override
    {
        tabs::dispatch_shortcut(m_app, tab, key, m_printer);
    }
    void download_current(std::string const&) override { }

private:
    struct NoPrinter final : tabs::PagePrinter {
        void print(App&, std::string const&) override { }
    };
    App& m_app;
    NoPrinter m_printer;
};

struct Window : bench::TabWindow {
    std::size_t shown { 0 };
    std::unique_ptr<BenchRouting> routing;

    Window() : TabWindow(50)
    {
        if (!app)
            return;
        shown = ids.size() - 1;
        routing = std::make_unique<BenchRouting>(*app);
        (void)menu::install(*app, routing.get(), nullptr); // the headless shell's menu bar always installs
        shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_ws1", {} });
        // The chrome's part: "next-tab" switches to the tab after the shown one, wrapping round.
        shell.listen("shortcut-ws1", [this](std::string const& payload, std::string const&) {
            if (nlohmann::json::parse(payload, nullptr, false) != "next-tab")
                return;
            shown = (shown + 1) % ids.size();
            (void)tabs::switch_tab(*app, "ws1", std::nullopt, ids[shown]);
        });
    }
};

void ctrl_tab_50_tabs(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        auto before = window.shown;
        menu::on_action(*window.app, "next-tab");
        if (window.shown == before)
            state.SkipWithError("the next tab was not shown");
        auto group = tabs::group_info(*window.app, "ws1");
        if (!group || group->active_tab != window.ids[window.shown])
            state.SkipWithError("the group shows another tab");
    }
    window.shell.run_until_idle();
}
BENCHMARK(ctrl_tab_50_tabs)->Iterations(500);

} // namespace

BENCHMARK_MAIN();
