#pragma once

#include "core/commands.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Taking over the bookmarks of a Google Chrome or Microsoft Edge profile on this computer. The
// browsers' files ("Local State" and a profile's "Bookmarks") are only read.
namespace tovelin::library::bookmarks_import {

// Reads an environment variable; none when unset.
using EnvReader = std::function<std::optional<std::string>(char const*)>;

// The browsers' data folders as (browser key, folder), in the order they are searched: Chrome,
// then Edge, under $XDG_CONFIG_HOME (when set and absolute) or else $HOME/.config. Does not look
// at the disk.
[[nodiscard]] std::vector<std::pair<std::string, std::filesystem::path>> chromium_bases(EnvReader const&);

// The import reads and checks the whole file first, then writes its folders and bookmarks in
// slices of at most this many rows, each one transaction under its own take of the database lock,
// so that another command waits for one slice at most. When a slice fails, the slices written
// before it stay and the import answers the failure, saying what was kept; a second import asked
// for while one is running is refused.
inline constexpr std::size_t IMPORT_SLICE_ROWS = 500;

// Registers list_browser_profiles and import_browser_bookmarks.
void register_commands(commands::Registry& registry);

} // namespace tovelin::library::bookmarks_import
