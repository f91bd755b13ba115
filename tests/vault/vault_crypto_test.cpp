/*
 * Pins the vault's cryptography to answers computed elsewhere (key derivation, sealed-box key,
 * fingerprint, recovery-key text) and checks the sealing functions by round trips and by spoiled
 * input. Failures come back as results carrying a message; where a test checks that message it
 * compares the exact text, so rewording an error breaks it. The sizes build on one another: a seal
 * adds 40 bytes to its text, and a sealed box puts a 32-byte ephemeral key before such a seal and
 * so adds 72. Keys for the round trips are drawn afresh inside each test, so no test depends on
 * another.
 */
#include "vault/vault_crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace tovelin::vault {
namespace {

using crypto::Bytes;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Two digits a byte, high half first, so 0x0a gives "0a" with its leading zero. The expected
// strings are lower case as well, which lets the tests compare plain text.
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

// Bytes that count up from `first` and wrap from 0xff to 0x00, because std::iota increments a
// std::uint8_t: counting(3, 1024) holds 0x00 at index 253. Neighbouring bytes differ, so a swapped
// or shifted byte shows up in a comparison, which a constant fill would hide.
Bytes counting(std::uint8_t first, std::size_t length)
{
    Bytes out(length);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The expected values come from another Argon2 implementation, so a change of variant, passes,
// memory, lanes or output length fails here. That matters because a password would then derive
// another key and no longer open what was sealed under the old one. The third password has
// two-byte UTF-8 letters and shows that its bytes are hashed as given.
TEST(VaultCrypto, DeriveKeyMatchesTheArgon2CommandLineTool)
{
    struct Case {
        std::string password;
        std::string salt;
        std::string expected;
    };
    Case const cases[] = {
        // echo -n 'correct horse' | argon2 saltsaltsaltsalt -id -t 2 -k 19456 -p 1 -l 32 -r
        { "correct horse", "saltsaltsaltsalt", "01dc1e04bc1c7e59cd5f61d55bc8b532dbbb7ebae7e0a8bb87fad8486b94ec8b" },
        // echo -n 'correct horse battery' | argon2 0123456789abcdef -id -t 2 -k 19456 -p 1 -l 32 -r
        { "correct horse battery", "0123456789abcdef", "ebd23ba828c34ec430850a85be94098aa108d25190bf10bce1f5c4d0ab7171ae" },
        // printf 'p\xc3\xa4ssw\xc3\xb6rd' | argon2 somesaltsomesalt -id -t 2 -k 19456 -p 1 -l 32 -r
        { "p\xc3\xa4ssw\xc3\xb6rd", "somesaltsomesalt", "8b06041be9a6519d689bf1d9e1a26e757768c0bba8b66102990e1a049199d7f5" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.password);
        auto key = crypto::derive_key(c.password, bytes_of(c.salt));
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(hex(key->span()), c.expected);
    }
}

TEST(VaultCrypto, DeriveKeyRefusesASaltOfAnotherLengthWithoutReadingPastIt)
{
    // 15 and 17 sit on either side of the one accepted length, 16; 0 covers an empty buffer.
    for (std::size_t length : { 0u, 8u, 15u, 17u, 32u }) {
        auto key = crypto::derive_key("correct horse", Bytes(length, 7));
        ASSERT_FALSE(key) << length;
        EXPECT_EQ(key.error(), "salt is not 16 bytes long");
    }
}

TEST(VaultCrypto, SealedBoxKeyMatchesOpensslHkdf)
{
    // ss = 01..20, epk = 21..40, rpk = 41..60;
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<ss>
    //   -kdfopt hexinfo:<hex("tovelin-pwshare-v1")><epk><rpk> HKDF
    auto key = crypto::sealed_box_key(counting(0x01, 32), counting(0x21, 32), counting(0x41, 32));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex(key->span()), "7820f67a02d5db860f53130b19711a19bedda130aafb4d02a4d1dfb4f83e1d78");
}

TEST(VaultCrypto, FingerprintIsTheFirstFourBytesOfSha256)
{
    // SHA-256("abc") = ba7816bf 8f01cfea ... (FIPS 180-4 example)
    EXPECT_EQ(crypto::fingerprint(bytes_of("abc")), "ba7816bf");
    // SHA-256("") = e3b0c442 98fc1c14 ...
    EXPECT_EQ(crypto::fingerprint({}), "e3b0c442");
}

TEST(VaultCrypto, SealOpensBackAndHasNonceCiphertextTagLayout)
{
    auto key = crypto::random_key();
    for (std::size_t length : { 0u, 1u, 32u, 1024u }) {
        SCOPED_TRACE(length);
        auto plain = counting(3, length);
        auto sealed = crypto::seal(key.span(), plain);
        ASSERT_TRUE(sealed) << sealed.error();
        // The 40 extra bytes are a 24-byte nonce in front and a 16-byte tag behind, so an empty
        // text seals to 40 bytes and 1024 bytes seal to 1064.
        EXPECT_EQ(sealed->size(), length + 40);
        auto opened = crypto::open(key.span(), *sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened->equals(plain));
    }
    auto first = crypto::seal(key.span(), bytes_of("same"));
    auto second = crypto::seal(key.span(), bytes_of("same"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "every seal draws a fresh nonce";
    // Compares the nonces alone: two seals could differ elsewhere while sharing a nonce, and the
    // comparison above would not notice.
    EXPECT_NE(Bytes(first->begin(), first->begin() + 24), Bytes(second->begin(), second->begin() + 24));
}

TEST(VaultCrypto, OpenRefusesEveryShortOrAlteredInputWithItsMessage)
{
    auto key = crypto::random_key();
    auto sealed = crypto::seal(key.span(), bytes_of("secret"));
    ASSERT_TRUE(sealed);
    // Every length below a whole seal of the empty text (40 bytes), cut from a real seal.
    for (std::size_t length = 0; length < 40; ++length) {
        auto opened = crypto::open(key.span(), std::span(sealed->data(), length));
        ASSERT_FALSE(opened) << length;
        EXPECT_EQ(opened.error(), length < 24 ? "ciphertext too short" : "open failed (wrong key or corrupt data)") << length;
    }
    // One byte changed anywhere: nonce, ciphertext or tag.
    for (std::size_t at = 0; at < sealed->size(); ++at) {
        auto altered = *sealed;
        // XOR with a nonzero value always changes the byte; assigning a fixed value could by
        // chance write back what was there.
        altered[at] ^= 0x01;
        auto opened = crypto::open(key.span(), altered);
        ASSERT_FALSE(opened) << at;
        EXPECT_EQ(opened.error(), "open failed (wrong key or corrupt data)");
    }
    auto other = crypto::random_key();
    auto wrong = crypto::open(other.span(), *sealed);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "open failed (wrong key or corrupt data)");
}

TEST(VaultCrypto, SealRefusesAKeyThatIsNot32Bytes)
{
    for (std::size_t length : { 0u, 31u, 33u }) {
        auto sealed = crypto::seal(Bytes(length, 1), bytes_of("x"));
        ASSERT_FALSE(sealed);
        EXPECT_EQ(sealed.error(), "seal failed");
    }
}

// Opening needs the secret half of the pair the box was sealed to. A stranger's key gives the same
// message as corrupt data, so the caller cannot tell the two apart.
TEST(VaultCrypto, SealedBoxOpensOnlyForItsRecipient)
{
    auto recipient = crypto::gen_keypair();
    auto stranger = crypto::gen_keypair();
    auto plain = counting(9, 32);
    auto box = crypto::seal_to(recipient.public_key, plain);
    ASSERT_TRUE(box) << box.error();
    // 32 bytes of plain text plus 72: the ephemeral public key (32), the nonce (24) and the tag
    // (16).
    EXPECT_EQ(box->size(), 32u + 72u);
    auto opened = crypto::open_from(recipient.secret.span(), *box);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->equals(plain));

    auto foreign = crypto::open_from(stranger.secret.span(), *box);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "open failed (wrong key or corrupt data)");

