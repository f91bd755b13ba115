/*
 * Turns a request path into the bytes and MIME type of an embedded file. A lookup first reduces
 * the path to a table key, then finds that key by binary search, and finally inflates the entry
 * into a buffer of its recorded size. Each failing step ends the lookup with an error text. No
 * state is kept between calls, and the table is only read.
 */
#include "gtk_assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovelin::gtk::assets {

namespace {

// Extensions must be lower case here, because only the path's side is lowered before the
// comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> MIME_TYPES { {
    { "html", "text/html" },
    { "htm", "text/html" },
    { "js", "text/javascript" },
    { "mjs", "text/javascript" },
    { "css", "text/css" },
    { "json", "application/json" },
    { "map", "application/json" },
    { "webmanifest", "application/manifest+json" },
    { "svg", "image/svg+xml" },
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "webp", "image/webp" },
    { "avif", "image/avif" },
    { "ico", "image/x-icon" },
    { "woff", "font/woff" },
    { "woff2", "font/woff2" },
    { "ttf", "font/ttf" },
    { "otf", "font/otf" },
    { "wasm", "application/wasm" },
    { "txt", "text/plain" },
    { "mp3", "audio/mpeg" },
    { "wav", "audio/wav" },
    { "ogg", "audio/ogg" },
    { "mp4", "video/mp4" },
    { "pdf", "application/pdf" },
} };

} // namespace

std::string_view mime_type_for(std::string_view path)
{
    // Cutting to the last segment first keeps a dot in a directory name out: "v1.2/readme" has no
    // extension.
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return "application/octet-stream";
    std::string extension;
    for (char c : name.substr(dot + 1))
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto const& [known, type] : MIME_TYPES) {
        if (known == extension)
            return type;
    }
    return "application/octet-stream";
}

std::expected<std::string, std::string> normalize_path(std::string_view request_path)
{
    // Without a query or fragment `end` is npos, and substr then takes the whole text.
    auto end = request_path.find_first_of("?#");
    auto path = request_path.substr(0, end);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return std::string("index.html");
    if (path.find('\\') != std::string_view::npos || path.find('%') != std::string_view::npos
        || path.find('\0') != std::string_view::npos)
        return std::unexpected("refused path: " + std::string(path.substr(0, 200)));
    // Checks segment by segment. "a//b" and "docs/" both yield an empty segment and are refused,
    // while "a..b" passes.
    std::string_view rest = path;
    while (true) {
        auto cut = rest.find('/');
        auto segment = rest.substr(0, cut);
        if (segment.empty() || segment == "." || segment == "..")
            return std::unexpected("refused path: " + std::string(path.substr(0, 200)));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return std::string(path);
}

std::expected<Asset, std::string> lookup(std::span<Entry const> table, std::string_view request_path)
{
    auto key = normalize_path(request_path);
    if (!key)
        return std::unexpected(key.error());
    // The search needs the table in the byte order of std::string_view; in another order, present
    // files could be missed.
    auto it = std::lower_bound(table.begin(), table.end(), *key,
        [](Entry const& entry, std::string const& wanted) { return std::string_view(entry.path) < wanted; });
    if (it == table.end() || std::string_view(it->path) != *key)
        return std::unexpected("not found: " + *key);

    Asset asset;
    // Taken from the key, not the request, so "/" gets the type of "index.html". The view points
    // at a string literal and outlives the key.
    asset.mime_type = mime_type_for(*key);
    asset.bytes.resize(it->size);
    uLongf produced = static_cast<uLongf>(it->size);
    // uncompress needs a non-null destination even for an empty file.
    char empty = 0;
    auto* destination = it->size ? reinterpret_cast<Bytef*>(asset.bytes.data()) : reinterpret_cast<Bytef*>(&empty);
    // zlib reads this as the room available and overwrites it with the bytes written. For an empty
    // file it goes from 1 to 0, which matches the recorded size.
    uLongf capacity = it->size ? produced : 1;
    int rc = uncompress(destination, &capacity, it->data, static_cast<uLong>(it->compressed_size));
    // A stream that inflates to fewer bytes still returns Z_OK, so the count is compared too.
    if (rc != Z_OK || capacity != it->size)
        return std::unexpected("damaged asset: " + *key);
    return asset;
}

} // namespace tovelin::gtk::assets
