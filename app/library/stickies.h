#pragma once

#include "core/commands.h"

// The pinned links ("stickies") of each workspace, shown in the workspace window's side strip.
namespace tovelin::library::stickies {

// Registers list_stickies, add_sticky, update_sticky, delete_sticky, reorder_stickies and
// move_sticky.
void register_commands(commands::Registry& registry);

} // namespace tovelin::library::stickies
