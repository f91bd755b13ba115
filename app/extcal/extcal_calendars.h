#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The linked account's calendars and the binding of one of them to a workspace.
namespace tovelin::extcal {

struct ExtCalendar {
    std::string id;
    std::string name;
    bool primary { false };
    bool read_only { false };
};
[[nodiscard]] nlohmann::ordered_json to_json(ExtCalendar const&);

// The account's calendars, primary first, then by name (bytes); records the account's address on
// the way. Blocks; never call it holding the database guard.
[[nodiscard]] Result<std::vector<ExtCalendar>> list_calendars(App&, std::string const& workspace_id);

// Binds the calendar: refuses one a live connected workspace holds, releases it from archived or
// deleted holders, and leaves the link "connected" for a full pull of the new calendar.
[[nodiscard]] Result<void> select_calendar(App&, std::string const& workspace_id, std::string const& calendar_id, std::string const& calendar_name);

// "extcal_list_calendars", "extcal_select_calendar" and "extcal_previous_owner".
void register_calendar_commands(commands::Registry& registry);

} // namespace tovelin::extcal
