#pragma once

#include "files/files.h"
#include "files/files_request.h"

#include <filesystem>
#include <optional>
#include <string>

// Moving file content between this computer and the storage addresses the product API hands out.
// Content streams in pieces: neither direction holds a whole file in memory, and a download is
// written under a temporary name and given its final name only once every byte has arrived.
namespace tovelin::files {

// What happens when the final name is taken: the user chose to replace it, or the download is
// given the first free name "name (2).ext", "name (3).ext", ...
enum class Place { Replace, KeepBoth };

struct Downloaded {
    Json answer;                 // the API's download answer, as it came
    std::filesystem::path path;  // where the file now is
};

// Asks the API where the file's bytes are, then streams them into `destination` (whose folder
// must exist). With a progress id, emits "cfm://download-progress" {id, pct} whenever the whole
// percent changes. A failure leaves nothing under the destination's name and no temporary file.
[[nodiscard]] Result<Downloaded> download_to(App& app, std::string const& token, std::string const& file_id, std::filesystem::path const& destination,
                                             Place place, std::optional<std::string> const& progress_id = std::nullopt);

// A local file or folder name of at most 248 bytes (room left for " (n)" within the 255 a name may
// have): a longer one is cut before its extension at a character boundary.
[[nodiscard]] std::string fit_local_name(std::string const& name);

// The storage address under `key` of an API answer, refused unless it is an https address (plain
// http only to this computer): "API returned no <key>" when it is missing or not text.
[[nodiscard]] Result<std::string> storage_address(Json const& answer, std::string const& key);

// One PUT of the file at `path` (`size` bytes) to a storage address, in 256 KiB chunks. With a
// progress id it emits "cfm://upload-progress" {id, pct, sent, total} when the whole percent
// changes and stops at the next chunk once the id is in the cancel set, answering "__cancelled__".
// A status outside 2xx answers "<failure_prefix>: HTTP <status>".
[[nodiscard]] Result<void> put_file(App& app, std::string const& url, std::filesystem::path const& path, std::uint64_t size,
                                    std::optional<std::string> const& progress_id, std::string const& failure_prefix);

// Creates the file record for a local file and stores its content; answers the record (`file` of
// the answer, or null). A cancelled upload deletes the record it made and answers "upload cancelled".
[[nodiscard]] Result<Json> upload_path(App& app, std::string const& token, std::string const& workspace_id, std::string const& folder_id,
                                       std::filesystem::path const& path, std::string const& name, std::optional<std::string> const& progress_id);

// A new version of a stored file from a local file; answers the record of the answer.
[[nodiscard]] Result<Json> replace_version(App& app, std::string const& token, std::string const& file_id, std::filesystem::path const& path,
                                           std::string const& name);

// A private temporary file in the cache folder holding `bytes`, removed when the holder goes.
class TempFile {
public:
    static Result<TempFile> write(App& app, std::string_view bytes);
    static Result<TempFile> reserve(App& app);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(TempFile const&) = delete;
    ~TempFile();
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    explicit TempFile(std::filesystem::path path);
    std::filesystem::path m_path;
};

// The application's cache folder ($XDG_CACHE_HOME/com.tovelin.app), made when missing.
[[nodiscard]] Result<std::filesystem::path> cache_folder(App& app);

} // namespace tovelin::files
