#pragma once

// The commands "debug_note", "debug_dump", "debug_dump_previous" and "debug_log_path".
namespace tovelin::debug {
void register_commands();
}
