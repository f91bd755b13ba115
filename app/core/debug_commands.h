#pragma once

#include "core/commands.h"

// The commands "debug_note", "debug_dump", "debug_dump_previous" and "debug_log_path".
namespace tovelin::debug {
void register_commands(commands::Registry& registry);
}
