#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The local side of cloud files: walking folders picked or dropped for an upload, and the file
// chooser as the commands use it from a worker.
namespace tovelin::files {

// Appends the entries below `dir` (folder before its contents, names in byte order) with `rel`
// under `prefix`. A folder reached twice through links is not walked again.
[[nodiscard]] Result<void> walk_dir(std::filesystem::path const& dir, std::string const& prefix, nlohmann::ordered_json& out);
// {name, entries} of one folder.
[[nodiscard]] Result<nlohmann::ordered_json> picked_folder(std::filesystem::path const& dir);

enum class Choose { OneFile, Files, Folder, SaveAs };
// Shows the chooser on the main thread and waits for the user from a worker; none when cancelled.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> choose(App& app, std::string const& from, Choose mode, std::string title = {},
                                                                       std::optional<std::string> suggested_name = std::nullopt);

} // namespace tovelin::files
