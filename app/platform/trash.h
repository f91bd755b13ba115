#pragma once

#include "core/expected.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The freedesktop Trash: items in <trash>/files, each with a record in <trash>/info that file
// managers read to restore it.
namespace tovelin::platform::trash {

// The user's Trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash; none without either.
[[nodiscard]] std::optional<std::filesystem::path> home_trash();

// The name to try in <trash>/files on the given attempt (1 for the first).
using NameFor = std::function<std::string(std::uint64_t attempt)>;

// Moves `item` (a file or a folder) into `trash` under the first free name `name_for` gives,
// creating the Trash's folders when missing. The record is claimed first (created exclusively),
// so two moves never share a name. Gives the item's new path; on failure the item is where it was.
[[nodiscard]] Result<std::filesystem::path> move_to(
    std::filesystem::path const& item, std::filesystem::path const& trash, NameFor const& name_for);

} // namespace tovelin::platform::trash
