#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where the running program folder is, whether an update can replace it, and the start-up
// offer to move it into an install folder. Nothing here moves a file without the user's consent.
namespace tovelin::platform::install_location {

enum class InstallPlace {
    Temporary, // under /tmp/, /var/tmp/ or /dev/shm/ (also where mounted AppImages run)
    Volume, // a removable or mounted disk: /media/, /run/media/, /mnt/
    System, // a system prefix: /opt/, /usr/
    UserPrefix, // the user's own prefix: ~/.local
    Downloads, // ~/Downloads
    Desktop, // ~/Desktop
    Other,
    NotABundle, // no program folder could be found
};

// The name used in log lines and telemetry.
[[nodiscard]] std::string_view place_name(InstallPlace);

// The folder holding the running executable; none when /proc/self/exe cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> bundle_path();

// Pure. The first three tests compare path text; the home tests compare whole components.
// An unset or empty home makes every path outside the fixed prefixes "other".
[[nodiscard]] InstallPlace classify(std::optional<std::filesystem::path> const& folder, std::optional<std::string> const& home);

// Whether this process can replace the folder by rename (it may write the folder and its
// parent). None when either cannot be examined.
[[nodiscard]] std::optional<bool> can_replace(std::filesystem::path const& folder);

// The path for display, or "none".
[[nodiscard]] std::string shown(std::optional<std::filesystem::path> const& folder);

// "bundle={} place={} writable={} build={}", for the start-up log line "install: {}".
[[nodiscard]] std::string describe();

struct Blocker {
    InstallPlace place;
    std::string message;
};

// Pure form: why updates cannot be installed into `folder`, given the place and the answer of
// can_replace. Only a definite "cannot replace" blocks.
[[nodiscard]] std::optional<Blocker> blocker_for(
    std::optional<std::filesystem::path> const& folder, InstallPlace place, std::optional<bool> replaceable);
[[nodiscard]] std::optional<Blocker> update_blocker();

// Emits one "updater-telemetry" record {"detail", "kind", "running"} to the window "main".
void telemetry(App&, std::string_view kind, std::string_view detail);

// True once the App showed its blocked-update warning (at most once per run).
[[nodiscard]] bool warned(App&);

// Listens for "update-available" and, at most once per run, tells the user why this location
// cannot take updates. `source` exists for tests; start-up uses the default.
void arm(App&, std::function<std::optional<Blocker>()> source = update_blocker);

// What the move needs from the outside world; start-up uses the defaults.
struct MoveSetup {
    std::optional<std::filesystem::path> folder; // the running program folder
    std::optional<std::string> home; // HOME
    std::vector<std::filesystem::path> targets; // install folders, tried in order
    std::optional<std::filesystem::path> trash_files; // the Trash's "files" folder
    std::function<void(std::filesystem::path const&)> relaunch;
};
[[nodiscard]] MoveSetup default_move_setup();

// The file of the data folder listing the program folders whose move offer the user declined.
inline constexpr std::string_view DECLINED_FOLDERS_FILE = "install-move-declined";

// Start-up: when the program runs from a temporary folder or a removable disk, asks whether to
// move it into an install folder; on consent copies it there, reopens from there and exits. A
// "Not now" is remembered for that folder in the data folder, and that folder is not offered
// again. An installed copy (beside its prefix's desktop entry) is never asked. Start-up calls it
// only when a person runs the program.
void offer_move(App&);
void offer_move(App&, MoveSetup setup);

// Copies `source` into the first target that takes it; the new folder's path or the last error.
[[nodiscard]] Result<std::filesystem::path> move_into_install_folder(std::filesystem::path const& source, MoveSetup const& setup);

// Starts a detached shell that runs the program in `new_folder` once this process has ended.
void relaunch_after_exit(std::filesystem::path const& new_folder);

} // namespace tovelin::platform::install_location
