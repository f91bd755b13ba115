#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one way to the product API's file store, and the pure rules of names the transfers share.
namespace tovelin::files {

using Json = nlohmann::json;

// Sends `method` to the product API at `path` (already encoded, from "/v1/") with the session
// token and the JSON body when given. Answers the parsed reply of a 2xx status (any JSON, null
// included); otherwise the reply's `error` text when it is a non-empty string (the refusals of a
// shared workspace's files as a sentence), else "HTTP <status>";
// a transport failure or an unreadable 2xx body answers the client's description.
[[nodiscard]] Result<Json> req(App& app, std::string_view method, std::string const& path, std::optional<Json> const& body, std::string const& token);

// Answers nothing when the user may add or change files in the workspace, else the sentence they
// see, before anything is sent: a member's files level bounds it as the service's does.
[[nodiscard]] Result<void> check_files_write(App& app, std::string const& workspace_id);

// Percent-encodes every byte outside the unreserved set (space as %20, "/" as %2F).
[[nodiscard]] std::string urlencoding(std::string_view text);
// The same encoding for an id put into a path, so that an id cannot change the endpoint.
[[nodiscard]] std::string path_id(std::string_view id);

struct FolderChild {
    std::string id;
    std::string name;
};
struct FileChild {
    std::string id;
    std::string name;
    std::uint64_t size { 0 };
};
struct Children {
    std::vector<FolderChild> folders;
    std::vector<FileChild> files;
};
// Reads a listing: elements without text `id` and `name` are skipped; a size that is not a
// non-negative integer counts 0.
[[nodiscard]] Children read_children(Json const& listing);
// Lists one folder of one workspace.
[[nodiscard]] Result<Children> folder_children(App& app, std::string const& token, std::string const& workspace_id, std::string const& parent_id);

// A remote name made into one local file name: separators, control and reserved characters become
// "-", blanks at both ends and full stops at the end go; never empty ("untitled"), never "." or "..".
[[nodiscard]] std::string safe_name(std::string_view name);
// The content type that follows from the name's extension.
[[nodiscard]] std::string guess_content_type(std::string_view name);
// True for an executable or script type that must not be opened in place. The extension is the
// text after the last "." in any case; a name without "." is judged whole.
[[nodiscard]] bool is_unsafe_to_open(std::string_view name);
// True for a type a web view runs as a page with scripts (markup, vector pictures).
[[nodiscard]] bool runs_as_page(std::string_view name);

// The installation's lock-holder identity, kept in "cfm-holder" of the data folder.
[[nodiscard]] Result<std::string> holder(App& app);

// A non-negative JSON integer, else none.
[[nodiscard]] std::optional<std::uint64_t> byte_count(Json const& value);

} // namespace tovelin::files
