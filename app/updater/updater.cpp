/*
 * Finds a newer release through the update feed, remembers the offer for the App and, on request,
 * downloads, verifies and installs it. The periodic path runs from start_update_check through the
 * scheduler to run_check on the worker pool; the commands call the same check_once or build their
 * own Updater. Each path reads the settings afresh in build_updater, so a changed feed address or
 * key applies from the next check. The shared state sits in Updates::Books, each part behind its
 * own mutex. An Updates must therefore exist before these functions run, and stop_update_check
 * must return before it is destroyed.
 */
#include "updater/updater.h"

#include "core/app.h"
#include "core/build_info.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text_json.h"
#include "platform/install_location.h"
#include "updater/updater_package.h"

#include <fmt/format.h>

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace tovelin::updater {

namespace fs = std::filesystem;

namespace {

    // These three settings carry note_behind from one run to the next: the version last offered,
    // the wall-clock second it was first seen, and the running version already reported.
    constexpr std::string_view BEHIND_LATEST_KEY = "updater.behind_latest";
    constexpr std::string_view BEHIND_SINCE_KEY = "updater.behind_since";
    constexpr std::string_view BEHIND_REPORTED_KEY = "updater.behind_reported";
    constexpr std::chrono::seconds FIRST_CHECK_DELAY { 1 };
    constexpr std::chrono::seconds CHECK_INTERVAL { 14400 };

    // The App's staged record.
    struct Staged {
        std::mutex mutex; // guards record
        std::optional<StagedUpdate> record;
    };

    // The App's replacement for the program folder (tests install into a folder of their own).
    struct InstallDirOverride {
        std::mutex mutex; // guards folder
        std::optional<fs::path> folder;
    };

    // The records above, held by the App's Updates (defined below it).
    Staged& STAGED(App& app);
    // Declared here and defined near the end, because the bodies need Updates::Books to be a
    // complete type.
    InstallDirOverride& INSTALL_DIR(App& app);

    // Held while an install runs, so two clicks cannot swap the program folder twice. It stays
    // process-wide on purpose: the program folder is the running binary's, shared by every App.
    std::mutex g_installing;

    // Returns a view into the caller's text, so it must not outlive that text; blank or empty
    // input gives an empty view.
    std::string_view trim_space(std::string_view text)
    {
        constexpr std::string_view space = " \t\n\r\f\v";
        auto first = text.find_first_not_of(space);
        if (first == std::string_view::npos)
            return {};
        auto last = text.find_last_not_of(space);
        return text.substr(first, last - first + 1);
    }

    // An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
    std::optional<std::uint64_t> parse_unsigned(std::string_view text)
    {
        // from_chars takes no plus sign, so one is removed by hand: "+7" reads as 7, while "++7"
        // and "-7" give none.
        if (text.starts_with('+'))
            text.remove_prefix(1);
        if (text.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The end must also be reached, or "12a" would pass as 12.
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    struct ReleaseNumber {
        std::uint64_t major;
        std::uint64_t minor;
        std::uint64_t patch;
    };

    // Cuts one part off the front per round. For "1.4.12" the rounds read 1, then 4, then 12,
    // where no dot is left and the whole rest is taken. "1.4" fails in the second round for want
    // of a dot, and "1.4.2-rc" fails because "2-rc" is not a number.
    std::optional<ReleaseNumber> release_number(std::string_view text)
    {
        text = trim_space(text);
        std::uint64_t parts[3] = {};
        for (int i = 0; i < 3; ++i) {
            auto dot = text.find('.');
            if (i < 2 && dot == std::string_view::npos)
                return std::nullopt;
            auto value = parse_unsigned(trim_space(text.substr(0, dot)));
            if (!value)
                return std::nullopt;
            parts[i] = *value;
            text = dot == std::string_view::npos ? std::string_view {} : text.substr(dot + 1);
        }
        return ReleaseNumber { parts[0], parts[1], parts[2] };
    }

    // Emits JSON text as written, keeping the key order of the payload.
    void emit_all(App& app, std::string event, std::string text)
    {
        auto& shell = app.shell();
        if (shell.is_main_thread()) {
            shell.emit(event, text);
            return;
        }
        // Off the main thread the emit is queued, so this returns before listeners have seen the
        // event. The strings move into the task because the caller's copies are gone by then.
        shell.post_to_main([&shell, event = std::move(event), text = std::move(text)] { shell.emit(event, text); });
    }

    // Used for failures, with a kind of "check-failed" or "install-failed"; note_behind sends the
    // same event with fields of its own.
    void send_telemetry(App& app, std::string_view kind, std::string_view detail)
    {
        app.emit_to(
            "main", "updater-telemetry", nlohmann::json { { "detail", detail }, { "kind", kind }, { "running", build_info::VERSION } });
    }

    struct FeedSettings {
        std::string feed_base { FEED_BASE_DEFAULT };
        std::string public_key { PUBLIC_KEY_DEFAULT };
    };

    // With no database, a poisoned one or a failed lock, the built-in defaults stand, so the
    // updater still works when the settings cannot be read.
    FeedSettings read_feed_settings(App& app)
    {
        FeedSettings out;
        auto* state = app.try_state<DbState>();
        if (!state || state->db.poisoned())
            return out;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return out;
        out.feed_base = settings::get_str(guard->connection(), FEED_BASE_KEY, FEED_BASE_DEFAULT);
        out.public_key = settings::get_str(guard->connection(), PUBLIC_KEY_KEY, PUBLIC_KEY_DEFAULT);
        return out;
    }

    // An empty path means the program folder is unknown. Checking still works then, but
    // download_and_install refuses it.
    fs::path install_dir(App& app)
    {
        {
            auto& override_dir = INSTALL_DIR(app);
            std::lock_guard lock(override_dir.mutex);
            if (override_dir.folder)
                return *override_dir.folder;
        }
        return platform::install_location::bundle_path().value_or(fs::path {});
    }

    Semver running_version()
    {
        auto parsed = Semver::parse(build_info::VERSION);
        TV_VERIFY(parsed.has_value());
        return *parsed; // Verified just above: the build's own version is a release number.
    }

    // The App's periodic check. A new start bumps the generation, so a check of an earlier run
    // never schedules its successor.
    struct UpdateCheck {
        std::mutex mutex; // guards everything below
        // Signalled when `checking` turns false; stop_update_check waits on it.
        std::condition_variable idle;
        bool armed { false };
        // Goes up on each start and each stop. After start (1), stop (2) and start (3), a callback
        // that still carries 1 matches nothing and gives up.
        std::uint64_t generation { 0 };
        // The scheduler's id for the latest timer; 0 means there is none to cancel.
        Scheduler::TaskId task { 0 };
        // True from the moment the timer fires until run_check has finished, so it also covers the
        // time a check waits in the pool's queue.
        bool checking { false };
        // Replaced on each start, since a stop source that has been asked to stop stays that way.
        std::stop_source stop;
    };
    UpdateCheck& CHECK(App& app);

    void schedule_check_locked(App& app, UpdateCheck& check, std::uint64_t generation, std::chrono::milliseconds delay);

    // One check on the worker pool; the next one is scheduled unless it found an update or was stopped.
    void run_check(App& app, std::uint64_t generation, std::stop_token stop)
    {
        bool again = false;
        auto found = check_once(app, stop);
        // A stopped check ends quietly: its failure is expected, so it is neither logged nor sent
        // as telemetry, and no successor is planned.
        if (!stop.stop_requested()) {
            if (!found) {
                debug::logf("updater: check failed - {}", found.error());
                send_telemetry(app, "check-failed", found.error());
                again = true;
            } else {
                again = !*found; // Once found, further checks only when the user asks.
            }
        }
        // The mutex is taken only after check_once is done. Held during the request, it would keep
        // stop_update_check from getting in to ask for the stop.
        auto& check = CHECK(app);
        std::lock_guard lock(check.mutex);
        check.checking = false;
        check.idle.notify_all();
        if (again)
            schedule_check_locked(app, check, generation, CHECK_INTERVAL);
    }

    // The caller holds check.mutex. The callback runs later and takes the mutex itself, so `delay`
    // is waited out without it.
    void schedule_check_locked(App& app, UpdateCheck& check, std::uint64_t generation, std::chrono::milliseconds delay)
    {
        if (!check.armed || check.generation != generation)
            return;
        check.task = app.scheduler().after(delay, "update-check", [&app, generation] {
            auto& check = CHECK(app);
            std::lock_guard lock(check.mutex);
            // Asked again when the timer fires, because a stop or a new start may have held the
            // mutex while this callback waited for it.
            if (!check.armed || check.generation != generation)
                return;
            // Set before the spawn and under the mutex, so a stop that comes next knows it has a
            // check to wait for.
            check.checking = true;
            // The feed request may take its full time-out: it runs on the pool, not on the scheduler.
            if (!app.pool().spawn([&app, generation, stop = check.stop.get_token()] { run_check(app, generation, stop); })) {
                // No run_check will clear the flag if the pool refuses the task; left set, it
                // would make stop_update_check wait for ever.
                check.checking = false;
                check.idle.notify_all();
            }
        });
    }

    // Removes the downloaded package however the install ends.
    struct DownloadFile {
        // Empty until the temporary file exists, so an early return removes nothing.
        fs::path path;
        // Owned while not null. download_and_install closes it itself and sets it to null, or the
        // destructor would close it a second time.
        std::FILE* file { nullptr };
        ~DownloadFile()
        {
            if (file)
                std::fclose(file);
            if (!path.empty()) {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        }
    };

} // namespace

std::optional<StagedUpdate> staged(App& app)
{
    auto& staged = STAGED(app);
    std::lock_guard lock(staged.mutex);
    return staged.record;
}

// Stops at the first fault and names it. Notes and pub_date may be absent or null; version and
// platforms may not. An empty platforms object passes here, and Updater::check then fails if the
// version is newer.
Result<Release> parse_feed(std::string_view text)
{
    auto read = text::read_json(text);
    if (!read)
        return fail("the update feed is not valid JSON");
    auto doc = std::move(*read);
    if (!doc.is_object())
        return fail("the update feed is not a JSON object");
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return fail("the update feed has no version");
    Release release;
    auto parsed = Semver::parse(version->get<std::string>());
    if (!parsed)
        return fail("the update feed's " + parsed.error());
    release.version = std::move(*parsed);
    if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
        if (!notes->is_string())
            return fail("the update feed's notes are not text");
        release.notes = notes->get<std::string>();
    }
    if (auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
        if (!date->is_string())
            return fail("the update feed's pub_date is not text");
        auto seconds = parse_rfc3339(date->get<std::string>());
        if (!seconds)
            return fail("the update feed's pub_date is an " + seconds.error());
        release.pub_date = *seconds;
    }
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return fail("the update feed has no platforms");
    // Entries for other platforms are checked too, so one malformed entry rejects the whole feed.
    for (auto const& [key, value] : platforms->items()) {
        if (!value.is_object())
            return fail(fmt::format("the update feed's platform {} is not an object", key));
        auto url = value.find("url");
        auto signature = value.find("signature");
        if (url == value.end() || !url->is_string() || signature == value.end() || !signature->is_string())
            return fail(fmt::format("the update feed's platform {} needs a url and a signature", key));
        release.platforms[key] = PlatformEntry { url->get<std::string>(), signature->get<std::string>() };
    }
    return release;
}

Result<std::optional<Release>> Updater::check() const
{
    auto text = TV_TRY(http_get_text(m_config.endpoint, m_config.feed_limits));
    auto release = TV_TRY(parse_feed(text));
    // Asked before the platform lookup, so a feed without this platform is an error only when it
    // offers something newer.
    if (!m_config.newer(m_config.running, release))
        return std::optional<Release> {};
    if (!release.platforms.contains(std::string(build_info::FEED_PLATFORM_KEY)))
        return fail(fmt::format("the update feed has no download for {}", build_info::FEED_PLATFORM_KEY));
    return std::optional<Release>(std::move(release));
}

// The cheap refusals come first: platform entry, key, folder marker and address are all settled
// before a file is created or a byte is fetched. Any later failure returns early, and DownloadFile
// then clears up.
Result<void> Updater::download_and_install(
    Release const& release, ChunkCallback const& on_chunk, std::function<void()> const& on_done) const
{
    auto entry = release.platforms.find(std::string(build_info::FEED_PLATFORM_KEY));
    if (entry == release.platforms.end())
        return fail(fmt::format("the update feed has no download for {}", build_info::FEED_PLATFORM_KEY));
    if (!m_config.public_key)
        return fail("no release signing key is configured");
    auto const& folder = m_config.install_dir;
    std::error_code error;
    // The marker file must be present, so a folder that does not carry it is never swapped out.
    // The error_code overload keeps a file system error from throwing; it counts as no marker.
    if (folder.empty() || !fs::is_regular_file(folder / INSTALL_MARKER, error))
        return fail(fmt::format("{} is not a program folder the updater may replace; update Tovelin the way it was installed",
            folder.empty() ? std::string("the program folder") : folder.string()));
    if (auto usable = check_address(entry->second.url); !usable)
        return fail("the package address is refused: " + usable.error());

    // Downloaded beside the program folder: same disk, so the swap stays a rename.
    DownloadFile download;
    auto pattern = (folder.parent_path() / fmt::format(".{}.download-XXXXXX", folder.filename().string())).string();
    // mkstemp replaces the X's inside `pattern` and creates the file in one step, so `pattern`
    // holds the real name afterwards and no existing file is reused. For a folder named "app" the
    // name starts with ".app.download-".
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return fail(fmt::format("cannot write beside {}: {}", folder.string(), std::strerror(errno)));
    download.path = pattern;
    download.file = ::fdopen(fd, "wb");
    if (!download.file) {
        ::close(fd);
        return fail("cannot write the download");
    }
    // Takes the address and signature from the same platform entry, so the package is checked
    // against the signature the feed gave for it.
    TV_TRY_VOID(http_download(entry->second.url, download.file, m_config.package_limits, on_chunk));
    // Closed before the next steps, which open the package by its path.
    std::fclose(download.file);
    download.file = nullptr;
    if (on_done)
        on_done();

    // Must stay ahead of install_package: a package whose signature does not match returns here,
    // with the program folder still untouched.
    TV_TRY_VOID(verify_file(download.path, entry->second.signature, *m_config.public_key));
    TV_TRY_VOID(install_package(download.path, folder));
    return {};
}

// Fails on an empty or unusable address and on a key that does not parse. A blank key is no
// failure: the updater can then check but not install.
Result<Updater> build_updater(App& app)
{
    auto settings = read_feed_settings(app);
    auto base = std::string(trim_space(settings.feed_base));
    // Drops all trailing slashes before the path is appended, so "host//" and "host" give the same
    // endpoint.
    while (base.ends_with('/'))
        base.pop_back();
    if (base.empty())
        return fail(std::string(NO_FEED_CONFIGURED));
    auto endpoint = base + std::string(build_info::FEED_PATH);
    if (auto usable = check_address(endpoint); !usable)
        return fail("bad update url: " + usable.error());
    UpdaterConfig config;
    config.endpoint = std::move(endpoint);
    if (!trim_space(settings.public_key).empty())
        config.public_key = TV_TRY(parse_public_key(settings.public_key));
    config.running = running_version();
    config.newer = [](Semver const& running, Release const& release) { return updater::newer(running, release); };
    config.install_dir = install_dir(app);
    return Updater(std::move(config));
}

Result<bool> check_once(App& app, std::stop_token stop)
{
    auto built = TV_TRY(build_updater(app));
    // A copy, because config() hands out a const reference; the second Updater differs only in
    // carrying the stop token for its feed request.
    auto config = built.config();
    config.feed_limits.stop = std::move(stop);
    Updater updater(std::move(config));
    auto release = TV_TRY(updater.check());
    if (!release)
        return false;
    auto version = release->version.to_string();
    debug::logf("updater: {} available (running {})", version, build_info::VERSION);
    StagedUpdate record { version, release->notes };
    {
        // Stored before the event goes out, so a listener that answers it with "updater_status"
        // finds the new offer.
        auto& staged = STAGED(app);
        std::lock_guard lock(staged.mutex);
        staged.record = record;
    }
    nlohmann::ordered_json payload { { "version", record.version }, { "notes", record.notes } };
    emit_all(app, "update-available", payload.dump());
    note_behind(app, version);
    return true;
}

std::uint64_t releases_behind(std::string_view running, std::string_view latest)
{
    auto have = release_number(running);
    auto want = release_number(latest);
    if (!have || !want)
        return 0;
    if (have->major != want->major || have->minor != want->minor)
        return 99;
    return want->patch > have->patch ? want->patch - have->patch : 0;
}

// Does nothing without a usable database. check_once calls it after finding an update, so the
// count moves on only when a check succeeds.
void note_behind(App& app, std::string_view latest)
{
    auto behind = releases_behind(build_info::VERSION, latest);
    auto* state = app.try_state<DbState>();
    if (!state || state->db.poisoned())
        return;
    std::uint64_t days = 0;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        auto now = app.clock().wall_seconds();
        // A different version in the feed restarts the count, even if the running version was
        // already far behind. Nothing is reported on that first sighting.
        if (settings::get_str(connection, BEHIND_LATEST_KEY, "") != latest) {
            // Not stored, the reminder counts from the next check instead.
            (void)settings::put_setting(connection, BEHIND_LATEST_KEY, latest);
            (void)settings::put_setting(connection, BEHIND_SINCE_KEY, std::to_string(now));
            return;
        }
        if (auto since = parse_unsigned(settings::get_str(connection, BEHIND_SINCE_KEY, ""))) {
            auto current = static_cast<std::uint64_t>(now);
            // Whole days, rounded down: 700000 seconds give 8. A clock set back before the stored
            // time gives 0 rather than wrapping round, and an unreadable stored time also leaves
            // 0.
            days = (current > *since ? current - *since : 0) / 86400;
        }
        if (days < 7 || behind < 3)
            return;
        // Compared with the running version, not the offered one, so a later release brings no
        // second report until this program itself has been updated.
        if (settings::get_str(connection, BEHIND_REPORTED_KEY, "") == build_info::VERSION)
            return;
        (void)settings::put_setting(connection, BEHIND_REPORTED_KEY, build_info::VERSION); // not stored, the reminder is shown once more
    }
    // Past the block above, so the database lock is already released when the log and the event go
    // out.
    debug::logf("updater: {} is {} release(s) behind {} for {} day(s)", build_info::VERSION, behind, latest, days);
    app.emit_to("main", "updater-telemetry",
        nlohmann::json {
            { "days", days }, { "kind", "behind" }, { "latest", latest }, { "releases", behind }, { "running", build_info::VERSION } });
}

Result<nlohmann::json> updater_status(App& app)
{
    auto record = staged(app);
    if (!record)
        return nlohmann::json(nullptr);
    return nlohmann::json { { "notes", record->notes }, { "version", record->version } };
}

// Null when this check finds nothing, even if an earlier offer is still staged. The request has no
// stop token, so stop_update_check does not cut it short.
Result<nlohmann::json> updater_check_now(App& app)
{
    if (!TV_TRY(check_once(app)))
        return nlohmann::json(nullptr);
    return updater_status(app);
}

Result<nlohmann::json> apply_update(App& app)
{
    // Tried, not waited for: a second click fails at once instead of installing again after the
    // first. The lock is held until the function returns.
    std::unique_lock installing(g_installing, std::try_to_lock);
    if (!installing.owns_lock())
        return fail("An update is already being installed.");
    auto updater = TV_TRY(build_updater(app));
    // Asks the feed again, since the staged record holds only the version and notes, without the
    // address and signature an install needs.
    auto release = TV_TRY(updater.check());
    if (!release)
        return fail(std::string(NO_UPDATE_ANY_MORE));

    app.state<Updates>().sentinels().clear_all(app);

    std::uint64_t downloaded = 0;
    auto on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // The callback gets the size of each piece, and the event carries the sum: pieces of 1000
        // and 500 report 1000, then 1500. The total is null when the server announced no length.
        downloaded += chunk;
        app.emit("update-progress",
            nlohmann::json { { "downloaded", downloaded }, { "total", total ? nlohmann::json(*total) : nlohmann::json(nullptr) } });
    };
    auto installed = updater.download_and_install(*release, on_chunk, [] {});
    if (!installed) {
        debug::logf("updater: install failed - {}", installed.error());
        send_telemetry(app, "install-failed", installed.error());
        return fail(fmt::format("The update couldn't be installed: {}", installed.error()));
    }
    // The restart replaces the process with the newly installed program, so the call is never
    // answered there; a shell whose restart returns answers null.
    auto& shell = app.shell();
    // The restart is always made on the main thread; from another one it is queued, and this call
    // returns first.
    if (shell.is_main_thread())
        shell.restart();
    else
        shell.post_to_main([&shell] { shell.restart(); });
    return nlohmann::json(nullptr);
}

void register_commands(commands::Registry& registry)
{
    registry.add("updater_status", [](commands::Call& call) { return updater_status(call.app()); });
    registry.add("updater_check_now", [](commands::Call& call) { return updater_check_now(call.app()); });
    registry.add("apply_update", [](commands::Call& call) { return apply_update(call.app()); });
}

// May be called again while armed: the old timer is cancelled and the new generation keeps a check
// of the earlier start from planning another.
void start_update_check(App& app)
{
    auto& check = CHECK(app);
    std::lock_guard lock(check.mutex);
    if (check.task != 0)
        app.scheduler().cancel(check.task);
    check.armed = true;
    check.stop = std::stop_source();
    schedule_check_locked(app, check, ++check.generation, FIRST_CHECK_DELAY);
}

// Disarming and the new generation come before the wait, so the check being waited for cannot
// schedule a successor. The wait lets go of the mutex, which run_check needs to clear `checking`.
// Calling this from inside a periodic check would wait for itself.
void stop_update_check(App& app)
{
    auto& check = CHECK(app);
    std::unique_lock lock(check.mutex);
    check.armed = false;
    ++check.generation;
    if (check.task != 0)
        app.scheduler().cancel(check.task);
    check.task = 0;
    check.stop.request_stop();
    check.idle.wait(lock, [&check] { return !check.checking; });
}

struct Updates::Books {
    Staged staged;
    InstallDirOverride install_dir;
    UpdateCheck check;
};

Updates::Updates(ProfileSentinels& sentinels)
    : m_sentinels(sentinels)
    , m_books(std::make_unique<Books>())
{
}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Books.
Updates::~Updates() = default;

namespace {

    Staged& STAGED(App& app) { return app.state<Updates>().books().staged; }
    InstallDirOverride& INSTALL_DIR(App& app) { return app.state<Updates>().books().install_dir; }
    UpdateCheck& CHECK(App& app) { return app.state<Updates>().books().check; }

} // namespace

namespace testing {

    // Takes effect with the next build_updater, which copies the folder into its config; an
    // updater already built keeps its own.
    void set_install_dir(App& app, std::optional<fs::path> folder)
    {
        auto& override_dir = INSTALL_DIR(app);
        std::lock_guard lock(override_dir.mutex);
        override_dir.folder = std::move(folder);
    }

} // namespace testing

} // namespace tovelin::updater
