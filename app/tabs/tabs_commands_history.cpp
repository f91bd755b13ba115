#include "tabs/tabs_commands.h"

#include "core/debug_log.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_records.h"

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
    return run_in_active_view(app, window_id, BACK_SCRIPT);
}

Result<void> torn_go_forward(App& app, std::string_view window_id)
{
    return run_in_active_view(app, window_id, FORWARD_SCRIPT);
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
