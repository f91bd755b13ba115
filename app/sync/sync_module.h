#pragma once

// The session commands: "sync_session", "sync_sign_in", "sync_sign_up_start",
// "sync_sign_up_finish", "kratos_verification_start", "sync_sign_out".
namespace tovelin::sync {

void register_commands();

} // namespace tovelin::sync
