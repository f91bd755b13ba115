#include "tabs_window.h"

#include "core/menu.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_shortcuts.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tovelin;

// Ctrl+Tab in a focused workspace window with 50 tabs on the headless shell: the menu's action,
// the shortcut router's lookup and event, and the switch the window's chrome makes on that event
// (to the next tab of the list it holds), up to the next tab's view shown.
struct Window : bench::TabWindow {
    std::size_t shown { 0 };

    Window() : TabWindow(50)
    {
        if (!app)
            return;
        shown = ids.size() - 1;
        App* handle = app.get();
        menu::set_hooks(*app, [handle](menu::Hooks& hooks) {
            hooks.open_workspaces = [] { return std::vector<std::string> { "ws1" }; };
            hooks.current_tab = [handle](std::string const& group) -> std::optional<std::string> {
                auto info = tabs::group_info(*handle, group);
                return info ? info->active_tab : std::nullopt;
            };
            hooks.page_owns_find = [handle](std::string const& tab) { return tabs::tab_page_owns_find(*handle, tab); };
            hooks.dispatch_shortcut = [handle](std::string const& tab, std::string const& key) {
                // The benchmark switches tabs; nothing it sends prints.
                struct NoPrinter final : tab_host::PagePrinter {
                    void print(App&, std::string const&) override { }
                };
                static NoPrinter printer;
                tab_host::dispatch_shortcut(*handle, tab, key, printer);
            };
        });
        (void)menu::install(*app, nullptr);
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
