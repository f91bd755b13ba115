#pragma once

#include "core/commands.h"

namespace tovelin::contacts {

// The commands of contacts, the workspace profile, deals, the filed e-mails and the action notice.
void register_module(commands::Registry& registry);

} // namespace tovelin::contacts
