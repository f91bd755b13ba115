/*
 * Checks the vault's key derivation, record tags and owner signatures byte for byte. Each test
 * starts from one fixed 32-byte key, derives a subkey or signing key from it, builds the message
 * for a record, and compares message, tag and signature with stored hex. The message is compared
 * before what is computed over it, so a failure tells a changed layout from a changed key or
 * algorithm. The rest changes one field, byte or key at a time and expects verification to refuse
 * it.
 */
#include "core/base64.h"
#include "vault/vault_auth.h"
#include "vault/vault_crypto.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

// The record authenticators and owner signatures against values computed by the OpenSSL command-line tool, so a change
// of label, field order or encoding shows here before the account's devices stop agreeing.
namespace tovelin::vault::auth_test {
namespace {

using crypto::Bytes;

// Writes the high four bits first, two lower-case digits a byte, so 0x0f gives "0f" and the text
// compares directly with the expected strings.
std::string hex(std::span<std::uint8_t const> bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

// Text that does not decode gives a marker no hex string can equal, so the comparison fails with a
// readable message and the empty result is never dereferenced.
std::string hex_of_base64(std::string const& text)
{
    auto bytes = base64::decode(text);
    return bytes ? hex(std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size())) : "<not base64>";
}

// 00 01 02 ... 1f
Bytes counting_key()
{
    Bytes key(32);
    std::iota(key.begin(), key.end(), 0);
    return key;
}

TEST(VaultAuth, SubkeysMatchOpensslHkdf)
{
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:000102...1f -kdfopt info:<label> HKDF
    auto records = auth::records_key(counting_key());
    // Both subkeys come from the same root key; only the label differs, so the two expected values
    // also show that the label takes part.
    auto entries = auth::entries_key(counting_key());
    ASSERT_TRUE(records && entries);
    EXPECT_EQ(hex(records->span()), "ddcb0152ab794fce580eddaf02f41232539e8d832ec911ac185c312d1cb0e48d"); // info:tovelin-vault-records-v1
    EXPECT_EQ(hex(entries->span()), "c4f76a8083b2317627bf007ca68fe6af46f412a8ba142f3501683dd8118299aa"); // info:tovelin-vault-entries-v1
    EXPECT_FALSE(auth::records_key(Bytes(31, 1))) << "only a whole key";
}

TEST(VaultAuth, RecordTagsMatchOpensslHmacOverTheDocumentedLayout)
{
    // The assertion below must stop the test on failure, because the case table dereferences both
    // keys.
    auto records = auth::records_key(counting_key());
    auto entries = auth::entries_key(counting_key());
    ASSERT_TRUE(records && entries);

    // The two flags differ, so swapping them would change the layout, where both stand before the
    // stamp: 00, 01, then 1'700'000'000'000 as the eight bytes 0000018bcfe56800.
    wire::Vault vault { "v-1", "workspace", std::string("ws-1"), false, 1'700'000'000'000, true };
    wire::Key key { "v-1", std::nullopt, "qrvM", 1'700'000'000'001, false };
    key.generation = 3;
    // The negative stamp pins the signed encoding: -5 is written as eight big-endian bytes in
    // two's complement, fffffffffffffffb.
    wire::Entry entry { "e-1", "v-1", "AQIDBA==", -5, true };
    entry.revision = 7;
    // The raw bytes behind the base64 text "qrvM". The message carries these with their length,
    // 00000003aabbcc, and not the text.
    Bytes const wrapped { 0xaa, 0xbb, 0xcc };
    Bytes const sealed { 1, 2, 3, 4 };

    struct Case {
        char const* name;
        Bytes message;
        // A reference, so the subkeys above must outlive the table.
        platform::SecretBytes const& key;
        char const* layout;
        // openssl mac -digest SHA256 -macopt hexkey:<subkey above> -in <layout as bytes> HMAC
        char const* tag;
    };
    Case const cases[] = {
        { "vault", auth::vault_message(vault), *records,
          "000000057661756c7400000003762d3100000009776f726b7370616365010000000477732d3100010000018bcfe56800",
          "086e9a51fea24314602c66b2d3ae1106cd3c917186da3d4b6c91a4ec4eb1b4a1" },
        { "key", auth::key_message(key, wrapped), *records,
          "000000036b657900000003762d31000000000000000000000003000000018bcfe5680100000003aabbcc",
          "755cbdac66d20557eca0fd7ad17753b043bcb39e53044bab16ad5bc3f739e3b4" },
        { "entry", auth::entry_message(entry, sealed), *entries,
          "00000005656e74727900000003652d3100000003762d31000000000000000701fffffffffffffffb0000000401020304",
          "dfdc2ff9eb2221d8b04bcd2ef135971d774f38b5c68bc73bc84d656294a52d49" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.message), c.layout);
        // The tag is base64 text, so it is turned into hex before it meets the expected value, and
        // handed to verify unchanged.
        auto tag = auth::tag(c.key.span(), c.message);
        EXPECT_EQ(hex_of_base64(tag), c.tag);
        EXPECT_TRUE(auth::verify(c.key.span(), c.message, tag));
    }
}

// The owner's signing key and its signatures against the OpenSSL command line:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:000102...1f -kdfopt info:tovelin-vault-signing-v1 HKDF
// gives the seed; 302e020100300506032b657004220420 || seed is its PKCS#8 DER form, from which
//   openssl pkey -inform DER -in key.der -pubout -outform DER      (the last 32 bytes: the public key)
//   openssl pkeyutl -sign -rawin -inkey key.pem -in <layout as bytes>
TEST(VaultAuth, OwnerSignaturesMatchOpensslEd25519)
{
    auto owner = auth::signing_key(counting_key());
    ASSERT_TRUE(owner);
    EXPECT_EQ(hex(owner->public_key), "a2338f0ba6bd6ebc5c3d7d7be95851cdc3df6d70b465666b2499b5c33a09faea");
    EXPECT_FALSE(auth::signing_key(Bytes(31, 1))) << "only a whole key";

    wire::Vault vault { "v-1", "team", std::string("ws-1"), false, 1'700'000'000'000, false };
    // This copy names a member, written as length 8 and the bytes of "acct-ben".
    wire::Key key { "v-1", std::string("acct-ben"), "qrvM", 1'700'000'000'001, false };
    key.generation = 2;
    Bytes const wrapped { 0xaa, 0xbb, 0xcc };
    struct Case {
        char const* name;
        Bytes message;
        char const* layout;
        char const* signature;
    };
    Case const cases[] = {
        { "team vault", auth::vault_message(vault), "000000057661756c7400000003762d31000000047465616d010000000477732d3100000000018bcfe56800",
          "28b817cfc30ba30a8c2e55c8829c209dcff73ac7bdcddb00c84a568ed988b0abb01bb746b5a3e6150acd05dfbdf06cadd7a29876277fe50b22f8ad2a07ce4504" },
        { "member's key copy", auth::key_message(key, wrapped),
          "000000036b657900000003762d3100000008616363742d62656e0000000000000002000000018bcfe5680100000003aabbcc",
          "ccecc7808981319bc4785498edc66737cc63374e716af288ee36c315da14c5b6dce3429f35baf1a4d98ad0b6c8591439f0944e042eb3521671dc485e418afe0b" },
    };
    // Any other whole key will do; its public half must refuse what the owner signed.
    auto other = auth::signing_key(Bytes(32, 9));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.message), c.layout);
        auto signature = auth::signature(*owner, c.message);
        EXPECT_EQ(hex_of_base64(signature), c.signature);
        EXPECT_TRUE(auth::signature_matches(owner->public_key, c.message, signature));
        EXPECT_FALSE(auth::signature_matches(other->public_key, c.message, signature)) << "another key's signature";
        auto altered = c.message;
        // Flips the lowest bit of the last byte, cc to cd in the key message, leaving length and
        // all other fields alone.
        altered.back() ^= 1;
        EXPECT_FALSE(auth::signature_matches(owner->public_key, altered, signature)) << "another message";
        // The last value is good base64 of the wrong size: 40 characters decode to 30 of the
        // signature's 64 bytes.
        for (std::optional<std::string> broken : { std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("not base64"),
                                                   std::optional<std::string>(signature.substr(0, 40)) })
            EXPECT_FALSE(auth::signature_matches(owner->public_key, c.message, broken)) << broken.value_or("<none>");
    }
}

