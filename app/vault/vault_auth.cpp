/*
 * Turns vault, key and entry records into fixed byte strings and authenticates such strings in two
 * ways: a keyed MAC, or a libsodium signature that needs only the public key to check. The keys
 * for both are derived as labelled subkeys of an account or vault key. The side that checks must
 * rebuild exactly the bytes the other side covered, so changing the order, width or set of fields
 * in a message function invalidates existing tags and signatures.
 */
#include "vault/vault_auth.h"

#include "core/base64.h"
#include "vault/vault_crypto.h"

#include <sodium.h>

namespace tovelin::vault::auth {

namespace {

// Variable-length fields carry their length and the others have a fixed width, so neighbouring
// fields cannot run together: "ab","c" starts 00 00 00 02 and "a","bc" starts 00 00 00 01.
class Message {
public:
    Message& text(std::string_view value) { return bytes(std::span(reinterpret_cast<std::uint8_t const*>(value.data()), value.size())); }
    Message& bytes(std::span<std::uint8_t const> value)
    {
        auto length = static_cast<std::uint32_t>(value.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            m_out.push_back(static_cast<std::uint8_t>(length >> shift));
        m_out.insert(m_out.end(), value.begin(), value.end());
        return *this;
    }
    Message& integer(std::int64_t value)
    {
        // Goes through unsigned so that negative values have defined bytes too: -1 becomes eight
        // FF bytes.
        auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 56; shift >= 0; shift -= 8)
            m_out.push_back(static_cast<std::uint8_t>(bits >> shift));
        return *this;
    }
    Message& flag(bool value)
    {
        m_out.push_back(value ? 1 : 0);
        return *this;
    }
    Message& optional_text(std::optional<std::string> const& value)
    {
        // The presence flag keeps an absent value (00) apart from an empty one (01 00 00 00 00).
        flag(value.has_value());
        return value ? text(*value) : *this;
    }
    Bytes take() { return std::move(m_out); }

private:
    Bytes m_out;
};

} // namespace

Result<SecretBytes> records_key(std::span<std::uint8_t const> account_key) { return crypto::subkey(account_key, RECORDS_LABEL); }

Result<SecretBytes> entries_key(std::span<std::uint8_t const> vault_key) { return crypto::subkey(vault_key, ENTRIES_LABEL); }

Result<SigningKey> signing_key(std::span<std::uint8_t const> account_key)
{
    // The pair follows entirely from this seed, so the same seed gives the same public key again.
    auto seed = TV_TRY(crypto::subkey(account_key, SIGNING_LABEL));
    platform::ensure_sodium();
    SigningKey key { Bytes(crypto_sign_PUBLICKEYBYTES), SecretBytes(crypto_sign_SECRETKEYBYTES) };
    if (crypto_sign_seed_keypair(key.public_key.data(), key.secret.data(), seed.data()) != 0)
        return fail("signing key");
    return key;
}

std::string signature(SigningKey const& key, Bytes const& message)
{
    platform::ensure_sodium();
    Bytes signed_bytes(crypto_sign_BYTES);
    crypto_sign_detached(signed_bytes.data(), nullptr, message.data(), message.size(), key.secret.data());
    return base64::encode(std::span<std::uint8_t const>(signed_bytes));
}

bool signature_matches(std::span<std::uint8_t const> public_key, Bytes const& message, std::optional<std::string> const& signature)
{
    // libsodium reads fixed sizes from bare pointers, so both lengths must be checked before the
    // call.
    if (!signature || public_key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    auto bytes = base64::decode(*signature);
    if (!bytes || bytes->size() != crypto_sign_BYTES)
        return false;
    platform::ensure_sodium();
    return crypto_sign_verify_detached(reinterpret_cast<std::uint8_t const*>(bytes->data()), message.data(), message.size(), public_key.data()) == 0;
}

Bytes vault_message(wire::Vault const& vault)
{
    // The leading word keeps the record kinds apart, so a tag over one kind does not fit another.
    return Message()
        .text("vault")
        .text(vault.vault_id)
        .text(vault.kind)
        .optional_text(vault.workspace_id)
        .flag(vault.inherit_parent)
        .flag(vault.deleted)
        .integer(vault.updated_at)
        .take();
}

Bytes key_message(wire::Key const& key, std::span<std::uint8_t const> wrapped)
{
    // An absent recipient gives the same bytes as an empty one, and an absent generation the same
    // as 0.
    return Message()
        .text("key")
        .text(key.vault_id)
        .text(key.recipient_account_id.value_or(""))
        .integer(key.generation.value_or(0))
        .flag(key.deleted)
        .integer(key.updated_at)
        .bytes(wrapped)
        .take();
}

Bytes entry_message(wire::Entry const& entry, std::span<std::uint8_t const> sealed)
{
    return Message()
        .text("entry")
        .text(entry.entry_id)
        .text(entry.vault_id)
        .integer(entry.revision.value_or(0))
        .flag(entry.deleted)
        .integer(entry.updated_at)
        .bytes(sealed)
        .take();
}

std::string tag(std::span<std::uint8_t const> key, Bytes const& message)
{
    auto mac = crypto::mac(key, message);
    return base64::encode(std::span<std::uint8_t const>(mac));
}

bool verify(std::span<std::uint8_t const> key, Bytes const& message, std::optional<std::string> const& tag)
{
    // A missing tag or undecodable base64 counts as a mismatch, not as a separate error.
    if (!tag)
        return false;
    auto bytes = base64::decode(*tag);
    if (!bytes)
        return false;
    return crypto::mac_matches(key, message, std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()));
}

} // namespace tovelin::vault::auth
