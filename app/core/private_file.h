#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tovelin {

// Creates `path`, which must not exist yet, readable by the owner only (0600, no symlink
// followed), writes every byte and syncs it. Returns 0, or the errno of the failure; a partly
// written file is removed.
[[nodiscard]] int write_new_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes);

} // namespace tovelin
