#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <optional>
#include <string>
#include <string_view>

// Single fields of a tab's row, for callers that know a tab only by its id (a page's messages).
// Each read waits for the account database; without the database, a row or a value the answer
// is none.
namespace tovelin::tabs {

// The window the tab shows in; none when its window id is empty too.
[[nodiscard]] std::optional<std::string> tab_window(App&, std::string_view tab_id);
[[nodiscard]] std::optional<std::string> tab_url(App&, std::string_view tab_id);
[[nodiscard]] std::optional<std::string> tab_workspace(App&, std::string_view tab_id);

// The title the tab's page reported becomes the row's title, unless the tab shows an internal
// page (tovelin://) or has that title already. Answers the tab's window when the row changed.
// The caller holds the database guard.
[[nodiscard]] std::optional<std::string> set_title_from_page(sql::Connection&, std::string_view tab_id, std::string const& title);

} // namespace tovelin::tabs
