#pragma once

#include "core/commands.h"

// The session commands: "sync_session", "sync_sign_in", "sync_sign_up_start",
// "sync_sign_up_finish", "kratos_verification_start", "sync_sign_out".
namespace tovelin::sync {

void register_commands(commands::Registry& registry);

} // namespace tovelin::sync
