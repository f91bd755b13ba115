#pragma once

// Start-up registration of the calendar module.
namespace tovelin::calendar {

// Registers the calendar's schema step. Call once at program start, before any database is
// opened; later calls do nothing.
void register_module();

} // namespace tovelin::calendar
