#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include "shell.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// Camera and microphone requests of tab pages. A request is answered at once from the decisions
// the user remembered for that workspace and site (table `site_permissions`), or it waits while
// the tab's window chrome asks the user ("permission-request-<group>") until "respond_permission"
// brings the answer. Nothing is granted without the user's answer. The prompt names the devices
// asked: "camera", "microphone" or, for a combined request, "camera+microphone".
namespace tovelin::web::permissions {

// Device codes as stored.
inline constexpr std::int64_t MICROPHONE = 1;
inline constexpr std::int64_t CAMERA = 2;

// Managed state: the prompt ids, taken in order from 0.
struct PermState {
    std::atomic<std::uint64_t> next_id { 0 };
};

// The engine's request for the view `label`; `origin` is "scheme://host[:port]", `kind`
// "camera", "microphone" or "camera+microphone". Calls `decision` now or when the user answers.
// Main thread.
void on_media_request(App&, std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision);

// The remembered decision, or none (no row, or no database).
[[nodiscard]] std::optional<bool> lookup_decision(App&, std::string const& workspace_id, std::string const& origin, std::int64_t code);
// Stores (or replaces) the decision; does nothing without a database.
void remember_decision(App&, std::string const& workspace_id, std::string const& origin, std::int64_t code, bool allow);

// Hands the user's answer to the main thread, which completes the waiting request (and stores the
// decision for every device asked when `remember`). An unknown id is logged and otherwise
// ignored. Fails with the shell's text when the main thread takes no more work.
[[nodiscard]] Result<void> respond_permission(App&, std::uint64_t id, bool allow, bool remember);

// Registers "respond_permission".
void register_commands(commands::Registry& registry);

} // namespace tovelin::web::permissions
