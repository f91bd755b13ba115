#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

// Constants fixed when the program is built. Platform-named values are the Linux counterparts.
namespace tovelin::build_info {

inline constexpr std::string_view VERSION = "2.1.12";
inline constexpr std::string_view BUILD_STAMP = "linux-release-1113-1102";
inline constexpr std::int64_t BUILD_TIME_UNIX = 1794567724;
inline constexpr std::string_view APP_ID = "com.tovelin.app";
inline constexpr std::string_view FEED_PATH = "/linux/latest.json";
inline constexpr std::string_view FEED_PLATFORM_KEY = "linux-x86_64";
inline constexpr std::string_view STAMP_MARKER = "_linux-";
// The update check's failure for a build without a feed address; the menu tells it apart from a
// failure worth retrying.
inline constexpr std::string_view NO_FEED_CONFIGURED = "no update feed is configured";
// The error of a write refused because another program holds the file busy: Windows reports a
// sharing violation (raw code 32); on Linux the nearest refusal is "text file busy".
inline constexpr int FILE_BUSY_ERROR = ETXTBSY;

} // namespace tovelin::build_info
