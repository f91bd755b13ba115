#pragma once

// Registers the workspace table's schema step (first in the order) and the command bodies of
// workspace records, preferences and the Home search. Call once at start-up, before any database
// is opened; later calls do nothing.
namespace tovelin::workspaces {

void register_module();

} // namespace tovelin::workspaces
