/*
 * Turns a configured key text into a PublicKey and checks a package file against a release
 * signature with it. Key and signature both arrive as base64 around a small text file whose lines
 * hold base64 again, so each is decoded in two layers. verify_file settles format, algorithm and
 * key id before it opens the package, then verifies the file's signature, and last the signature
 * that covers the trusted comment. The first failing step ends the call with its reason, and no
 * state is kept between calls.
 */
#include "updater/updater_signature.h"

#include "core/base64.h"
#include "core/text.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace tovelin::updater {

namespace {

    // Two algorithm letters, an 8-byte key id, then the payload, which is why the code below reads
    // at offsets 2 and 10.
    constexpr std::size_t SIG_LINE_BYTES = 2 + 8 + crypto_sign_BYTES;
    constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
    constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
    constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";

    // The returned views point into `text`, so the decoded string must outlive them. A final
    // newline adds no empty line, but blank lines in between are kept: "a\r\n\nb\n" gives "a", ""
    // and "b".
    std::vector<std::string_view> lines_of(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            auto end = text.find('\n');
            auto line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return lines;
    }

} // namespace

std::string base64_encode(std::span<std::uint8_t const> bytes) { return base64::encode(bytes); }

Result<std::string> base64_decode(std::string_view text) { return base64::decode(text); }

Result<PublicKey> parse_public_key(std::string_view configured)
{
    auto file = base64_decode(text::trim(configured));
    if (!file)
        return fail("bad update public key: the setting is " + file.error());
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return fail("bad update public key: expected a comment line and a key line");
    auto raw = base64_decode(text::trim(lines[1]));
    // The exact size check comes before the copies below, which read at fixed offsets up to byte
    // 42.
    if (!raw || raw->size() != KEY_LINE_BYTES || raw->substr(0, 2) != "Ed")
        return fail("bad update public key: the key line is not an Ed25519 key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<void> verify_file(std::filesystem::path const& file, std::string_view signature, PublicKey const& key)
{
    // sodium_init returns 1 when the library is already running, so repeated calls are fine and
    // only a negative result is a failure.
    if (sodium_init() < 0)
        return fail("the crypto library could not start");
    auto text = base64_decode(text::trim(signature));
    if (!text)
        return fail("the release signature is " + text.error());
    auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return fail("the release signature is malformed");
    auto sig = base64_decode(text::trim(lines[1]));
    if (!sig || sig->size() != SIG_LINE_BYTES)
        return fail("the release signature is malformed");
    auto algorithm = sig->substr(0, 2);
    bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed")
        return fail("the release signature uses an unknown algorithm");
    // The key id proves nothing by itself; comparing it first gives a clearer reason than a failed
    // verification would.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return fail("the release was signed with a different key");
    auto const* file_sig = reinterpret_cast<unsigned char const*>(sig->data() + 10);

    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("the downloaded package cannot be read");
    std::vector<unsigned char> message;
    if (prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buffer(1 << 16);
        // The last read usually comes up short and ends the loop, yet its bytes still count:
        // 150000 bytes arrive as 65536, 65536 and 18928.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            auto got = in.gcount();
            if (got > 0)
                crypto_generichash_update(
                    &state, reinterpret_cast<unsigned char const*>(buffer.data()), static_cast<unsigned long long>(got));
        }
        if (in.bad())
            return fail("the downloaded package cannot be read");
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    } else {
        // Without prehashing, Ed25519 needs the message in one piece, so the whole package is held
        // in memory.
        message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return fail("the downloaded package cannot be read");
    }
    if (crypto_sign_verify_detached(file_sig, message.data(), message.size(), key.key.data()) != 0)
        return fail("the release signature does not match the package");

    // Taken without trimming, because the signature covers these exact bytes.
    auto trusted = lines[2].substr(TRUSTED_PREFIX.size());
    auto global = base64_decode(text::trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES)
        return fail("the release signature is malformed");
    // Signing the file signature and the comment together ties the two, so a comment taken from
    // another release fails here.
    std::vector<unsigned char> signed_comment(file_sig, file_sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(
            reinterpret_cast<unsigned char const*>(global->data()), signed_comment.data(), signed_comment.size(), key.key.data())
        != 0)
        return fail("the release signature's trusted comment does not match");
    return {};
}

} // namespace tovelin::updater
