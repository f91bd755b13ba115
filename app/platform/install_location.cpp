/*
 * Works out where the running program sits, warns when an update cannot be installed there, and
 * offers to move the program somewhere better. The folder comes from /proc/self/exe, classify
 * turns it into a place, and can_replace tests the permissions; blocker_for combines these into
 * the message that arm shows when an update is announced. offer_move runs as a chain: the question
 * on the main thread, the copy on the worker pool, then relaunch and exit back on the main thread.
 * Declined folders persist in a text file, while the warned flag lives in the App's Platform
 * state.
 */
#include "platform/install_location.h"

#include "core/app.h"
#include "core/build_info.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "platform/trash.h"
#include "platform/platform_state.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

// POSIX leaves this declaration to the program. relaunch_after_exit passes it on, so the reopened
// copy keeps variables such as HOME and DISPLAY.
extern char** environ;

namespace tovelin::platform::install_location {

namespace fs = std::filesystem;

namespace {

    // An empty variable counts as unset, so callers have one case to handle.
    std::optional<std::string> env(char const* name)
    {
        char const* value = std::getenv(name);
        if (!value || value[0] == '\0')
            return std::nullopt;
        return std::string(value);
    }

    // True when `path` lies strictly inside `folder`, comparing whole components.
    bool inside(fs::path const& path, fs::path const& folder)
    {
        // Normalising works on the text alone: "." and ".." are folded, but symbolic links are not
        // followed and the disk is not read.
        auto p = path.lexically_normal();
        auto f = folder.lexically_normal();
        auto pi = p.begin();
        // Each component of the folder must match in turn. For the folder /home/a/.local, the path
        // /home/a/.local2/x fails at ".local2", where a plain text prefix would have matched.
        for (auto fi = f.begin(); fi != f.end(); ++fi) {
            if (fi->empty())
                continue; // the trailing "" of a folder written with a final slash
            if (pi == p.end() || *pi != *fi)
                return false;
            ++pi;
        }
        // Something must remain after the folder's components, so the folder itself, with or
        // without a final slash, is not inside itself.
        for (; pi != p.end(); ++pi) {
            if (!pi->empty())
                return true;
        }
        return false;
    }

    std::optional<fs::path> executable_path()
    {
        std::error_code error;
        auto path = fs::read_symlink("/proc/self/exe", error);
        if (error || path.empty())
            return std::nullopt;
        return path;
    }

    // Gives the name used in the user's instructions; a missing folder, or a path ending in a
    // slash, has no file name and falls back to "tovelin".
    std::string folder_name(std::optional<fs::path> const& folder)
    {
        if (folder && folder->has_filename())
            return folder->filename().string();
        return "tovelin";
    }

    // Every place but Volume reads as a temporary folder, which holds because offer_move lets just
    // those two through.
    std::string_view offer_where(InstallPlace place)
    {
        return place == InstallPlace::Volume ? "a removable disk" : "a temporary folder";
    }

    // Whether the user already said "Not now" for this program folder; false without a database.
    // The folders whose move offer was declined, one a line, in a file of the data folder: the
    // answer is given before anybody signs in, when no account database is open to keep it.
    fs::path declined_file(App& app) { return app.data_dir() / DECLINED_FOLDERS_FILE; }

    // Compares whole lines with the path as written, so a different spelling of the same folder
    // counts as not declined. A file that cannot be opened yields no lines and therefore false.
    bool declined_before(App& app, fs::path const& folder)
    {
        std::ifstream in(declined_file(app));
        for (std::string line; std::getline(in, line);) {
            if (line == folder.string())
                return true;
        }
        return false;
    }

    void remember_declined(App& app, fs::path const& folder)
    {
        // Keeps the list to one line per folder, since the file is opened for appending.
        if (declined_before(app, folder))
            return;
        std::ofstream out(declined_file(app), std::ios::app);
        out << folder.string() << '\n';
        // Flushing here brings out a write error while it can still be logged; a file that failed
        // to open ends up here too.
        if (!out.flush())
            debug::logf("install: the declined move was not remembered - {} could not be written", declined_file(app).string());
    }

