#pragma once


// Managed states and process-wide values that start-up registers for subsystems whose modules do
// not exist yet. Each holds only what start-up puts into it. They live in their own namespace so
// that the real types, when their modules land, cannot be confused with these by the state
// registry; the module that lands replaces its entry here and start-up registers the real type.
namespace tovelin::startup::pending {

// Registered empty by start-up.
struct UploadCancels { };

} // namespace tovelin::startup::pending
