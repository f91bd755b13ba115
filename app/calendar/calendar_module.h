#pragma once

// Start-up registration of the calendar module.
namespace tovelin::calendar {

// Registers the calendar's schema step (once) and its commands (again on every call). Call at
// program start, before any database is opened.
void register_module();

} // namespace tovelin::calendar
