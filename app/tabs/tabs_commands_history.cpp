#include "tabs/tabs_commands.h"

#include "core/debug_log.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_state.h"
#include "workspaces/workspace_store_urls.h"

#include <optional>

namespace tovelin::tabs {

namespace {

constexpr std::string_view RELOAD_SCRIPT = "window.location.reload()";
constexpr std::string_view BACK_SCRIPT = "window.history.back()";
constexpr std::string_view FORWARD_SCRIPT = "window.history.forward()";

Result<void> run_in_active_view(App& app, std::string_view window_id, std::string_view script)
{
    auto label = TV_TRY(cmd::port(app).group_webview(app, window_id));
    return app.shell().evaluate_script(label, script);
}

enum class Step { Back, Forward };

// The address the tab's trail holds for the step.
std::optional<std::string> trail_step(App& app, std::string const& tab_id, Step step)
{
    auto& trails = of(app).books().trails;
    std::lock_guard lock(trails.mutex);
    auto found = trails.by_tab.find(tab_id);
    if (found == trails.by_tab.end())
        return std::nullopt;
    return step == Step::Back ? found->second.back : found->second.forward;
}

// Goes back or forward in the window's active tab: in its view while the view has an entry that
// way, else along the tab's trail, which swaps the tab for one of the other view kind.
Result<void> step_history(App& app, std::string_view window_id, Step step)
{
    auto& views = cmd::port(app);
    auto label = TV_TRY(views.group_webview(app, window_id));
    auto& shell = app.shell();
    bool back = step == Step::Back;
    if (back ? shell.can_go_back(label) : shell.can_go_forward(label))
        return shell.evaluate_script(label, back ? BACK_SCRIPT : FORWARD_SCRIPT);
    auto group = views.group_info(app, window_id);
    if (group && group->active_tab) {
        auto tab_id = *group->active_tab;
        if (auto target = trail_step(app, tab_id, step)) {
            // The way back from where the step lands leads to the address left here.
            auto left = back ? cmd::LeftAs::Forward : cmd::LeftAs::Back;
            // The swap writes rows and waits for this thread, so it runs as a task.
            bool queued = app.pool().spawn([&app, tab_id, target = std::move(*target), left] {
                TabOpsHold hold(app, cmd::port(app));
                if (auto swapped = cmd::swap_tab(app, tab_id, target, left); !swapped)
                    debug::logf("history step of {} to {} failed: {}", tab_id, target, swapped.error());
            });
            if (!queued)
                return fail("the worker pool has stopped");
            return {};
        }
    }
    // Nothing to go back to leaves the view where it is: a screen's first entry can be the empty
    // page its process was started on, which the shell does not count as an entry.
    if (back)
        return {};
    return shell.evaluate_script(label, FORWARD_SCRIPT);
}

// The main-thread part of workspace_reload, given the tab to reload.
Result<void> reload_tab_view(App& app, std::string const& workspace_id, std::string const& tab_id, std::string const& url)
{
    auto& views = cmd::port(app);
    auto& shell = app.shell();
    auto label = tab_label(tab_id);
    if (!shell.has_webview(label)) {
        debug::logf("reload {}: active webview gone - rebuilding {}", workspace_id, tab_id);
        views.set_group_active(app, workspace_id, tab_id);
        views.ensure_tab_live(app, workspace_id, tab_id, url);
        views.show_tab_view(app, workspace_id, tab_id);
        return {};
    }
    auto current = shell.webview_url(label);
    bool blank = !current || current->empty() || *current == "about:blank";
    if (blank && !url.empty()) {
        debug::logf("reload {}: webview is blank - navigating to {}", workspace_id, url);
        // A screen's view loads the front end's page of the screen, never the tab's address.
        if (auto page = workspaces::internal_app_url(url, workspace_id))
            return shell.navigate(label, *page);
        if (is_absolute_url(url))
            return shell.navigate(label, url);
    }
    return shell.evaluate_script(label, RELOAD_SCRIPT);
}

} // namespace

Result<void> torn_reload(App& app, std::string_view window_id)
{
    return run_in_active_view(app, window_id, RELOAD_SCRIPT);
}

Result<void> torn_go_back(App& app, std::string_view window_id)
{
    return step_history(app, window_id, Step::Back);
}

Result<void> torn_go_forward(App& app, std::string_view window_id)
{
    return step_history(app, window_id, Step::Forward);
}

Result<void> workspace_reload(App& app, std::string_view workspace_id)
{
    auto& views = cmd::port(app);
    auto group = views.group_info(app, workspace_id);
    std::optional<std::pair<std::string, std::string>> target;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        Result<sql::Statement> statement = fail("");
        if (group && group->active_tab) {
            statement = db.prepare("SELECT id, url FROM tabs WHERE id = ?1");
            if (statement && !statement->bind(1, *group->active_tab))
                return {};
        } else {
            statement = db.prepare("SELECT id, url FROM tabs WHERE window_id = ?1\nORDER BY is_active DESC, position LIMIT 1");
            if (statement && !statement->bind(1, workspace_id))
                return {};
        }
        if (!statement)
            return {};
        auto row = statement->step();
        if (!row || !*row)
            return {};
        target = std::pair { statement->column_text(0), statement->column_text(1) };
    }
    // Views live on the main thread; the task waits there for the answer of the shell.
    auto answer = std::make_shared<Result<void>>();
    TV_TRY_VOID(views.run_on_main_await(app, [&app, answer, workspace = std::string(workspace_id), target = *target] {
        *answer = reload_tab_view(app, workspace, target.first, target.second);
    }));
    return *answer;
}

} // namespace tovelin::tabs