    auto empty = crypto::seal_to(recipient.public_key, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 72u);
}

TEST(VaultCrypto, SealedBoxRefusesShortDegenerateAndAlteredInput)
{
    auto recipient = crypto::gen_keypair();
    auto box = crypto::seal_to(recipient.public_key, bytes_of("vault key"));
    ASSERT_TRUE(box);
    // 56 is the ephemeral key and the nonce together (32 + 24). Shorter input is refused for its
    // length; from 56 to 71 bytes it gets as far as opening and fails there.
    for (std::size_t length = 0; length < 72; ++length) {
        auto opened = crypto::open_from(recipient.secret.span(), std::span(box->data(), length));
        ASSERT_FALSE(opened) << length;
        EXPECT_EQ(opened.error(), length < 56 ? "sealed box too short" : "open failed (wrong key or corrupt data)") << length;
    }
    for (std::size_t at = 0; at < box->size(); ++at) {
        auto altered = *box;
        // The first 32 positions alter the ephemeral public key. sealed_box_key takes that key as
        // an input beside the shared secret, so even a change that left the shared secret alone
        // would give another key.
        altered[at] ^= 0x80;
        EXPECT_FALSE(crypto::open_from(recipient.secret.span(), altered)) << at;
    }
    // The all-zero point gives an all-zero shared secret on either side.
    auto to_zero = crypto::seal_to(Bytes(32, 0), bytes_of("x"));
    ASSERT_FALSE(to_zero);
    EXPECT_EQ(to_zero.error(), "degenerate recipient key");
    auto zero_ephemeral = *box;
    // Overwrites just the ephemeral key at the front and leaves the seal behind it whole, so the
    // refusal comes from the degenerate key and has its own message.
    std::fill(zero_ephemeral.begin(), zero_ephemeral.begin() + 32, 0);
    auto degenerate = crypto::open_from(recipient.secret.span(), zero_ephemeral);
    ASSERT_FALSE(degenerate);
    EXPECT_EQ(degenerate.error(), "degenerate sealed box");
}