    // An installed copy sits in <prefix>/lib/tovelin beside the prefix's desktop entry; wherever
    // the prefix is, the person chose it, and moving the program would break the entry.
    std::optional<fs::path> desktop_entry_beside(fs::path const& folder)
    {
        // Two steps up from the program folder is the prefix: /home/a/apps/lib/tovelin gives
        // /home/a/apps, and the entry is sought under its share/applications.
        auto entry = folder.parent_path().parent_path() / "share" / "applications" / "com.tovelin.app.desktop";
        std::error_code error;
        if (folder.filename() == "tovelin" && folder.parent_path().filename() == "lib" && fs::is_regular_file(entry, error))
            return entry;
        return std::nullopt;
    }

} // namespace

std::string_view place_name(InstallPlace place)
{
    switch (place) {
    case InstallPlace::Temporary:
        return "temporary";
    case InstallPlace::Volume:
        return "volume";
    case InstallPlace::System:
        return "system";
    case InstallPlace::UserPrefix:
        return "user-prefix";
    case InstallPlace::Downloads:
        return "downloads";
    case InstallPlace::Desktop:
        return "desktop";
    case InstallPlace::Other:
        return "other";
    case InstallPlace::NotABundle:
        return "not-a-bundle";
    }
    // Reached by a value outside the enumerators; the switch has no default, so a compiler can
    // warn when a new place is left out.
    return "other";
}

std::optional<fs::path> bundle_path()
{
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path())
        return std::nullopt;
    return exe->parent_path();
}

// The order decides: fixed prefixes are tested before the home folders. With HOME=/tmp/u, the
// folder /tmp/u/Downloads/tovelin is Temporary, not Downloads.
InstallPlace classify(std::optional<fs::path> const& folder, std::optional<std::string> const& home)
{
    if (!folder)
        return InstallPlace::NotABundle;
    auto text = folder->string();
    // The final slash in each prefix keeps a sibling such as /tmpfiles/tovelin from matching; it
    // also means /tmp itself does not match.
    for (std::string_view prefix : { "/tmp/", "/var/tmp/", "/dev/shm/" }) {
        if (text.starts_with(prefix))
            return InstallPlace::Temporary;
    }
    for (std::string_view prefix : { "/media/", "/run/media/", "/mnt/" }) {
        if (text.starts_with(prefix))
            return InstallPlace::Volume;
    }
    for (std::string_view prefix : { "/opt/", "/usr/" }) {
        if (text.starts_with(prefix))
            return InstallPlace::System;
    }
    // With an empty home the joined paths below would be relative, such as ".local", and could not
    // describe a home folder.
    if (!home || home->empty())
        return InstallPlace::Other;
    fs::path home_path(*home);
    if (inside(*folder, home_path / ".local"))
        return InstallPlace::UserPrefix;
    if (inside(*folder, home_path / "Downloads"))
        return InstallPlace::Downloads;
    if (inside(*folder, home_path / "Desktop"))
        return InstallPlace::Desktop;
    return InstallPlace::Other;
}

// stat comes first to tell "cannot be examined" (none) from "may not be written" (false);
// blocker_for treats the two differently.
std::optional<bool> can_replace(fs::path const& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !folder.has_parent_path())
        return std::nullopt;
    auto parent = folder.parent_path();
    if (::stat(parent.c_str(), &info) != 0)
        return std::nullopt;
    // A rename changes the parent's entries, so the parent must be writable as well as the folder.
    // access() judges by the real user id and also refuses on a read-only file system.
    return ::access(folder.c_str(), W_OK) == 0 && ::access(parent.c_str(), W_OK) == 0;
}

std::string shown(std::optional<fs::path> const& folder)
{
    return folder ? folder->string() : "none";
}

std::string describe()
{
    auto folder = bundle_path();
    auto place = classify(folder, env("HOME"));
    // Stays "?" when there is no folder or can_replace has no answer, so the log does not pass off
    // an unknown as "false".
    std::string writable = "?";
    if (folder) {
        if (auto answer = can_replace(*folder))
            writable = *answer ? "true" : "false";
    }
    return fmt::format("bundle={} place={} writable={} build={}", shown(folder), place_name(place), writable, build_info::BUILD_STAMP);
}

