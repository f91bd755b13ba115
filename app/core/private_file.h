#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tovelin {

// Key files are written so that a kill at any moment leaves either no file or the whole file:
// the bytes go to a fresh temporary file beside `path` (0600, no symlink followed), are synced,
// and only then is the temporary file moved to `path` and the folder synced. Temporary files left
// by a killed process are removed by the next write of the same file.
//
// Creates `path`, which must not exist yet: returns EEXIST and leaves an existing file alone.
// Returns 0, or the errno of the failure.
[[nodiscard]] int write_new_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes);
// The same, but replaces whatever file is at `path`.
[[nodiscard]] int replace_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes);

} // namespace tovelin
