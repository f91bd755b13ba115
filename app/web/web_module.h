#pragma once

#include "core/commands.h"

// The web-engine integration's part of the command table.
namespace tovelin::web {

// Registers the module's command bodies: "run_page_eyedropper" {workspaceId} evaluates the page's
// colour picker in the active tab of that window group.
void register_module(commands::Registry& registry);

} // namespace tovelin::web
