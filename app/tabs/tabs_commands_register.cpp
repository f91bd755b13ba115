/*
 * Binds command names to the tab functions. A handler reads its named arguments from the Call,
 * runs one function on call.app() and answers through null_or. TV_TRY leaves the handler at the
 * first failure, so an unreadable argument ends the command before its tab function runs. The
 * handlers capture nothing and keep no state, so they can outlive the registration, which starts
 * at register_tab_commands.
 */
#include "tabs/tabs_commands.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "tabs/tabs_audio.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_commands_views.h"
#include "tabs/tabs_from_pages.h"
#include "tabs/tabs_fullscreen.h"
#include "tabs/tabs_move.h"
#include "tabs/tabs_snapshot.h"

namespace tovelin::tabs {

namespace {

using commands::Call;

// Success becomes JSON null, since these functions yield no value; a failure keeps its own error,
// moved through unchanged.
Result<nlohmann::json> null_or(Result<void> done)
{
    if (!done)
        return fail(std::move(done).error());
    return nlohmann::json(nullptr);
}

// The functions behind these commands write tab rows under the database lock and announce the
// window after releasing it; they make no view port call themselves.
void register_row_commands(commands::Registry& registry)
{
    // List order becomes tab order: ["b", "a"] gives b position 0 and a position 1. The first id
    // decides the window, so an unknown first id fails the command, while later unknown ids are
    // skipped.
    registry.add("reorder_tabs", [](Call& call) -> Result<nlohmann::json> {
        auto ids = TV_TRY(call.required<std::vector<std::string>>("tabIds"));
        // Only the failure matters here, the value is dropped. An empty list returns from
        // reorder_tabs before it takes the lock, so for that input this is the sole database
        // check.
        TV_TRY(call.state<DbState>("db"));
        return null_or(reorder_tabs(call.app(), ids));
    });
    // Pinning also moves the tab. With a, b, c unpinned at 0, 1, 2, pinning c renumbers them to c
    // 0, a 1, b 2.
    registry.add("set_tab_pinned", [](Call& call) -> Result<nlohmann::json> {
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        auto pinned = TV_TRY(call.required<bool>("pinned"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(set_tab_pinned(call.app(), tab_id, pinned));
    });
    // Writes the flag of this one tab and leaves its neighbours alone, so several tabs can carry
    // it at once.
    registry.add("set_tab_focused", [](Call& call) -> Result<nlohmann::json> {
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        auto focused = TV_TRY(call.required<bool>("focused"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(set_tab_focused(call.app(), tab_id, focused));
    });
}

// An optional windowId is passed on as it came, without a default filled in here. Handlers that
// look up DbState fail before their function starts when the lookup fails; the others go straight
// to their function.
void register_view_commands(commands::Registry& registry)
{
    registry.add("create_tab", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto url = TV_TRY(call.optional<std::string>("url"));
        // Left out, this stays empty rather than false, so create_tab can tell "not said" from
        // "not private".
        auto incognito = TV_TRY(call.optional<bool>("incognito"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(create_tab(call.app(), workspace_id, window_id, url, incognito));
    });
    registry.add("switch_tab", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(switch_tab(call.app(), workspace_id, window_id, tab_id));
    });
    registry.add("open_url_here", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(open_url_here(call.app(), call.from(), workspace_id, url, window_id));
    });
    registry.add("navigate_workspace", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        return null_or(navigate_workspace(call.app(), call.from(), workspace_id, url));
    });
    registry.add("torn_navigate", [](Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        return null_or(torn_navigate(call.app(), call.from(), window_id, url));
    });
    // Unlike back and forward below, reload has a function of its own for workspaces and checks
    // the database state first.
    registry.add("workspace_reload", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(workspace_reload(call.app(), workspace_id));
    });
    // The main window's group is keyed by its workspace id, so the torn-off bodies serve it.
    registry.add("workspace_go_back", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return null_or(torn_go_back(call.app(), workspace_id));
    });
    registry.add("workspace_go_forward", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return null_or(torn_go_forward(call.app(), workspace_id));
    });
    registry.add("torn_reload", [](Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        return null_or(torn_reload(call.app(), window_id));
    });
    registry.add("torn_go_back", [](Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        return null_or(torn_go_back(call.app(), window_id));
    });
    registry.add("torn_go_forward", [](Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        return null_or(torn_go_forward(call.app(), window_id));
    });
    registry.add("close_tab", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(close_tab(call.app(), workspace_id, window_id, tab_id));
    });
    // Takes no tab id: the caller names only the place, and the function picks the tab.
    registry.add("reopen_closed_tab", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(reopen_closed_tab(call.app(), workspace_id, window_id));
    });
    // Off the main thread the work is only queued, so null may be answered before the view is
    // shown. A window without a group or an active tab also answers null; the error comes when the
    // main thread takes no more tasks.
    registry.add("reveal_active_tab", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return null_or(reveal_active_tab(call.app(), workspace_id));
    });
}

} // namespace

// The single entry point for tab commands: a new group has to be called from here too.
void register_tab_commands(commands::Registry& registry)
{
    register_row_commands(registry);
    register_view_commands(registry);
    register_audio_commands(registry);
    register_from_page_commands(registry);
    register_fullscreen_commands(registry);
    register_snapshot_command(registry);
    register_move_commands(registry);
}

} // namespace tovelin::tabs