std::optional<Blocker> blocker_for(std::optional<fs::path> const& folder, InstallPlace place, std::optional<bool> replaceable)
{
    // An unknown answer does not block: the user is warned just when can_replace said false.
    if (!folder || !replaceable || *replaceable)
        return std::nullopt;
    std::string reason;
    switch (place) {
    case InstallPlace::Temporary:
        reason = fmt::format("Tovelin is running from a temporary folder ({}), and updates cannot be installed there.", folder->string());
        break;
    case InstallPlace::Volume:
        reason = fmt::format(
            "Tovelin is running from a removable disk or another disk ({}), and updates cannot be installed there.", folder->string());
        break;
    // Covers the remaining places, for instance /opt/tovelin owned by root, where the obstacle is
    // the account's permissions and not the kind of disk.
    default:
        reason = fmt::format(
            "Tovelin is running from {}, which this account cannot change, and updates cannot be installed there.", folder->string());
        break;
    }
    auto message = fmt::format("{}\n\nQuit Tovelin, move {} into your install folder with the file manager, then open "
                               "it from the install folder. The update installs from there. Your Workspaces and "
                               "timings are kept.",
        reason, folder_name(folder));
    return Blocker { place, std::move(message) };
}

std::optional<Blocker> update_blocker()
{
    auto folder = bundle_path();
    if (!folder)
        return std::nullopt;
    return blocker_for(folder, classify(folder, env("HOME")), can_replace(*folder));
}

void telemetry(App& app, std::string_view kind, std::string_view detail)
{
    app.emit_to("main", "updater-telemetry", nlohmann::json { { "detail", detail }, { "kind", kind }, { "running", build_info::VERSION } });
}

namespace {
// Kept in the App's state and not in a global, so two Apps in one process each have their own
// flag.
std::atomic<bool>& blocked_warning_shown(App& app) { return app.state<platform::Platform>().books().blocked_warning_shown; }
} // namespace

bool warned(App& app) { return blocked_warning_shown(app).load(); }

// The listener holds `app` by reference, so the App must outlive its shell's events. The source is
// asked again at each announcement, so it judges the folder as it is at that moment.
void arm(App& app, std::function<std::optional<Blocker>()> source)
{
    app.shell().listen("update-available", [&app, source = std::move(source)](std::string const&, std::string const&) {
        auto blocker = source();
        if (!blocker)
            return;
        // exchange reads and sets the flag in one step, so two announcements arriving together
        // give one warning. It comes after the blocker test, so an announcement without a blocker
        // does not use up the warning.
        if (blocked_warning_shown(app).exchange(true))
            return;
        debug::logf("install: update offered but this location cannot take it (place={} bundle={})", place_name(blocker->place),
            shown(bundle_path()));
        telemetry(app, "install-blocked", place_name(blocker->place));
        // Shown after the listener returns, so the announcement reaches every other listener first.
        bool posted = app.shell().post_to_main([&app, message = blocker->message] {
            shell::AlertSpec alert;
            alert.title = "Tovelin can't update from here";
            alert.text = message;
            alert.level = shell::AlertLevel::Warning;
            alert.buttons = { "OK" };
            app.shell().alert_modal(alert);
        });
        if (!posted)
            debug::log("install: blocked-update warning not shown - the event loop has ended");
    });
}

MoveSetup default_move_setup()
{
    MoveSetup setup;
    setup.folder = bundle_path();
    setup.home = env("HOME");
    // The order is the preference: /opt serves all accounts but usually needs privileges, so
    // ~/.local/opt is the fallback for an ordinary user.
    setup.targets.emplace_back("/opt");
    if (setup.home)
        setup.targets.push_back(fs::path(*setup.home) / ".local" / "opt");
    // Left unset when no home Trash is found; move_to_trash then refuses, and a target that
    // already holds a copy is passed over.
    if (auto trash = trash::home_trash())
        setup.trash_files = *trash / "files";
    setup.relaunch = relaunch_after_exit;
    return setup;
}

namespace {

