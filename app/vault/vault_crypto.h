#pragma once

#include "core/expected.h"
#include "platform/secret.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every cryptographic operation of the password vault, on libsodium (Argon2id, XChaCha20-Poly1305,
// X25519, SHA-256, HMAC-SHA256) and OpenSSL (HKDF-SHA256). Nothing here keeps state or logs; key material comes
// and goes in SecretBytes, which wipe themselves.
namespace tovelin::vault::crypto {

using Bytes = std::vector<std::uint8_t>;
using platform::SecretBytes;

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
// What a seal adds to its plaintext (nonce and tag), and what a sealed box adds (plus the
// ephemeral public key).
inline constexpr std::size_t SEAL_OVERHEAD = NONCE_BYTES + TAG_BYTES;
inline constexpr std::size_t BOX_OVERHEAD = KEY_BYTES + SEAL_OVERHEAD;

// The Argon2id cost. Part of the stored format: a wrapped key opens only with the same values.
inline constexpr std::uint64_t ARGON_PASSES = 2;
inline constexpr std::size_t ARGON_MEMORY_KIB = 19456;

inline constexpr std::string_view RECOVERY_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view BOX_LABEL = "tovelin-pwshare-v1";

// Argon2id (v0x13, 19456 KiB, 2 passes, 1 lane) of the exact password bytes; 32 bytes.
[[nodiscard]] Result<SecretBytes> derive_key(std::span<std::uint8_t const> password, std::span<std::uint8_t const> salt);
[[nodiscard]] Result<SecretBytes> derive_key(std::string_view password, std::span<std::uint8_t const> salt);

[[nodiscard]] Bytes random_salt();
// A fresh 32-byte account or vault key.
[[nodiscard]] SecretBytes random_key();

struct KeyPair {
    SecretBytes secret;
    Bytes public_key;
};
[[nodiscard]] KeyPair gen_keypair();
// The X25519 public key of a secret key; none for a secret of another length.
[[nodiscard]] Result<Bytes> public_key_of(std::span<std::uint8_t const> secret);

// nonce(24) || ciphertext || tag(16), no associated data.
[[nodiscard]] Result<Bytes> seal(std::span<std::uint8_t const> key, std::span<std::uint8_t const> plaintext);
[[nodiscard]] Result<SecretBytes> open(std::span<std::uint8_t const> key, std::span<std::uint8_t const> sealed);
// The same, into the caller's memory (at least `sealed.size() - SEAL_OVERHEAD` bytes, else a
// failure); answers the plaintext's length. On a failure nothing of a plaintext is left in `out`.
[[nodiscard]] Result<std::size_t> open_into(std::span<std::uint8_t const> key, std::span<std::uint8_t const> sealed, std::span<std::uint8_t> out);

// ephemeral public key(32) || seal under the box key.
[[nodiscard]] Result<Bytes> seal_to(std::span<std::uint8_t const> recipient_public, std::span<std::uint8_t const> plaintext);
[[nodiscard]] Result<SecretBytes> open_from(std::span<std::uint8_t const> own_secret, std::span<std::uint8_t const> box);
// HKDF-SHA256, no salt, info = label || ephemeral public || recipient public; 32 bytes.
[[nodiscard]] Result<SecretBytes> sealed_box_key(std::span<std::uint8_t const> shared, std::span<std::uint8_t const> ephemeral_public,
                                                 std::span<std::uint8_t const> recipient_public);

// HKDF-SHA256 of a 32-byte key, no salt, info = label; 32 bytes. One key, many purposes: each
// purpose gets its own label, so no output of one serves as another.
[[nodiscard]] Result<SecretBytes> subkey(std::span<std::uint8_t const> key, std::string_view label);
inline constexpr std::size_t MAC_BYTES = 32;
// HMAC-SHA256; the comparison takes the same time wherever the tags differ.
[[nodiscard]] Bytes mac(std::span<std::uint8_t const> key, std::span<std::uint8_t const> message);
[[nodiscard]] bool mac_matches(std::span<std::uint8_t const> key, std::span<std::uint8_t const> message, std::span<std::uint8_t const> tag);

// The first 4 bytes of SHA-256, as 8 lower-case hex digits.
[[nodiscard]] std::string fingerprint(std::span<std::uint8_t const> bytes);
// What two people compare to know they see the same public key: the first 16 bytes of SHA-256 as
// 8 groups of 4 lower-case hex digits joined by blanks. It starts with `fingerprint`'s 8 digits,
// but 32 bits are too few for a person's check: a key made to match them is cheap to find.
[[nodiscard]] std::string key_fingerprint(std::span<std::uint8_t const> public_key);

// The recovery key text of 20 bytes: 32 groups of 5 bits, most significant first, each one
// character of RECOVERY_ALPHABET, in 8 groups of 4 joined by "-".
[[nodiscard]] std::string recovery_key_text(std::span<std::uint8_t const, 20> bits);
// 160 random bits as 8 groups of 4 characters of RECOVERY_ALPHABET joined by "-".
[[nodiscard]] std::string gen_recovery_key();
// ASCII letters and digits only, upper-cased; everything else dropped.
[[nodiscard]] std::string normalize_recovery_key(std::string_view typed);

} // namespace tovelin::vault::crypto

namespace tovelin::vault {
// Opened key material back into a key: exactly 32 bytes, else "bad key length". The input is
// wiped whichever way it goes (SecretBytes wipes its whole allocation).
[[nodiscard]] Result<platform::SecretBytes> to_key(platform::SecretBytes&& bytes);
} // namespace tovelin::vault
