#pragma once

// Start-up registration of the application library.
namespace tovelin::library {

// Registers the library's schema step at its place in the order of the account database's
// tables. Call once at program start, before any database is opened; later calls do nothing.
void register_module();

} // namespace tovelin::library
