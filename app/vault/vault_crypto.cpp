/*
 * Derives, seals, boxes and names the keys of the vault. A password becomes a key through
 * derive_key; seal and open wrap bytes under a key, with the nonce in front and the tag behind.
 * seal_to and open_from build on them for a recipient's public key: an X25519 secret shared with a
 * one-time key pair goes through HKDF to give the key of an ordinary seal. The rest makes MACs,
 * readable fingerprints and recovery key texts. Functions that call libsodium directly run
 * ensure_sodium first or rely on a helper or caller for it, and raw lengths are checked before
 * pointers reach the library.
 */
#include "vault/vault_crypto.h"

#include "core/random.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <memory>

namespace tovelin::vault::crypto {

namespace {

// One text for a wrong key, a wrong length and altered data: a failed tag does not tell the first
// from the last.
constexpr char const* OPEN_FAILED = "open failed (wrong key or corrupt data)";

// X25519 of a secret and a public key; false for a non-contributory (all-zero) result, which
// libsodium reports itself.
bool shared_secret(SecretBytes& out, std::span<std::uint8_t const> secret, std::span<std::uint8_t const> public_key)
{
    // crypto_scalarmult takes bare pointers and reads 32 bytes from each, so a shorter span would
    // be read past its end.
    if (secret.size() != KEY_BYTES || public_key.size() != KEY_BYTES)
        return false;
    return crypto_scalarmult(out.data(), secret.data(), public_key.data()) == 0;
}

} // namespace

Result<SecretBytes> derive_key(std::span<std::uint8_t const> password, std::span<std::uint8_t const> salt)
{
    platform::ensure_sodium();
    // libsodium reads exactly 16 salt bytes; a salt of another length (a pulled row, say) must not
    // be read past its end.
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return fail("salt is not 16 bytes long");
    SecretBytes key(KEY_BYTES);
    // An empty password still needs a valid pointer.
    static constexpr char EMPTY = 0;
    char const* text = password.empty() ? &EMPTY : reinterpret_cast<char const*>(password.data());
    // libsodium wants the memory limit in bytes: 19456 KiB * 1024 = 19922944. The passes and the
    // memory both shape the key, so a change to either derives a different key from the same
    // password.
    if (crypto_pwhash(key.data(), key.size(), text, password.size(), salt.data(), ARGON_PASSES, ARGON_MEMORY_KIB * 1024,
                      crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return fail("key derivation failed (out of memory)");
    return key;
}

Result<SecretBytes> derive_key(std::string_view password, std::span<std::uint8_t const> salt)
{
    // The bytes go in unchanged, with no trimming, case folding or Unicode normalization; the same
    // visible text in another encoding gives another key.
    return derive_key(std::span(reinterpret_cast<std::uint8_t const*>(password.data()), password.size()), salt);
}

Bytes random_salt()
{
    Bytes salt(SALT_BYTES);
    fill_random(salt);
    return salt;
}

SecretBytes random_key() { return platform::random_secret(KEY_BYTES); }

KeyPair gen_keypair()
{
    KeyPair pair { platform::random_secret(KEY_BYTES), Bytes(KEY_BYTES) };
    // Any 32 random bytes serve as an X25519 secret, because the multiplication clamps the scalar
    // itself.
    crypto_scalarmult_base(pair.public_key.data(), pair.secret.data());
    return pair;
}

Result<Bytes> public_key_of(std::span<std::uint8_t const> secret)
{
    platform::ensure_sodium();
    if (secret.size() != KEY_BYTES)
        return fail("bad key length");
    Bytes out(KEY_BYTES);
    crypto_scalarmult_base(out.data(), secret.data());
    return out;
}

Result<Bytes> seal(std::span<std::uint8_t const> key, std::span<std::uint8_t const> plaintext)
{
    platform::ensure_sodium();
    if (key.size() != KEY_BYTES)
        return fail("seal failed");
    // Sized for all three parts at once: 10 bytes of plaintext make 24 + 10 + 16 = 50.
    Bytes out(NONCE_BYTES + plaintext.size() + TAG_BYTES);
    // A new random nonce for every seal; reusing one under the same key would break the cipher. At
    // 24 bytes a random choice is long enough not to repeat in practice.
    fill_random(std::span(out.data(), NONCE_BYTES));
    unsigned long long written = 0;
    // libsodium works on the caller's key in place and keeps no copy of it.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + NONCE_BYTES, &written, plaintext.data(), plaintext.size(), nullptr, 0,
                                                   nullptr, out.data(), key.data())
        != 0)
        return fail("seal failed");
    return out;
}

Result<SecretBytes> open(std::span<std::uint8_t const> key, std::span<std::uint8_t const> sealed)
{
    platform::ensure_sodium();
    if (sealed.size() < NONCE_BYTES)
        return fail("ciphertext too short");
    // Must come before the subtraction below, which would wrap around for fewer than 40 bytes. A
    // 30-byte input passes the first test and fails here; exactly 40 bytes is a sealed empty
    // plaintext.
    if (key.size() != KEY_BYTES || sealed.size() < NONCE_BYTES + TAG_BYTES)
        return fail(OPEN_FAILED);
    SecretBytes plain(sealed.size() - SEAL_OVERHEAD);
    TV_TRY_VOID(open_into(key, sealed, { plain.data(), plain.size() }));
    return plain;
}

Result<std::size_t> open_into(std::span<std::uint8_t const> key, std::span<std::uint8_t const> sealed, std::span<std::uint8_t> out)
{
    platform::ensure_sodium();
    if (sealed.size() < NONCE_BYTES)
        return fail("ciphertext too short");
    // The checks of `open` are repeated because this is also called on its own. The size of `out`
    // matters since the cipher writes sealed.size() - 40 bytes without being told how much room
    // there is.
    if (key.size() != KEY_BYTES || sealed.size() < NONCE_BYTES + TAG_BYTES || out.size() < sealed.size() - SEAL_OVERHEAD)
        return fail(OPEN_FAILED);
    unsigned long long written = 0;
    // Ciphertext and tag together; the library expects the tag at the end of the same range.
    auto body = sealed.subspan(NONCE_BYTES);
    // A forged tag leaves `out` as it was: the cipher runs only once the tag checks.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, body.data(), body.size(), nullptr, 0, sealed.data(),
                                                   key.data())
        != 0)
        return fail(OPEN_FAILED);
    // `out` may be larger than the plaintext, so the caller needs the length to know where it
    // ends.
    return static_cast<std::size_t>(written);
}

