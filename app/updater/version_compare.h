#pragma once

#include "core/build_info.h"
#include "core/expected.h"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Release numbers of the update feed and the rule that decides whether a release is offered in
// place of the running build.
namespace tovelin::updater {

// A Semantic Versioning 2.0.0 version: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct Semver {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::vector<std::string> pre; // dot-separated identifiers; empty for a release
    std::vector<std::string> build; // build metadata identifiers

    // Strict parse: no leading "v", no leading zeros in numbers, no empty identifiers.
    [[nodiscard]] static Result<Semver> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
};

// Precedence as Semantic Versioning defines it (a pre-release is lower than its release); equal
// versions are then ordered by their build metadata, so the order is total.
[[nodiscard]] std::strong_ordering compare(Semver const& a, Semver const& b);

struct PlatformEntry {
    std::string url;
    std::string signature;
};

// One release as the feed describes it.
struct Release {
    Semver version;
    std::string notes; // empty when the feed has none
    std::optional<std::int64_t> pub_date; // Unix seconds
    std::map<std::string, PlatformEntry> platforms;
};

// RFC 3339 date-time with "Z" or a numeric offset, to Unix seconds (fractions dropped).
[[nodiscard]] Result<std::int64_t> parse_rfc3339(std::string_view text);

// What this build is, as the comparator needs it. Tests pass their own values.
struct BuildIdentity {
    std::string_view label { build_info::BUILD_STAMP };
    std::int64_t time { build_info::BUILD_TIME_UNIX };
    std::string_view platform_key { build_info::FEED_PLATFORM_KEY };
    std::string_view stamp_marker { build_info::STAMP_MARKER };
};

// The build stamp inside a download address: from just after the marker's leading underscore
// of its first occurrence up to the next underscore. None when either is missing.
[[nodiscard]] std::optional<std::string> build_stamp(std::string_view url, std::string_view marker);

// True when `release` is to be offered in place of the running version: a higher version, or
// the same version rebuilt and published after this build. Logs only in the same-version case.
[[nodiscard]] bool newer(Semver const& running, Release const& release, BuildIdentity const& build = {});

} // namespace tovelin::updater
