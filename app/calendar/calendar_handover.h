#pragma once

#include "calendar/calendar_entries.h"
#include "core/commands.h"

// Handing a departing member's open work in a shared workspace (and its sub-workspaces) to
// another member.
namespace tovelin::calendar {

struct HandoverInput {
    std::string workspace_id;
    std::string from_account;
    OptText from_email;
    OptText to_account;
    bool dry_run { true };
};

struct HandoverCounts {
    std::int64_t attendee_only { 0 };
    std::int64_t events { 0 };
    std::int64_t tasks { 0 };
};

inline constexpr char const* HANDOVER_ROLE_MESSAGE = "Only the owner or an admin of this workspace can hand over a member's work.";

// A dry run counts and writes nothing; a real run counts and writes.
[[nodiscard]] Result<HandoverCounts> team_reassign_departing(App&, HandoverInput const&);
[[nodiscard]] nlohmann::json to_json(HandoverCounts const&);

void register_handover_commands(commands::Registry& registry);

} // namespace tovelin::calendar