namespace {

// `info` is taken by value because OSSL_PARAM wants a mutable pointer. The parameters only point
// at the digest name, the secret and `info`, so all three must live until the derive call.
Result<SecretBytes> hkdf_sha256(std::span<std::uint8_t const> secret, Bytes info)
{

    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        return fail("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context)
        return fail("HKDF unavailable");
    char digest[] = "SHA256";
    // No salt parameter: HKDF then uses a block of zeros, as RFC 5869 says.
    std::array<OSSL_PARAM, 4> params {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The size of this buffer is also the output length asked of HKDF: 32 bytes.
    SecretBytes out(KEY_BYTES);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1)
        return fail("HKDF failed");
    return out;
}

} // namespace

Result<SecretBytes> sealed_box_key(std::span<std::uint8_t const> shared, std::span<std::uint8_t const> ephemeral_public,
                                   std::span<std::uint8_t const> recipient_public)
{
    // 18 bytes of label and two 32-byte public keys make 82 bytes of info. Both public keys tie
    // the box key to this one box and recipient. seal_to and open_from must pass them in the same
    // order, and a changed label would leave existing boxes unopenable.
    Bytes info(BOX_LABEL.begin(), BOX_LABEL.end());
    info.insert(info.end(), ephemeral_public.begin(), ephemeral_public.end());
    info.insert(info.end(), recipient_public.begin(), recipient_public.end());
    return hkdf_sha256(shared, std::move(info));
}

Result<SecretBytes> subkey(std::span<std::uint8_t const> key, std::string_view label)
{
    // The length of the key is checked here, as hkdf_sha256 takes a secret of any length.
    if (key.size() != KEY_BYTES)
        return fail("bad key length");
    return hkdf_sha256(key, Bytes(label.begin(), label.end()));
}

Bytes mac(std::span<std::uint8_t const> key, std::span<std::uint8_t const> message)
{
    platform::ensure_sodium();
    Bytes tag(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    crypto_auth_hmacsha256_final(&state, tag.data());
    // The state was set up from the key, so it is wiped before the stack memory is given up.
    sodium_memzero(&state, sizeof state);
    return tag;
}

bool mac_matches(std::span<std::uint8_t const> key, std::span<std::uint8_t const> message, std::span<std::uint8_t const> tag)
{
    // Must come first: sodium_memcmp reads 32 bytes from both sides whatever the length of the
    // tag.
    if (tag.size() != MAC_BYTES)
        return false;
    auto expected = mac(key, message);
    return sodium_memcmp(expected.data(), tag.data(), MAC_BYTES) == 0;
}

Result<Bytes> seal_to(std::span<std::uint8_t const> recipient_public, std::span<std::uint8_t const> plaintext)
{
    platform::ensure_sodium();
    // The pair lasts for this one call: its secret is wiped on return, and only the public half
    // travels in the box. The sender therefore cannot open the box again from what is left.
    auto ephemeral = gen_keypair();
    SecretBytes shared(KEY_BYTES);
    // A recipient key that is not 32 bytes long ends here too, not only one that gives an all-zero
    // secret.
    if (!shared_secret(shared, ephemeral.secret.span(), recipient_public))
        return fail("degenerate recipient key");
    auto box_key = TV_TRY(sealed_box_key(shared.span(), ephemeral.public_key, recipient_public));
    auto sealed = TV_TRY(seal(box_key.span(), plaintext));
    // Moved out only now, since the box key above still needed the public key. For 10 bytes of
    // plaintext the box is 32 + 50 = 82 bytes.
    Bytes out = std::move(ephemeral.public_key);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

Result<SecretBytes> open_from(std::span<std::uint8_t const> own_secret, std::span<std::uint8_t const> box)
{
    platform::ensure_sodium();
    // Makes sure that the public key and a nonce are there; the tag is left to `open`. A box of 60
    // bytes passes, and its remaining 28 bytes then fail there.
    if (box.size() < KEY_BYTES + NONCE_BYTES)
        return fail("sealed box too short");
    // The box does not carry the recipient's public key, yet it is part of the HKDF info, so it is
    // computed again from the secret. A secret of the wrong length fails here.
    auto own_public = TV_TRY(public_key_of(own_secret));
    auto ephemeral_public = box.first(KEY_BYTES);
    SecretBytes shared(KEY_BYTES);
    if (!shared_secret(shared, own_secret, ephemeral_public))
        return fail("degenerate sealed box");
    auto box_key = TV_TRY(sealed_box_key(shared.span(), ephemeral_public, own_public));
    return open(box_key.span(), box.subspan(KEY_BYTES));
}

std::string key_fingerprint(std::span<std::uint8_t const> public_key)
{
    platform::ensure_sodium();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        // A blank goes before bytes 2, 4 and so on up to 14, which gives 32 digits and 7 blanks:
        // 39 characters.
        if (i > 0 && i % 2 == 0)
            out.push_back(' ');
        // High half first, so a byte of 0x3f is written "3f".
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0f]);
    }
    return out;
}

