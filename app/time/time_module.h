#pragma once

// Start-up registration of time tracking.
namespace tovelin::time_tracking {

// Registers the categories' schema step and the commands built here. Once, before any database
// opens; later calls do nothing.
void register_module();

} // namespace tovelin::time_tracking
