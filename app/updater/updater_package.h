#pragma once

#include "core/expected.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

// Update packages: a tar archive (POSIX ustar, with GNU long names and pax path records) of the
// whole program folder. Installing unpacks it beside the installed folder and swaps the two by
// rename, so a failure at any step leaves the installed folder as it was.
namespace tovelin::updater {

// Present at the top of every program folder the updater may replace, and of every package.
// A copy of the program placed by the system's package manager has none and is never touched.
inline constexpr std::string_view INSTALL_MARKER = ".tovelin-program-folder";

struct UnpackLimits {
    std::uint64_t max_total_bytes { 2ULL << 30 };
    std::uint64_t max_entries { 200000 };
};

// Unpacks `archive` into the existing folder `into`. Refuses absolute names, "..", links that
// could lead outside `into`, hard links, devices, and anything written through a link.
[[nodiscard]] Result<void> unpack_tar(
    std::filesystem::path const& archive, std::filesystem::path const& into, UnpackLimits const& limits = {});

// Replaces the program folder `install_dir` with the contents of the (already verified) package.
[[nodiscard]] Result<void> install_package(std::filesystem::path const& archive, std::filesystem::path const& install_dir);

} // namespace tovelin::updater
