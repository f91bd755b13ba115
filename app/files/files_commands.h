#pragma once

#include "core/commands.h"

#include <string>

namespace tovelin::files {

// Listings, folders and the one-request operations on files and folders.
void register_store_commands(commands::Registry& registry);
// Uploads, downloads, the viewer's reads, opening files, local folders and folder downloads.
void register_transfer_commands(commands::Registry& registry);

} // namespace tovelin::files
