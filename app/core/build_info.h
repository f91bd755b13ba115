#pragma once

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

} // namespace tovelin::build_info
