#pragma once

#include "core/commands.h"

// Start-up registration of the cloud files commands.
namespace tovelin::files {

void register_module(commands::Registry& registry);

} // namespace tovelin::files
