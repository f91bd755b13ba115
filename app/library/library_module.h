#pragma once

// Start-up registration of the application library.
namespace tovelin::library {

// Registers the library's schema step at its place in the order of the account database's
// tables, and its commands. Call at program start, before any database is opened; the schema
// step is registered once, the commands again on every call.
void register_module();

} // namespace tovelin::library
