#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"
#include "core/sync_state.h"
#include "tabs/tabs_commands_views.h"
#include "tabs/tabs_state.h"

#include <optional>
#include <string>
#include <string_view>

// Helpers shared by the tab command files; not for other modules.
namespace tovelin::tabs::cmd {

// The window id: the given one, else the workspace's main window.
[[nodiscard]] inline std::string window_of(std::string_view workspace_id, std::optional<std::string> const& window_id)
{
    return window_id ? *window_id : std::string(workspace_id);
}

[[nodiscard]] inline bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

[[nodiscard]] inline bool is_torn_window(std::string_view window_id)
{
    return starts_with(window_id, "torn_");
}

// The App's port (see view_port).
[[nodiscard]] TabViewPort& port(App&);

// The database lock, or the poisoned-lock message.
[[nodiscard]] Result<DbGuard> lock_db(App&);

// Runs a statement that may touch private rows: once over shared rows, and once over private rows
// with the cloud queue off, so private tabs never reach the sync outbox. `sql` holds the marker
// "{rows}" where the row filter belongs ("is_incognito = 0" / "is_incognito <> 0").
template<typename... Args>
[[nodiscard]] Result<void> write_split(sql::Connection& db, std::string_view sql, Args const&... args)
{
    std::string text(sql);
    auto marker = text.find("{rows}");
    TV_VERIFY(marker != std::string::npos);
    auto shared = text;
    shared.replace(marker, 6, "is_incognito = 0");
    TV_TRY_VOID(db.execute(shared, args...));
    auto hidden = std::move(text);
    hidden.replace(marker, 6, "is_incognito <> 0");
    sync_state::Applying applying(db);
    return db.execute(hidden, args...);
}

// "tabs-changed-<window>" (its failure is returned), then, when given, "url-changed-<window>"
// with the address (an emission failure is ignored).
[[nodiscard]] Result<void> announce(App&, std::string_view window_id, std::optional<std::string> const& url);

// Which way the new tab of swap_tab leads to the address it replaced.
enum class LeftAs { Back, Forward };

// Replaces the tab by a new row at its place showing the address, then its view by a new one of
// the address's kind; the new tab's trail leads `left` to the replaced row's address. Nothing
// when the row is gone. Worker thread, with the tab-operation permit held.
[[nodiscard]] Result<void> swap_tab(App&, std::string_view tab_id, std::string const& address, LeftAs left);

// The main-thread step that shows a tab in its window, waited for.
[[nodiscard]] Result<void> show_on_main(App&, std::string_view window_id, std::string_view tab_id, std::string_view url);

} // namespace tovelin::tabs::cmd
