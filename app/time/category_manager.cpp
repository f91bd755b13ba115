/*
 * Opens the category manager window of a workspace and moves a recording timer off a category that
 * was just deleted. The open command builds the window labels and posts show_on_main to the main
 * thread, where the window is looked up, focused or created. on_category_deleted is called by the
 * delete command once its database lock is gone; it looks at the timer under the timer's guard,
 * lets go, picks a replacement and switches.
 */
#include "time/category_manager.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/percent.h"
#include "core/settings_store.h"
#include "time/timer_manager.h"
#include "workspaces/workspace_store_record.h"

#include <cstdio>

namespace tovelin::time::categories {

namespace {

constexpr int WIDTH = 480;
constexpr int HEIGHT = 640;
constexpr int MIN_WIDTH = 380;
constexpr int MIN_HEIGHT = 420;

// The lookup and the creation run in one posted task, so a second request that follows finds the
// window and focuses it instead of making another.
void show_on_main(App& app, std::string const& label, std::string const& parent, std::string const& workspace_id)
{
    auto& shell = app.shell();
    if (shell.has_window(label)) {
        (void)shell.focus_window(label); // fails only when the window closed meanwhile
        return;
    }
    shell::WindowSpec spec;
    spec.label = label;
    spec.title = "Categories";
    spec.width = WIDTH;
    spec.height = HEIGHT;
    spec.min_width = MIN_WIDTH;
    spec.min_height = MIN_HEIGHT;
    // The id goes into the query encoded, so no id can add parameters of its own; hyphens stay.
    spec.app_page = "index.html?view=categories&ws=" + percent::encode(workspace_id, percent::Keep::Unreserved);
    // Asked here and not when the request came in, as the workspace window may have closed in
    // between.
    if (shell.has_window(parent))
        spec.parent = parent;
    // The requester was only told that the work was handed over, so a failure here can only be
    // printed.
    if (auto created = shell.create_window(spec); !created)
        std::fprintf(stderr, "open_category_manager: %s\n", created.error().c_str());
}

} // namespace

Result<void> open_category_manager(App& app, std::string const& workspace_id)
{
    // The labels use the safe form, while the id itself travels on unchanged for the page's query.
    auto safe = workspaces::safe_label(workspace_id);
    auto label = "catmgr_" + safe;
    auto parent = "ws_" + safe;
    // The strings are captured by copy because the task may run after this function has returned.
    if (!app.shell().post_to_main([&app, label, parent, workspace_id] { show_on_main(app, label, parent, workspace_id); }))
        return fail("the main loop is not running");
    return {};
}

void register_manager_commands(commands::Registry& registry)
{
    registry.add("open_category_manager", [](commands::Call& call) -> Result<nlohmann::json> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(open_category_manager(call.app(), workspace));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::time::categories

namespace tovelin::time::timer {

void on_category_deleted(App& app, std::string const& category_id)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    // The workspace is copied out so that it can be used after the guard ends with this block.
    std::optional<std::string> workspace;
    {
        auto inner = guard(*manager);
        if (!inner->workspace || inner->category != category_id)
            return;
        workspace = inner->workspace;
    }
    auto prep = entry_prep(app, *workspace);
    if (prep.default_category && !prep.visible_categories.empty() && !prep.visible_categories.contains(*prep.default_category))
        debug::logf("timer: the starred Task {} in {} no longer exists here - skipped", *prep.default_category, *workspace);
    std::optional<std::string> chosen;
    // If the default is the deleted category itself, it is passed over and the general one is
    // tried next. An empty visible set switches the visibility test off, so then the first
    // candidate other than the deleted one wins.
    for (auto const* candidate : { &prep.default_category, &prep.general_category, &prep.first_category }) {
        if (!*candidate || **candidate == category_id)
            continue;
        if (prep.visible_categories.empty() || prep.visible_categories.contains(**candidate)) {
            chosen = *candidate;
            break;
        }
    }
    // Without a candidate the timer is left as it is.
    if (!chosen)
        return;
    auto grace = grace_setting(app);
    debug::logf("timer: Task {} deleted while recording in {} - switched to {}", category_id, *workspace, *chosen);
    (void)do_switch_category(app, *manager, grace, *chosen); // the status answered is for a page, and no page asked
}

} // namespace tovelin::time::timer
