#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The front end embedded in the program: a table of zlib-compressed files generated at build
// time (cmake/TovelinAssets.cmake) and the lookup the app scheme serves them with.
namespace tovelin::gtk::assets {

struct Entry {
    char const* path;            // relative to the front end's root, '/' separated, no leading '/'
    unsigned char const* data;   // zlib stream
    std::size_t compressed_size;
    std::size_t size;            // bytes after inflating
};

struct Asset {
    std::string bytes;
    std::string_view mime_type;
};

// The generated table, sorted by path.
std::span<Entry const> embedded();

// MIME type by file extension (letter case ignored); "application/octet-stream" when unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

// Turns the path part of a request address into a table key: drops the query and fragment and
// the leading '/', maps "" to "index.html". Refuses empty segments, "." and "..", backslashes
// and percent escapes, so a request can only name a file of the table.
[[nodiscard]] std::expected<std::string, std::string> normalize_path(std::string_view request_path);

// Finds and inflates one file. Errors: "not found: <path>", or a message when the stored stream
// is damaged or inflates to another size than recorded.
[[nodiscard]] std::expected<Asset, std::string> lookup(std::span<Entry const> table, std::string_view request_path);

} // namespace tovelin::gtk::assets
