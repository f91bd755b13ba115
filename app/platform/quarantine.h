#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Marks a file just written for a web page (a finished download, data saved from a page) with the
// address it came from, as the freedesktop extended attributes "user.xdg.origin.url" and, when
// known, "user.xdg.referrer.url". File managers show them; the outcome is only logged.
namespace tovelin::platform::quarantine {

inline constexpr char const* ORIGIN_ATTRIBUTE = "user.xdg.origin.url";
inline constexpr char const* REFERRER_ATTRIBUTE = "user.xdg.referrer.url";

// Runs on the caller's thread and takes no lock of the application.
void stamp(std::filesystem::path const& file, std::string_view data_url, std::optional<std::string_view> referrer = std::nullopt);

} // namespace tovelin::platform::quarantine
