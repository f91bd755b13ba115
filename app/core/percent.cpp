/*
 * Turns text into percent-encoded form and back, one byte at a time, so multi-byte UTF-8
 * characters become several escapes. Encoding asks one predicate whether the chosen set keeps a
 * byte, and writes the rest as "+" or an escape. A literal "+" is in no set and becomes "%2B", so
 * a "+" in encoded output stands for a space.
 */
#include "core/percent.h"

#include "core/text.h"

namespace tovelin::percent {

namespace {

    bool alphanumeric(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    bool kept(unsigned char c, Keep keep)
    {
        if (alphanumeric(c) || c == '-' || c == '.' || c == '_')
            return true;
        switch (keep) {
        case Keep::Unreserved:
        case Keep::UnreservedSpaceAsPlus:
            return c == '~';
        case Keep::UnreservedAndSlash:
            return c == '~' || c == '/';
        case Keep::FormSet:
            return c == '*';
        }
        return false;
    }

    bool space_as_plus(Keep keep) { return keep == Keep::UnreservedSpaceAsPlus || keep == Keep::FormSet; }

} // namespace

void encode_into(std::string& out, std::string_view text, Keep keep)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char c : text) {
        // Unsigned, so that a byte from 0x80 up gives table indexes from 0 to 15: 0xE9 becomes
        // "%E9".
        auto byte = static_cast<unsigned char>(c);
        if (kept(byte, keep)) {
            out += c;
        } else if (byte == ' ' && space_as_plus(keep)) {
            out += '+';
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
}

std::string encode(std::string_view text, Keep keep)
{
    std::string out;
    out.reserve(text.size());
    encode_into(out, text, keep);
    return out;
}

std::string decode(std::string_view text, bool plus_as_space)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two more characters: "%41" gives "A", while "%4" at the end is copied
        // unchanged.
        if (c == '+' && plus_as_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && text::hex_digit(text[i + 1]) >= 0 && text::hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(text::hex_digit(text[i + 1]) * 16 + text::hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace tovelin::percent
