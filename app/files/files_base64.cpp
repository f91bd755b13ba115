/*
 * Decodes base64 strictly. One pass checks the symbols and one the padding; the decoding loop then
 * shifts six bits per symbol into an accumulator and takes out a byte whenever eight are held.
 * That loop relies on the passes before it, because value_of answers -1 for a foreign symbol.
 */
#include "files/files_base64.h"

#include <fmt/format.h>

#include <array>

namespace tovelin::files {

namespace {
    int value_of(unsigned char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    }
} // namespace

Result<std::string> decode_base64(std::string_view text)
{
    // The count of symbols before the first "="; a symbol after that point fails in the second
    // loop.
    std::size_t data = text.size();
    auto first_pad = text.find('=');
    if (first_pad != std::string_view::npos)
        data = first_pad;
    for (std::size_t i = 0; i < data; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (value_of(c) < 0)
            return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    for (std::size_t i = data; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c != '=')
            return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    std::size_t padding = text.size() - data;
    // One symbol beyond a group of four carries 6 bits, too few for a byte.
    if (data % 4 == 1)
        return fail(fmt::format("Invalid input length: {}", data));
    if (padding > 2 || text.size() % 4 != 0 || (data % 4 == 0 && padding != 0))
        return fail(std::string("Invalid padding"));
    std::string out;
    out.reserve(data / 4 * 3 + 2);
    // "TWE=" holds 18 bits: the loop yields "Ma" and leaves two zero bits. "TWF=" leaves 01 and
    // fails at offset 2.
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < data; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(static_cast<unsigned char>(text[i])));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // The unused low bits of the last symbol must be zero, or two texts would decode alike.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[data - 1]), data - 1));
    return out;
}

} // namespace tovelin::files
