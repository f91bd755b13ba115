#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"
#include "startup/pending_states.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Steps that start-up and the quit grace call in modules that do not exist yet. Each does nothing
// until its module exists; the module that lands removes its entry here and the caller switches to
// the real function of the same name.
namespace tovelin::startup::pending {

} // namespace tovelin::startup::pending
