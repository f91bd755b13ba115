/*
 * Wraps libsodium's base64 functions so that callers get strings of the exact length and a Result
 * instead of status codes.
 */
#include "core/base64.h"

#include <sodium.h>

namespace tovelin::base64 {

std::string encode(std::span<std::uint8_t const> bytes)
{
    constexpr int VARIANT = sodium_base64_VARIANT_ORIGINAL;
    // The length libsodium reports counts the closing NUL it writes.
    std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), VARIANT);
    // Three bytes report a length of 5: four characters and the NUL dropped here.
    out.pop_back();
    return out;
}

std::string encode(std::string_view bytes)
{
    return encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

Result<std::string> decode(std::string_view text)
{
    // Four characters give at most three bytes, so 8 characters reserve 9 for at most 6.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    char const* end = nullptr;
    // When given an end pointer, libsodium can stop early and still report success, so the end
    // must be compared too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return fail("not valid base64");
    out.resize(length);
    return out;
}

} // namespace tovelin::base64
