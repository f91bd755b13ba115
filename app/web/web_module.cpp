/*
 * Fills the command registry with the web module's commands and holds the body of the page colour
 * picker. That command finds the active tab in the database, posts the script's start to the main
 * thread and waits on a promise for its result; the other commands are added by their own modules.
 */
#include "web/web_module.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "tabs/tabs_records.h"
#include "web/downloads_list.h"
#include "web/page_scripts.h"
#include "web/web_autofill.h"
#include "web/web_find.h"
#include "web/web_media.h"
#include "web/web_permissions.h"

#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tovelin::web {

namespace {

// The label of the active tab's view in a window group, or none.
std::optional<std::string> active_tab_label(App& app, std::string const& group)
{
    // Should several tabs of the group be marked active, the one with the lowest position is
    // taken.
    auto id = workspace_store::read_text(app.try_state<DbState>(),
        "SELECT id FROM tabs WHERE window_id = ?1 AND is_active = 1 ORDER BY position LIMIT 1", group);
    if (!id)
        return std::nullopt;
    return tabs::tab_label(*id);
}

Result<nlohmann::json> run_page_eyedropper(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto label = active_tab_label(call.app(), workspace_id);
    if (!label)
        return fail("No active tab to pick from");
    // Views are reached on the main thread only; this task waits for that step.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto answer = outcome->get_future();
    auto& app = call.app();
    // The label is copied into the step, while the App is only referenced and must outlive it.
    bool posted = app.shell().post_to_main([&app, label = *label, outcome] {
        // The tab may have closed since its label was read, so the view is looked up again here.
        // Each path sets the promise exactly once, as a second set_value would throw.
        if (!app.shell().has_webview(label)) {
            outcome->set_value(fail("Active tab webview not found"));
            return;
        }
        outcome->set_value(app.shell().evaluate_script(label, page_scripts::picker_script()));
    });
    if (!posted)
        return fail("Active tab webview not found");
    try {
        // Blocks the calling thread until the step has set its result, so the main thread must not
        // be the one that waits here.
        TV_TRY_VOID(answer.get());
    } catch (std::future_error const&) {
        return fail("Active tab webview not found"); // the loop ended before the step ran
    }
    // Success says only that the script was handed to the view; a picked colour is not part of
    // this answer.
    return nlohmann::json(nullptr);
}

} // namespace

void register_module(commands::Registry& registry)
{
    registry.add("run_page_eyedropper", run_page_eyedropper);
    downloads::register_commands(registry);
    register_find_commands(registry);
    media::register_commands(registry);
    permissions::register_commands(registry);
    autofill::register_commands(registry);
}

} // namespace tovelin::web
