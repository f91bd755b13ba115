#pragma once

#include "core/commands.h"

// The chat's IPC commands: the conversation and message commands (through the product API), the
// preferences and `chat_poll_now`.
namespace tovelin::contacts::chat {

void register_commands(commands::Registry& registry);

} // namespace tovelin::contacts::chat
