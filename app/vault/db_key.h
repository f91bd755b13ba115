#pragma once

#include "core/expected.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

// The key that encrypts every database, sealed at rest with the device key.
namespace tovelin::db_key {

struct Locked {
    std::string reason; // "unwrap-failed", "wrong-length", "read-failed" or "key-missing"
};
struct Key {
    std::string hex; // 64 lower-case hex digits
};
struct NoKey { };
using DbKeyOutcome = std::variant<Locked, Key, NoKey>;

[[nodiscard]] DbKeyOutcome resolve(std::filesystem::path const& data_dir);
[[nodiscard]] Result<void> migrate_if_plaintext(std::filesystem::path const& database, std::string const& key_hex);

} // namespace tovelin::db_key

namespace tovelin {
// Managed state: the database key, or none when databases open unencrypted.
struct DbKeyState {
    std::optional<std::string> key_hex;
};
} // namespace tovelin
