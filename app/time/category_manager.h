#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <string>

// The category manager helper window, one per workspace, and the timer's answer to a deleted
// category.
namespace tovelin::time::categories {

// Hands the window work to the main thread: focuses the workspace's manager when it is open,
// otherwise builds it (as a child of the workspace's window when that is open). Fails only when
// the main thread cannot be reached.
Result<void> open_category_manager(App&, std::string const& workspace_id);

void register_manager_commands(commands::Registry& registry);

} // namespace tovelin::time::categories

namespace tovelin::time::timer {

// After a category was deleted: a timer that holds it moves to the workspace's default, "General
// Work" or its first category, in that order. Main thread, without the database lock held.
void on_category_deleted(App&, std::string const& category_id);

} // namespace tovelin::time::timer
