#pragma once

#include "core/commands.h"
#include "core/sql.h"

#include <cstdint>
#include <string_view>

// Each workspace's bookmark tree: bookmarks and folders under the two fixed roots "bar" (the
// bookmarks bar) and "other".
namespace tovelin::library::bookmarks {

inline constexpr std::string_view ROOT_BAR = "bar";
inline constexpr std::string_view ROOT_OTHER = "other";
inline constexpr std::string_view CHANGED_EVENT = "bookmarks-changed-";

// One more than the highest position among the parent's children in both tables, or 0 when it
// has none or the read fails. The caller holds the database lock.
[[nodiscard]] std::int64_t next_position(sql::Connection&, std::string_view workspace_id, std::string_view parent_id);

// Registers the ten bookmark commands.
void register_commands(commands::Registry& registry);

} // namespace tovelin::library::bookmarks