// 20 bytes are 160 bits, or 32 groups of five, each an index into the alphabet. Using every index
// once, in order, spells out the whole alphabet; it has no I, L, O or U. All bits set gives index
// 31 throughout, which is Z.
TEST(VaultCrypto, RecoveryKeyTextCutsFiveBitGroupsMostSignificantFirst)
{
    // Groups 0..31 in order, five bits each:
    //   00000 00001 00010 00011 00100 00101 00110 00111 -> 00 44 32 14 c7
    //   01000 01001 01010 01011 01100 01101 01110 01111 -> 42 54 b6 35 cf
    //   10000 10001 10010 10011 10100 10101 10110 10111 -> 84 65 3a 56 d7
    //   11000 11001 11010 11011 11100 11101 11110 11111 -> c6 75 be 77 df
    std::array<std::uint8_t, 20> const bits = { 0x00, 0x44, 0x32, 0x14, 0xc7, 0x42, 0x54, 0xb6, 0x35, 0xcf,
                                                0x84, 0x65, 0x3a, 0x56, 0xd7, 0xc6, 0x75, 0xbe, 0x77, 0xdf };
    EXPECT_EQ(crypto::recovery_key_text(bits), "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ");
    std::array<std::uint8_t, 20> ones {};
    ones.fill(0xff);
    EXPECT_EQ(crypto::recovery_key_text(ones), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
}

TEST(VaultCrypto, GeneratedRecoveryKeysHaveTheirShape)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto key = crypto::gen_recovery_key();
        ASSERT_EQ(key.size(), 39u) << key;
        for (std::size_t at = 0; at < key.size(); ++at) {
            // 32 symbols in eight groups of four need seven dashes, hence 39 characters. The
            // dashes stand at indexes 4, 9 and so on up to 34; the next would be 39, past the end,
            // so the text does not end in a dash.
            if ((at + 1) % 5 == 0) {
                EXPECT_EQ(key[at], '-') << key;
            } else {
                EXPECT_NE(crypto::RECOVERY_ALPHABET.find(key[at]), std::string_view::npos) << key;
            }
        }
        EXPECT_EQ(crypto::normalize_recovery_key(key).size(), 32u);
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// A typed key has to match however it was spaced or cased, so the normal form drops separators and
// white space and raises letters to upper case.
TEST(VaultCrypto, NormalisingKeepsAsciiLettersAndDigitsUpperCased)
{
    struct Case {
        std::string typed;
        std::string expected;
    };
    Case const cases[] = {
        { "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789", "ABCDEFGHJKMNPQRSTVWXYZ0123456789" },
        { "abcd-efgh-jkmn-pqrs-tvwx-yz01-2345-6789", "ABCDEFGHJKMNPQRSTVWXYZ0123456789" },
        { "abcd efgh jkmn pqrs tvwx yz01 2345 6789", "ABCDEFGHJKMNPQRSTVWXYZ0123456789" },
        { "  ab\tcd\n", "ABCD" },
        // Letters the alphabet lacks are not mapped to look-alikes: they never match.
        { "o-i-l-u", "OILU" },
        // Non-ASCII letters and digits (e acute, full-width 1, Arabic-Indic 5) are dropped.
        { "\xc3\xa9" "A\xef\xbc\x91" "B\xd9\xa5", "AB" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(crypto::normalize_recovery_key(c.typed), c.expected) << c.typed;
}

// A wrong length is an error, not a key cut or padded to fit: 31 and 33 bytes are both refused.
TEST(VaultCrypto, ToKeyTakesExactly32Bytes)
{
    for (std::size_t length : { 0u, 31u, 32u, 33u }) {
        auto key = to_key(platform::SecretBytes(counting(1, length)));
        EXPECT_EQ(key.has_value(), length == 32) << length;
        if (!key) {
            EXPECT_EQ(key.error(), "bad key length");
        } else {
            EXPECT_TRUE(key->equals(counting(1, 32)));
        }
    }
}

} // namespace
} // namespace tovelin::vault
