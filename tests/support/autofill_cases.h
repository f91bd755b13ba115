#pragma once

#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "web/page_scripts.h"
#include "web/web_autofill.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Walks one real tab through the pages "/case/0" .. "/case/<count - 1>" of a loopback server, and
// on each does what the program does after a login page's scan: it fills "ann" / "s3cret" from
// the program's own script world. Each page sets its title to "ready <n>" once it has loaded;
// `read_values` then makes the page's own world set the title to "values <n> <what the fields
// hold>", which is what the run keeps for that case. The tab carries the program's tab scripts, so
// the scans seen are the real ones.
namespace tovelin::testing {

struct AutofillCasesOptions {
    char const* app_name { "autofill-cases" };
    char const* tab { "tab_a1" };
    std::size_t count { 0 };
    // The script that reports every field's value into the title, given the case's number.
    std::function<std::string(std::string const& number)> read_values;
    // Whether only a scan made after the page said "ready" counts (a page that changes its fields
    // while loading is judged as it stands once loaded).
    bool scan_after_load { false };
};

struct AutofillCasesRun {
    int status { -1 };
    std::size_t stopped_at { 0 };
    // Per case: what the first counted scan said of password fields, and the fields' values.
    std::vector<std::optional<bool>> scan_password;
    std::vector<std::string> values;
    // Every page message, for the failure's text.
    std::string log;
};

inline AutofillCasesRun fill_each_case(LoopbackServer const& loopback, AutofillCasesOptions const& options)
{
    struct State {
        std::size_t index { 0 };
        // The current case's page has reported its own address (messages of the page before it
        // are over), has loaded, and has been filled.
        bool arrived { false };
        bool loaded { false };
        bool filling { false };
    };
    AutofillCasesRun run;
    State state;
    run.scan_password.resize(options.count);
    std::string const origin = loopback.url("");
    std::string const tab = options.tab;
    run.status = run_gtk(options.app_name, [&](shell::Shell& s) -> shell::Expected<void> {
        EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            run.log += std::to_string(state.index) + (message.main_frame ? " main " : " sub ") + message.body + "\n";
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object() || !message.main_frame || state.index >= options.count)
                return;
            auto kind = parsed.value("t", "");
            std::string title = parsed.value("title", "");
            std::string number = std::to_string(state.index);
            if (parsed.value("url", "").ends_with("/case/" + number))
                state.arrived = true;
            if (!state.arrived)
                return;
            auto& scanned = run.scan_password[state.index];
            if (kind == "scan" && !scanned && (state.loaded || !options.scan_after_load))
                scanned = parsed.value("pw", false);
            if (title == "ready " + number)
                state.loaded = true;
            if (kind == "filled") {
                (void)s.evaluate_script(tab, options.read_values(number)); // its answer arrives as the page's title
                return;
            }
            if (title.starts_with("values " + number + " ")) {
                run.values.push_back(title.substr(("values " + number + " ").size()));
                state.arrived = state.loaded = state.filling = false;
                if (++state.index == options.count) {
                    s.exit(0);
                    return;
                }
                (void)s.navigate(tab, loopback.url("/case/" + std::to_string(state.index))); // the next page's messages drive the run on
                return;
            }
            // Loaded and scanned once: the program fills the page as it does after a scan.
            if (state.loaded && scanned && !state.filling) {
                state.filling = true;
                (void)s.evaluate_script_isolated(tab, web::autofill::fill_script("__tvfill", origin, "ann", "s3cret")); // "filled" reports it
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_a1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = tab, .window = "ws_a1", .kind = shell::ViewKind::Tab, .url = loopback.url("/case/0"),
            .bounds = { 0, 0, 800, 600 }, .autofill = true });
    });
    run.stopped_at = state.index;
    return run;
}

} // namespace tovelin::testing
