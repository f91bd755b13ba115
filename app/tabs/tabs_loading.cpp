/*
 * Looks up the tab's window in the database and announces the loading state there, by event and,
 * for a torn-off window, by a script call queued for the main thread.
 */
#include "tabs/tabs_loading.h"

#include "tabs/tabs_row_reads.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tovelin::tabs {

void emit_tab_loading(App& app, std::string_view tab_id, bool loading)
{
    auto window = read_field(app, "SELECT window_id FROM tabs WHERE id = ?1", tab_id);
    if (!window)
        return;
    app.emit("tab-loading-" + *window, nlohmann::json { { "tabId", std::string(tab_id) }, { "loading", loading } });
    if (window->size() > 4 && window->starts_with("torn_")) {
        auto toolbar = "torntoolbar_" + *window;
        // dump() quotes and escapes the id as a script string; the && skips the call while the
        // toolbar page has not defined the function.
        auto script = fmt::format("window.__tovelinLoading&&window.__tovelinLoading({},{})", nlohmann::json(std::string(tab_id)).dump(),
            loading ? "true" : "false");
        // False only when the loop is gone at shutdown.
        (void)app.shell().post_to_main([&app, toolbar, script] {
            if (app.shell().has_webview(toolbar))
                (void)app.shell().evaluate_script(toolbar, script); // fails only when the view closed meanwhile
        });
    }
}

} // namespace tovelin::tabs
