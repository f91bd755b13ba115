#pragma once

#include "core/app.h"

#include "workspaces/download_names.h"

#include "shell.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Putting files from web pages onto disk and into the workspace's download list: the engine's own
// downloads of tab views, data the engine hands over, "Save Link As…" / "Save Image As…" and the
// menu's download of the current page. Every change of the list is announced with
// "downloads-changed-<workspace id>".
namespace tovelin::web {

// The longest name of a file the engine downloads. The engine writes the data into
// "<name>.wkdownload" beside the destination (11 bytes more) and renames it once complete; a name
// whose partial file the file system refuses ends as "interrupted" (on WebKitGTK 6 a 244-byte
// name completes and a 245-byte one does not). The cut leaves that room and a little more.
inline constexpr std::size_t ENGINE_DOWNLOAD_NAME_BYTES = workspaces::MAX_FILE_NAME_BYTES - 16;

// A free path for `file_name` in the download folder: the setting "download_dir" (trimmed) when it
// names an existing folder, else the user's download folder, else the temporary folder. When the
// name is taken, "{stem} ({n}){ext}" for n = 2, 3, ... (split at the last dot; a leading dot is
// part of the stem). The counter goes on until a name is free, so nothing is overwritten. Names,
// numbered ones included, are cut to `max_name_bytes`, keeping the extension and whole UTF-8
// characters.
[[nodiscard]] std::filesystem::path plan_download_path(App&, std::string const& file_name,
    std::size_t max_name_bytes = workspaces::MAX_FILE_NAME_BYTES);

// The save panel for a download: "Save download as", proposing the planned path's name, starting
// in `last_folder` (trimmed) when it exists, else the planned path's folder. `chosen` gets the
// path, or none when the user cancels. Main thread; answers later, from the loop.
void ask_save_path(App&, std::filesystem::path const& planned, std::string const& last_folder,
    std::function<void(std::optional<std::filesystem::path>)> chosen);

// The file a save panel's answer names. A folder (an existing one, or a path ending in "/")
// means "save into this folder" under `offered_name`, the name the panel proposed (its last
// component only); any other path is the user's file as it stands.
[[nodiscard]] std::filesystem::path chosen_file(std::filesystem::path const& chosen, std::string const& offered_name);

// Where to write after the user chose `chosen` in the save panel: when a file exists there it
// goes to the user's trash (numbered there when its name is taken) and `chosen` is returned; when
// that fails, the first free "{stem} ({n}){ext}" beside it (n from 2) is returned and the older
// file stays. A chosen name longer than `max_name_bytes` is cut instead and replaces nothing
// (numbered when the cut name is taken). A folder there is never replaced: the first free numbered
// name beside it is returned.
[[nodiscard]] std::filesystem::path clear_for_replace(App&, std::filesystem::path const& chosen,
    std::size_t max_name_bytes = workspaces::MAX_FILE_NAME_BYTES);

// The engine's download hooks for tab views: the request (destination, row, announcement) and
// the end (row state, quarantine stamp, announcement). Main thread.
void on_download_requested(App&, shell::DownloadStart const& start, shell::DownloadAnswer answer);
void on_download_ended(App&, shell::DownloadEnd const& end);

// Data the engine holds and asks to save (`EngineEvents::save_data`): written to a free path in the
// download folder and listed. Data of a view that is not a tab is dropped. Main thread.
void on_save_data(App&, std::string const& label, std::vector<std::uint8_t> const& data, std::string const& suggested_name,
    std::string const& mime_type, std::string const& url);

// Lists a file the application wrote itself (saved from a link or image). Any thread.
void record_saved_file(App&, std::string const& workspace_id, std::string const& url, std::filesystem::path const& path,
    std::uint64_t bytes, bool ok);

// "Save Link As…" / "Save Image As…": on the worker pool, probes the type when the name has no
// extension, asks for the file with the save panel, then fetches and writes it. http(s) and data:
// addresses only. A chosen name without an extension gets the one of the reply's type; that name
// never replaces a file (the first free numbered one is used). Returns at once; nothing reports back.
void save_url_to_disk(App&, std::string const& workspace_id, std::optional<std::string> const& referrer, std::string const& url);

// The menu's "download this page": a download of the view's current address, which then runs
// like any engine download of the view. Does nothing for an unknown view or one without address.
void download_current(App&, std::string const& label);

// The address as download lines log it: query and fragment dropped (they may carry tokens), cut
// to `limit` characters.
[[nodiscard]] std::string loggable_url(std::string_view url, std::size_t limit = 120);

} // namespace tovelin::web