    // Moves an existing copy into the Trash with the record file managers read to restore it.
    Result<void> move_to_trash(fs::path const& destination, MoveSetup const& setup)
    {
        std::error_code error;
        // Without a Trash folder the move stops here, so an older copy is left in place and not
        // deleted.
        if (!setup.trash_files || !fs::is_directory(*setup.trash_files, error))
            return fail(fmt::format("{} is already there and there is no Trash to move it to", destination.string()));
        auto stem = destination.stem().string();
        if (stem.empty())
            stem = "tovelin";
        auto extension = destination.extension().string();
        // Read once, so the names of later attempts share one timestamp.
        auto seconds = unix_seconds_now();
        // The Trash root is the parent of its "files" folder. The callback proposes a name for
        // each attempt: for "tovelin" these are "tovelin (older copy)", then "tovelin (older copy
        // 1700000000)", then "tovelin (older copy 1700000000 3)".
        auto moved = trash::move_to(destination, setup.trash_files->parent_path(), [&](std::uint64_t attempt) {
            if (attempt == 1)
                return fmt::format("{} (older copy){}", stem, extension);
            if (attempt == 2)
                return fmt::format("{} (older copy {}){}", stem, seconds, extension);
            return fmt::format("{} (older copy {} {}){}", stem, seconds, attempt, extension);
        });
        if (!moved)
            return fail(fmt::format("could not move the older copy {} to the Trash: {}", destination.string(), moved.error()));
        return {};
    }

} // namespace

// For each target, makes a complete copy under a temporary name, moves an older copy to the Trash,
// then renames the new one into place. A failure at any of these steps removes the staging folder
// and goes on to the next target. The source is copied and stays where it was.
Result<fs::path> move_into_install_folder(fs::path const& source, MoveSetup const& setup)
{
    auto normal = source.lexically_normal();
    // A path with a final slash, like /tmp/tovelin/, has an empty file name; its parent_path is
    // /tmp/tovelin, which has the name needed below.
    if (!normal.has_filename())
        normal = normal.parent_path();
    auto name = normal.filename().string();
    if (name.empty())
        return fail("the running program folder has no name");
    // This text is returned as it stands when there are no targets; otherwise the last failure
    // replaces it.
    std::string last_error = "nowhere to copy to";
    for (auto const& folder : setup.targets) {
        std::error_code error;
        auto failed = [&](std::string why) {
            last_error = std::move(why);
            debug::logf("install: copy into {} failed - {}", folder.string(), last_error);
        };
        if (!fs::is_directory(folder, error)) {
            fs::create_directories(folder, error);
            if (error) {
                failed(fmt::format("{}: {}", folder.string(), error.message()));
                continue;
            }
        }
        auto destination = folder / name;
        // Staging beside the destination, for example /opt/.tovelin.tovelin-move, normally keeps
        // both on one file system, so the final step is a rename and no half-copied program
        // appears under the real name.
        auto staging = folder / fmt::format(".{}.tovelin-move", name);
        // Clears what an interrupted earlier move may have left, which would otherwise mix with
        // the new copy. The copy below sets `error` afresh.
        fs::remove_all(staging, error);
        // copy_symlinks recreates links as links; without it, linked libraries would be duplicated
        // as full files.
        fs::copy(normal, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error) {
            failed(fmt::format("{}: {}", staging.string(), error.message()));
            fs::remove_all(staging, error);
            continue;
        }
        // symlink_status looks at the entry itself, so a dangling link at the destination is also
        // found and moved away. This comes after the copy, so a failed copy leaves the older
        // program untouched.
        if (fs::exists(fs::symlink_status(destination, error))) {
            if (auto trashed = move_to_trash(destination, setup); !trashed) {
                fs::remove_all(staging, error);
                failed(trashed.error());
                continue;
            }
        }
        fs::rename(staging, destination, error);
        if (!error)
            return destination;
        failed(fmt::format("{}: {}", destination.string(), error.message()));
        fs::remove_all(staging, error);
    }
    return fail(last_error);
}

