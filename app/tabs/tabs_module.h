#pragma once

// Start-up registration of the tab module.
namespace tovelin::tabs {

// Registers the schema step of the tab tables and the tab commands built so far. Call once at
// program start, before any database is opened and before the first IPC call.
void register_module();

} // namespace tovelin::tabs
