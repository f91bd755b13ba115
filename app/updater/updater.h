#pragma once

#include "core/app.h"
#include "core/build_info.h"
#include "core/commands.h"
#include "core/expected.h"
#include "updater/updater_http.h"
#include "updater/updater_signature.h"
#include "updater/version_compare.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// Self-update: the periodic and manual check against the update feed, the staged offer, the
// behind-for-a-week bookkeeping, and downloading, verifying and installing a release.
namespace tovelin::updater {

// Device settings (`app_settings`) that aim the updater. No secret lives here: the key is the
// public half of the release-signing key.
inline constexpr std::string_view FEED_BASE_KEY = "updater.feed_base"; // scheme://host[:port]
inline constexpr std::string_view PUBLIC_KEY_KEY = "updater.public_key"; // base64 of the key file
// What this build ships with: the release pipeline passes both with -D when it compiles. A build
// without them checks no feed (an address nobody controls would be worse) and installs nothing.
#ifndef TOVELIN_UPDATE_FEED_BASE
#define TOVELIN_UPDATE_FEED_BASE ""
#endif
#ifndef TOVELIN_UPDATE_PUBLIC_KEY
#define TOVELIN_UPDATE_PUBLIC_KEY ""
#endif
inline constexpr std::string_view FEED_BASE_DEFAULT = TOVELIN_UPDATE_FEED_BASE;
inline constexpr std::string_view PUBLIC_KEY_DEFAULT = TOVELIN_UPDATE_PUBLIC_KEY;

// The check's failure for a build without a feed address.
inline constexpr std::string_view NO_FEED_CONFIGURED = build_info::NO_FEED_CONFIGURED;
inline constexpr std::string_view NO_UPDATE_ANY_MORE = "No update available any more - it may already be installed.";

// The offered release.
struct StagedUpdate {
    std::string version;
    std::string notes; // empty when the feed has none
};

// The App's staged record: empty at start, replaced by every check that finds an update.
[[nodiscard]] std::optional<StagedUpdate> staged(App&);

using Comparator = std::function<bool(Semver const& running, Release const& release)>;

struct UpdaterConfig {
    std::string endpoint; // full feed address
    std::optional<PublicKey> public_key; // none: installing refuses
    Semver running;
    Comparator newer;
    std::filesystem::path install_dir; // the program folder an install replaces
    HttpLimits feed_limits { std::chrono::seconds(15), std::chrono::seconds(60), 1 << 20 };
    HttpLimits package_limits { std::chrono::seconds(15), std::chrono::seconds(1800), 1ULL << 30 };
};

// One updater aimed at one feed. Cheap to build; each check builds its own.
class Updater {
public:
    explicit Updater(UpdaterConfig config) : m_config(std::move(config)) { }

    // Fetches the feed and asks the comparator. None when nothing newer is offered.
    [[nodiscard]] Result<std::optional<Release>> check() const;

    // Downloads the release's package beside the program folder, reporting every chunk, checks
    // its signature, then unpacks and swaps it in. `on_done` runs once the download finished.
    [[nodiscard]] Result<void> download_and_install(
        Release const& release, ChunkCallback const& on_chunk, std::function<void()> const& on_done) const;

    [[nodiscard]] UpdaterConfig const& config() const { return m_config; }

private:
    UpdaterConfig m_config;
};

// Parses the feed document.
[[nodiscard]] Result<Release> parse_feed(std::string_view text);

// An updater from the feed and key settings; "no update feed is configured" without an address,
// "bad update url: {}" for an unusable one.
[[nodiscard]] Result<Updater> build_updater(App&);

// One check: true when an update was found (staged, announced, bookkept). A stop request
// abandons the feed request.
[[nodiscard]] Result<bool> check_once(App&, std::stop_token stop = {});

// How many releases `latest` is ahead of `running`; 99 across a major or minor change; 0 when
// either does not read as a release number.
[[nodiscard]] std::uint64_t releases_behind(std::string_view running, std::string_view latest);

// Records the feed version and, once it has stayed three or more releases ahead for a week,
// reports it once for this running version.
void note_behind(App&, std::string_view latest);

// Command bodies.
[[nodiscard]] Result<nlohmann::json> updater_status(App&);
[[nodiscard]] Result<nlohmann::json> updater_check_now(App&);
[[nodiscard]] Result<nlohmann::json> apply_update(App&);

// Registers "updater_status", "updater_check_now" and "apply_update".
void register_commands(commands::Registry& registry);

// Starts the periodic update check on the App's scheduler: a check 1 s after start, then every 4 h
// until one finds an update. Each check runs on the worker pool.
void start_update_check(App&);
// Cancels the next check and abandons a feed request under way; returns once no check runs.
void stop_update_check(App&);

// What an install needs of the workspace profiles above: disarming their crash-repair sentinels
// before the update's exit, so that exit counts as clean.
class ProfileSentinels {
public:
    virtual ~ProfileSentinels() = default;
    virtual void clear_all(App&) = 0;
};

// The App's updater: the staged offer, the periodic check and the program folder an install
// replaces. Start-up makes it before the first check; the functions above reach it through
// `app.state<updater::Updates>()`. The sentinels must live as long as the App.
class Updates {
public:
    explicit Updates(ProfileSentinels& sentinels);
    ~Updates();
    Updates(Updates const&) = delete;
    Updates& operator=(Updates const&) = delete;

    [[nodiscard]] ProfileSentinels& sentinels() { return m_sentinels; }
    // This file's own records (updater.cpp).
    struct Books;
    [[nodiscard]] Books& books() { return *m_books; }

private:
    ProfileSentinels& m_sentinels;
    std::unique_ptr<Books> m_books;
};

namespace testing {
    // Replaces the program folder that installs of this App replace; none restores the real one.
    void set_install_dir(App&, std::optional<std::filesystem::path> folder);
} // namespace testing

} // namespace tovelin::updater
