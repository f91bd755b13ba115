#pragma once

#include "core/expected.h"
#include "platform/device_key.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

// The key that encrypts every database, sealed at rest with the device key.
namespace tovelin::vault::db_key {

struct Locked {
    std::string reason; // "unwrap-failed", "wrong-length", "read-failed" or "key-missing"
};
struct Key {
    std::string hex; // 64 lower-case hex digits
};
struct NoKey { };
using DbKeyOutcome = std::variant<Locked, Key, NoKey>;

// Resolves "db.key" of the data folder: reads it, or makes it on a first start. A key file that
// does not open is Locked while a sealed database depends on it, and otherwise replaced (as is an
// unusable device key). NoKey when no key can be sealed or stored; no database is then created.
// `store` is the device-key store of the App whose data folder this is. A secret service still starting up may refuse the first attempt to open the key file; the
// second comes after `retry_pause` (tests pass none).
inline constexpr std::chrono::milliseconds RETRY_PAUSE { 1500 };
[[nodiscard]] DbKeyOutcome resolve(platform::DeviceKeyStore& store, std::filesystem::path const& data_dir,
                                   std::chrono::milliseconds retry_pause = RETRY_PAUSE);
[[nodiscard]] Result<void> migrate_if_plaintext(std::filesystem::path const& database, std::string const& key_hex);

inline constexpr char const* KEY_FILE = "db.key";
inline constexpr std::array<std::uint8_t, 16> PLAINTEXT_HEADER = { 'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0' };

// None when the key file does not exist; otherwise the outcome of reading it (two attempts).
[[nodiscard]] std::optional<DbKeyOutcome> read_existing(platform::DeviceKeyStore& store, std::filesystem::path const& key_file,
                                                        std::chrono::milliseconds retry_pause = RETRY_PAUSE);
// The file's first 16 bytes; none when it cannot be read or is shorter.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> header(std::filesystem::path const& file);
// Two lower-case hex digits per byte.
[[nodiscard]] std::string to_hex(std::span<std::uint8_t const> bytes);
// Exactly 64 hex digits: the only text ever spliced into a key clause.
[[nodiscard]] bool is_key_hex(std::string_view text);

} // namespace tovelin::vault::db_key

namespace tovelin::vault {
// Managed state: the database key, or none; without one only existing plaintext databases open.
struct DbKeyState {
    std::optional<std::string> key_hex;
};
} // namespace tovelin::vault
