/*
 * Picks the path a download is offered: a folder, then a name in it that nothing occupies yet.
 * Paths are only examined, nothing is created.
 */
#include "web/web_downloads.h"

#include "platform/platform.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tovelin::web {

namespace {

// Looks at the link itself rather than its target, so a dangling symlink also counts as taken.
bool taken(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

std::filesystem::path downloads_folder()
{
    if (auto folder = platform::user_folder("XDG_DOWNLOAD_DIR", "Downloads"); !folder.empty())
        return folder;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : current;
}

std::filesystem::path propose_destination(std::filesystem::path const& folder, std::string_view suggested_name)
{
    // Only the last component counts, so a suggested name can never leave the folder.
    std::string name(suggested_name);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    // A name ending in a separator, such as dir/, is empty by now and becomes "download" too.
    if (name.empty() || name == "." || name == "..")
        name = "download";
    auto path = folder / name;
    if (!taken(path))
        return path;
    auto dot = name.find('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // With a.txt and a (1).txt present, the second round returns a (2).txt.
    for (unsigned counter = 1;; ++counter) {
        path = folder / fmt::format("{} ({}){}", stem, counter, extension);
        if (!taken(path))
            return path;
    }
}

} // namespace tovelin::web