void relaunch_after_exit(fs::path const& new_folder)
{
    auto exe = executable_path();
    if (!exe)
        return;
    // The copy keeps the file names, so the executable has the same name in the new folder.
    auto program = (new_folder / exe->filename()).string();
    auto pid = std::to_string(::getpid());
    // The pid and the program travel as arguments, never inside the script text.
    static constexpr char const* script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"";
    // The argument after the script becomes $0, so the pid is $1 and the program is $2. `kill -0`
    // sends no signal and just tests whether the process exists; the shell checks every 0.2 s and
    // then becomes the program through exec.
    char const* argv[] = { "/bin/sh", "-c", script, "tovelin-relaunch", pid.c_str(), program.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 to 2 are pointed at /dev/null, so the waiting shell and the reopened program
    // do not hold on to this process's terminal or pipes.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the shell from the controlling terminal, so closing that
    // terminal does not hang it up while it waits.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

void offer_move(App& app)
{
    offer_move(app, default_move_setup());
}

// Returns at once: the tests here run on the caller's thread and the question is posted to the
// main thread. `app` is captured by reference through all the later steps, so it must outlive
// them.
void offer_move(App& app, MoveSetup setup)
{
    if (!setup.folder)
        return;
    auto place = classify(setup.folder, setup.home);
    if (place != InstallPlace::Temporary && place != InstallPlace::Volume)
        return;
    // Copied out because `setup` is moved into the closure below while the folder is still needed
    // there by itself.
    auto folder = *setup.folder;
    if (auto entry = desktop_entry_beside(folder)) {
        debug::logf("install: no move offer - an installed copy (its desktop entry is {})", entry->string());
        return;
    }
    if (declined_before(app, folder)) {
        debug::logf("install: move offer skipped - declined before for {}", folder.string());
        return;
    }
    debug::logf("install: offering to move {} into the install folder (place={})", folder.string(), place_name(place));
    // The setup sits in a shared_ptr so that the main-thread and worker closures can pass it along
    // without copying it.
    bool posted = app.shell().post_to_main([&app, setup = std::make_shared<MoveSetup>(std::move(setup)), folder, place] {
        shell::AlertSpec offer;
        offer.title = "STOP - Don't run Tovelin from here";
        offer.text = fmt::format("Tovelin is running from {}, not the install folder, which will cause problems "
                                 "later.\n\nWould you like to move Tovelin to the install folder now (recommended)?",
            offer_where(place));
        offer.level = shell::AlertLevel::Error;
        offer.buttons = { "Move to Install Folder", "Not now" };
        // The answer is compared with the index in `buttons`, so "Move to Install Folder" must
        // stay first; a result other than 0 counts as declined and is remembered.
        if (app.shell().alert_modal(offer) != 0) {
            debug::log("install: move declined");
            remember_declined(app, folder);
            telemetry(app, "install-move-declined", place_name(place));
            return;
        }
        // The copy may take a while: it runs on the worker pool, away from the main thread.
        app.pool().spawn([&app, setup, folder, place] {
            // The worker does the file work alone; alerts, relaunch and exit are posted back to
            // the main thread.
            auto moved = move_into_install_folder(folder, *setup);
            if (!moved) {
                debug::logf("install: move failed - {}", moved.error());
                telemetry(app, "install-move-failed", fmt::format("{}: {}", place_name(place), moved.error()));
                bool shown = app.shell().post_to_main([&app, why = moved.error()] {
                    shell::AlertSpec alert;
                    alert.title = "Tovelin couldn't move itself";
                    alert.text = fmt::format("{}\n\nYou can move the Tovelin folder into your install folder with "
                                             "the file manager instead, then open it from there.",
                        why);
                    alert.level = shell::AlertLevel::Warning;
                    alert.buttons = { "OK" };
                    app.shell().alert_modal(alert);
                });
                if (!shown)
                    debug::log("install: move-failed alert not shown - the event loop has ended");
                return;
            }
            // On the main thread, so the record is handed to the window before the loop ends.
            bool reopening = app.shell().post_to_main([&app, setup, place, moved = *moved] {
                // Classified again for the record: a move from /tmp/tovelin to /opt/tovelin is
                // reported as "temporary -> system".
                auto new_place = classify(moved, setup->home);
                debug::logf("install: moved to {} - reopening from there", moved.string());
                telemetry(app, "install-moved", fmt::format("{} -> {}", place_name(place), place_name(new_place)));
                // Must come before exit: the shell started here waits for this process to end
                // before it opens the new copy. An empty function skips the reopening but still
                // exits.
                if (setup->relaunch)
                    setup->relaunch(moved);
                app.shell().exit(0);
            });
            // If the loop ended during the copy, the new folder stays in place and the user has to
            // open it by hand.
            if (!reopening)
                debug::logf("install: moved to {} but not reopened from there - the event loop has ended", moved->string());
        });
    });
    if (!posted)
        debug::log("install: move offer not shown - the event loop has ended");
}

} // namespace tovelin::platform::install_location
