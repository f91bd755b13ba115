#include "tabs/tabs_commands.h"

#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_record.h"

#include <fmt/format.h>

namespace tovelin::tabs {

namespace {

// The window of a tab; an id without a row is named in the answer.
Result<std::string> window_of_tab(sql::Connection& db, std::string_view tab_id)
{
    auto found = TV_TRY(db.query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id));
    if (!found)
        return fail(fmt::format("no tab has the id {}", tab_id));
    return *found;
}

// Sets one flag column of a tab, then announces its window.
Result<void> set_flag(App& app, std::string_view statement, std::string_view tab_id, bool value)
{
    std::string window;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        window = TV_TRY(window_of_tab(db, tab_id));
        TV_TRY_VOID(cmd::write_split(db, statement, tab_id, value));
    }
    return emit_tabs_changed(app, window);
}

} // namespace

Result<void> reorder_tabs(App& app, std::vector<std::string> const& tab_ids)
{
    if (tab_ids.empty())
        return {};
    std::string window;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        window = TV_TRY(window_of_tab(db, tab_ids.front()));
        // All or nothing: an order half written would answer success for tabs that did not move.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        for (std::size_t index = 0; index < tab_ids.size(); ++index) {
            // Ids of other windows, and ids without a row, match nothing and stay untouched.
            TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET position = ?2 WHERE id = ?1 AND window_id = ?3 AND {rows}", tab_ids[index],
                static_cast<std::int64_t>(index), window));
        }
        TV_TRY_VOID(transaction.commit());
    }
    return emit_tabs_changed(app, window);
}

Result<void> set_tab_pinned(App& app, std::string_view tab_id, bool pinned)
{
    std::string window;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        window = TV_TRY(window_of_tab(db, tab_id));
        // The pin and the new order land together or not at all.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_pinned = ?2 WHERE id = ?1 AND {rows}", tab_id, pinned));

        // Pinned tabs first, each group in its old order, renumbered without gaps.
        std::vector<std::string> order;
        {
            auto statement = TV_TRY(db.prepare("SELECT id FROM tabs WHERE window_id = ?1 ORDER BY is_pinned DESC, position"));
            TV_TRY_VOID(statement.bind(1, window));
            while (TV_TRY(statement.step())) {
                if (!statement.column_is_null(0))
                    order.push_back(statement.column_text(0));
            }
        }
        for (std::size_t index = 0; index < order.size(); ++index)
            TV_TRY_VOID(cmd::write_split(
                db, "UPDATE tabs SET position = ?2 WHERE id = ?1 AND {rows}", order[index], static_cast<std::int64_t>(index)));
        TV_TRY_VOID(transaction.commit());
    }
    return emit_tabs_changed(app, window);
}

Result<void> set_tab_focused(App& app, std::string_view tab_id, bool focused)
{
    return set_flag(app, "UPDATE tabs SET is_focused = ?2 WHERE id = ?1 AND {rows}", tab_id, focused);
}

Result<void> reveal_active_tab(App& app, std::string_view workspace_id)
{
    auto& shell = app.shell();
    auto reveal = [&app, window = std::string(workspace_id)] {
        auto port = view_port(app);
        if (!port)
            return;
        auto group = port->group_info(app, window);
        if (group && group->active_tab)
            port->show_tab_view(app, window, *group->active_tab);
    };
    if (shell.is_main_thread()) {
        reveal();
        return {};
    }
    if (!shell.post_to_main(std::move(reveal)))
        return fail("the main thread no longer takes tasks");
    return {};
}

} // namespace tovelin::tabs
