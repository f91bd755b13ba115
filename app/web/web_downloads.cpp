#include "web/web_downloads.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tovelin::webkit {

namespace {

// XDG_DOWNLOAD_DIR from user-dirs.dirs, with $HOME expanded; empty when not set there.
std::filesystem::path xdg_download_dir(std::filesystem::path const& home)
{
    char const* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path file = config && *config ? std::filesystem::path(config) : home / ".config";
    std::ifstream in(file / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(KEY) || !line.ends_with('"'))
            continue;
        auto value = line.substr(KEY.size(), line.size() - KEY.size() - 1);
        if (value.starts_with("$HOME"))
            return home / std::filesystem::path(value.substr(5)).relative_path();
        return value;
    }
    return {};
}

bool taken(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

std::filesystem::path downloads_folder()
{
    char const* home = std::getenv("HOME");
    if (home && *home) {
        if (auto xdg = xdg_download_dir(home); !xdg.empty())
            return xdg;
        return std::filesystem::path(home) / "Downloads";
    }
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
    if (name.empty() || name == "." || name == "..")
        name = "download";
    auto path = folder / name;
    if (!taken(path))
        return path;
    auto dot = name.find('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (unsigned counter = 1;; ++counter) {
        path = folder / fmt::format("{} ({}){}", stem, counter, extension);
        if (!taken(path))
            return path;
    }
}

} // namespace tovelin::webkit
