#pragma once

#include <filesystem>

// Start-up snapshots of the database files.
namespace tovelin::backups {

inline constexpr int KEEP_SNAPSHOTS = 10;

void run(std::filesystem::path const& data_dir);
void prune(std::filesystem::path const& backup_dir);

} // namespace tovelin::backups
