#pragma once

#include "core/expected.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Release signatures: minisign-style Ed25519 keys and signatures (libsodium).
//
// The configured public key is the base64 text of a two-line key file: a comment line, then the
// base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key (56 characters).
// A release's "signature" in the feed is the base64 text of a four-line signature file:
//   "untrusted comment: ..."
//   base64 of algorithm ("Ed" = over the file, "ED" = over its BLAKE2b-512) + key id + signature
//   "trusted comment: <text>"
//   base64 of the signature over (file signature + trusted comment text)
namespace tovelin::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view configured);

// Checks the whole file against the signature text. Reads the file; never runs or unpacks it.
[[nodiscard]] Result<void> verify_file(std::filesystem::path const& file, std::string_view signature, PublicKey const& key);

// Standard base64 without line breaks.
[[nodiscard]] std::string base64_encode(std::span<std::uint8_t const> bytes);
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

} // namespace tovelin::updater
