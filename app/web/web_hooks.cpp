/*
 * Recognises a script that does nothing but assign a quoted address to window.location.href, and
 * returns that address for a view showing a PDF. pdf_navigation_target trims the script, matches
 * its fixed start and its closing quote, and passes what lies between to unescape. The code works
 * on the text alone and keeps no state between calls.
 */
#include "web/web_hooks.h"

#include "core/text.h"

namespace tovelin::web {

namespace {

constexpr std::string_view PREFIX = "window.location.href = \"";

bool is_space(char32_t c)
{
    // The characters Unicode classes as white space; the zero-width space U+200B is not one of
    // them.
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028
        || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; invalid bytes count as themselves (never white space).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length)
{
    auto byte = static_cast<unsigned char>(text[i]);
    length = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    // A character cut off by the end of the text is treated as a single invalid byte, which keeps
    // the reads below in range.
    if (i + length > text.size())
        length = 1;
    if (length == 1)
        return byte < 0x80 ? byte : 0xfffd;
    // Keeps the payload bits of the lead byte, then adds six bits per following byte: e3 80 80
    // gives 3, then 0xc0, then 0x3000.
    char32_t c = byte & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    return c;
}

std::string_view trim_unicode(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte, so a multi-byte space at the end is
        // decoded and removed whole.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
            --start;
        std::size_t length = 0;
        if (!is_space(decode_at(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

void append_utf8(std::string& out, char32_t c)
{
    // The value's size picks the number of bytes: 0xe9 needs two and becomes c3 a9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string unescape(std::string_view body)
{
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        if (i + 1 == body.size())
            break; // a trailing backslash ends the text
        char next = body[++i];
        switch (next) {
        case '"':
        case '/':
        case '\\':
            out += next;
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto digits = body.substr(i + 1, 4);
            i += digits.size();
            char32_t value = 0;
            bool valid = digits.size() == 4;
            for (char c : digits) {
                int v = text::hex_digit(c);
                valid = valid && v >= 0;
                value = value * 16 + static_cast<char32_t>(v < 0 ? 0 : v);
            }
            // Surrogate halves are not scalar values and add nothing.
            if (valid && !(value >= 0xd800 && value <= 0xdfff))
                append_utf8(out, value);
            break;
        }
        default:
            // An unknown escape keeps its backslash, so \q stays as both characters.
            out += '\\';
            out += next;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> pdf_navigation_target(std::string_view script, bool showing_pdf)
{
    auto text = trim_unicode(script);
    if (text.size() <= PREFIX.size() || !text.starts_with(PREFIX))
        return std::nullopt;
    std::size_t close = 0;
    // `close` is the index of the closing quote, with or without a semicolon after it. An empty
    // address puts it right at PREFIX.size() and yields an empty string, not none.
    if (text.ends_with("\";"))
        close = text.size() - 2;
    else if (text.ends_with('"'))
        close = text.size() - 1;
    else
        return std::nullopt;
    if (close < PREFIX.size() || !showing_pdf)
        return std::nullopt; // the closing quote must not be the opening one
    return unescape(text.substr(PREFIX.size(), close - PREFIX.size()));
}

} // namespace tovelin::web