std::string fingerprint(std::span<std::uint8_t const> bytes)
{
    platform::ensure_sodium();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0f]);
    }
    return out;
}

std::string gen_recovery_key()
{
    // 20 bytes are 160 bits, which split into 32 groups of 5 with none left over.
    auto random = platform::random_secret(20);
    return recovery_key_text(std::span<std::uint8_t const, 20>(random.data(), 20));
}

std::string recovery_key_text(std::span<std::uint8_t const, 20> bits)
{
    std::string out;
    for (std::size_t group = 0; group < 32; ++group) {
        // Bits 5*group .. 5*group+4, most significant bit of the first byte first.
        std::size_t bit = group * 5;
        // With the first bytes 0xB3 0x40, group 0 takes bits 10110, which is 22 and gives "P".
        // Group 1 takes the last three bits of the first byte and the first two of the second,
        // 01101, which is 13 and gives "D".
        unsigned value = 0;
        for (std::size_t i = 0; i < 5; ++i, ++bit)
            value = (value << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
        // Dashes go before groups 4, 8 and so on up to 28: 7 dashes and 32 characters make 39.
        if (group > 0 && group % 4 == 0)
            out.push_back('-');
        out.push_back(RECOVERY_ALPHABET[value]);
    }
    return out;
}

std::string normalize_recovery_key(std::string_view typed)
{
    // "ab12-cd 3" becomes "AB12CD3", so a key typed with or without dashes gives the same text.
    // The plain range checks keep the result independent of the locale.
    std::string out;
    for (char c : typed) {
        if (c >= 'a' && c <= 'z')
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out.push_back(c);
    }
    return out;
}

} // namespace tovelin::vault::crypto

namespace tovelin::vault {

Result<platform::SecretBytes> to_key(platform::SecretBytes&& bytes)
{
    // Moved before the check on purpose: an rvalue reference alone takes nothing, and on a failure
    // the bytes would stay with the caller instead of being wiped here.
    platform::SecretBytes owned = std::move(bytes);
    if (owned.size() != crypto::KEY_BYTES)
        return fail("bad key length");
    return owned;
}

} // namespace tovelin::vault
