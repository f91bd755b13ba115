#pragma once

#include <filesystem>
#include <string_view>

// Where a download is proposed to land before the download handler decides.
namespace tovelin::web {

// The user's download folder (XDG), else $HOME/Downloads, else the current folder, else empty.
[[nodiscard]] std::filesystem::path downloads_folder();

// `folder` / the last component of `suggested_name`; when that exists, "{stem} ({n}){ext}" with n
// from 1 and the name split at its first "." ("report.tar.gz" -> "report (1).tar.gz",
// ".hidden" -> " (1).hidden"). Names that would leave the folder ("..", "/", empty) become
// "download". The result is always inside `folder`.
[[nodiscard]] std::filesystem::path propose_destination(std::filesystem::path const& folder, std::string_view suggested_name);

} // namespace tovelin::web