// One tag is made over an unchanged row; every altered row, damaged tag and foreign key below is
// tried against it.
TEST(VaultAuth, EveryFieldAndEveryByteOfTheTagCounts)
{
    auto records = auth::records_key(counting_key());
    ASSERT_TRUE(records);
    wire::Vault vault { "v-1", "personal", std::nullopt, false, 10, false };
    auto tag = auth::tag(records->span(), auth::vault_message(vault));
    // One field changed at a time: the stamp, the deletion flag, the kind, the workspace (absent
    // and empty are two), the id.
    std::vector<wire::Vault> altered(6, vault);
    altered[0].updated_at = 11;
    altered[1].deleted = true;
    altered[2].kind = "workspace";
    // A present workspace is written with a leading 01 and its length, which keeps an empty one
    // distinct from none.
    altered[3].workspace_id = "";
    altered[4].vault_id = "v-2";
    altered[5].inherit_parent = true;
    for (auto const& other : altered)
        EXPECT_FALSE(auth::verify(records->span(), auth::vault_message(other), tag)) << other.vault_id << other.kind;

    auto raw = base64::decode(tag);
    ASSERT_TRUE(raw);
    // Each round starts from a fresh copy, so exactly one bit differs. A comparison that stopped
    // before the last byte would fail at the index printed.
    for (std::size_t at = 0; at < raw->size(); ++at) {
        auto flipped = *raw;
        flipped[at] = static_cast<char>(flipped[at] ^ 1);
        EXPECT_FALSE(auth::verify(records->span(), auth::vault_message(vault), base64::encode(flipped))) << at;
    }
    // The last value decodes properly but is one byte short, so a matching prefix must not be
    // enough.
    for (std::optional<std::string> broken : { std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("not base64"),
                                               std::optional<std::string>(base64::encode(raw->substr(0, 31))) })
        EXPECT_FALSE(auth::verify(records->span(), auth::vault_message(vault), broken)) << broken.value_or("<none>");
    auto other_key = auth::entries_key(counting_key());
    EXPECT_FALSE(auth::verify(other_key->span(), auth::vault_message(vault), tag)) << "a subkey for entries authenticates no vault row";
}

} // namespace
} // namespace tovelin::vault::auth_test
