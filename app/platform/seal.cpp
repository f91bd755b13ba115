/*
 * Seals small data under the device key and opens it again. Sealing fetches the key, draws a
 * random nonce, encrypts and joins nonce and ciphertext into one blob; opening splits the blob at
 * the same offset and checks the tag before giving out plaintext. The App overloads only find the
 * key store and pass the work to the store overloads.
 */
#include "platform/platform.h"

#include "core/debug_log.h"
#include "core/random.h"
#include "platform/device_key.h"

#include <sodium.h>

namespace tovelin::platform {

namespace aead {

std::vector<std::uint8_t> encrypt(std::span<std::uint8_t const> key, std::span<std::uint8_t const> nonce,
                                  std::span<std::uint8_t const> associated, std::span<std::uint8_t const> plaintext)
{
    // libsodium takes bare pointers for key and nonce and reads fixed lengths from them, so a
    // shorter span would be read past its end.
    TV_VERIFY(key.size() == KEY_BYTES && nonce.size() == NONCE_BYTES);
    ensure_sodium();
    std::vector<std::uint8_t> sealed(plaintext.size() + TAG_BYTES);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, plaintext.data(), plaintext.size(), associated.data(),
                                               associated.size(), nullptr, nonce.data(), key.data());
    sealed.resize(static_cast<std::size_t>(sealed_size));
    return sealed;
}

std::optional<SecretBytes> decrypt(std::span<std::uint8_t const> key, std::span<std::uint8_t const> nonce,
                                   std::span<std::uint8_t const> associated, std::span<std::uint8_t const> sealed)
{
    TV_VERIFY(key.size() == KEY_BYTES && nonce.size() == NONCE_BYTES);
    // Without this test the subtraction that sizes the plaintext buffer would wrap around for
    // input shorter than a tag.
    if (sealed.size() < TAG_BYTES)
        return std::nullopt;
    ensure_sodium();
    // Exactly the plaintext's size: each locked buffer costs a few system calls.
    SecretBytes plain(sealed.size() - TAG_BYTES);
    unsigned long long plain_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, sealed.data(), sealed.size(), associated.data(),
                                                   associated.size(), nonce.data(), key.data())
        != 0)
        return std::nullopt;
    TV_VERIFY(plain_size == plain.size());
    return plain;
}

} // namespace aead

std::optional<std::vector<std::uint8_t>> dpapi_protect(DeviceKeyStore& store, std::span<std::uint8_t const> plaintext)
{
    auto key = device_key(store);
    if (!key)
        return std::nullopt;
    std::vector<std::uint8_t> blob(aead::NONCE_BYTES);
    fill_random(blob);
    // At this point the blob holds just the nonce, so it can be passed as the nonce; the
    // ciphertext is appended afterwards. Ten bytes of plaintext give 26 sealed bytes and a 50-byte
    // blob.
    auto sealed = aead::encrypt(key->span(), blob, {}, plaintext);
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
}

std::optional<SecretBytes> dpapi_unprotect(DeviceKeyStore& store, std::span<std::uint8_t const> blob)
{
    if (blob.size() <= aead::NONCE_BYTES)
        return std::nullopt;
    auto key = device_key(store);
    if (!key)
        return std::nullopt;
    // A 30-byte blob passes the length test above but leaves 6 bytes here, which decrypt refuses
    // as shorter than a tag.
    return aead::decrypt(key->span(), blob.first(aead::NONCE_BYTES), {}, blob.subspan(aead::NONCE_BYTES));
}

namespace {

std::shared_ptr<DeviceKeyStore> store_of(App& app)
{
    auto store = device_key_store(app);
    if (!store)
        debug::log("platform: no device key store is set up - no device key");
    return store;
}

} // namespace

std::optional<std::vector<std::uint8_t>> dpapi_protect(App& app, std::span<std::uint8_t const> plaintext)
{
    // The local shared_ptr keeps the store alive until sealing ends, even if the App lets go of
    // its own reference meanwhile.
    auto store = store_of(app);
    return store ? dpapi_protect(*store, plaintext) : std::nullopt;
}

std::optional<SecretBytes> dpapi_unprotect(App& app, std::span<std::uint8_t const> blob)
{
    // A blob too short to open is refused before the store is even looked for.
    if (blob.size() <= aead::NONCE_BYTES)
        return std::nullopt;
    auto store = store_of(app);
    return store ? dpapi_unprotect(*store, blob) : std::nullopt;
}

} // namespace tovelin::platform
