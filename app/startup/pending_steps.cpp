#include "startup/pending_steps.h"

// Every function here does nothing until its module exists (see the header).
namespace tovelin::startup::pending {

} // namespace tovelin::startup::pending
