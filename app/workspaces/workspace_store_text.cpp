/*
 * Trims UTF-8 text, escapes it for LIKE patterns and makes UUID texts. Trimming narrows a view
 * from the front, then from the back: each round decodes one code point, tests it against the
 * white space list and cuts it off. Nothing is copied, so the result points into the caller's
 * bytes and must not outlive them.
 */
#include "workspaces/workspace_store_text.h"

#include <uuid/uuid.h>

#include <cstdint>
#include <optional>

namespace tovelin::workspaces {

namespace {

    // The White_Space code points of Unicode.
    bool is_white_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
            || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    // The code point at the front and its length in bytes; none for an invalid sequence.
    std::optional<std::pair<char32_t, std::size_t>> decode_front(std::string_view text)
    {
        auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
        if (text.empty())
            return std::nullopt;
        std::uint8_t lead = byte(0);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || text.size() < length)
            return std::nullopt;
        // Takes the payload bits of the lead byte; the loop adds six for each further byte. For E3
        // 80 80 the value goes 0x3, 0xC0, 0x3000, which is white space.
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80)
                return std::nullopt;
            value = (value << 6) | (byte(i) & 0x3F);
        }
        return std::pair { value, length };
    }

    // The start of the last code point of a non-empty text.
    std::size_t last_start(std::string_view text)
    {
        std::size_t i = text.size() - 1;
        std::size_t steps = 0;
        while (i > 0 && steps < 3 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) {
            --i;
            ++steps;
        }
        return i;
    }

} // namespace

std::string_view trim_unicode(std::string_view text)
{
    while (!text.empty()) {
        auto front = decode_front(text);
        if (!front || !is_white_space(front->first))
            break;
        text.remove_prefix(front->second);
    }
    while (!text.empty()) {
        std::size_t start = last_start(text);
        auto back = decode_front(text.substr(start));
        // The code point must end exactly where the text ends. For a space followed by a lone
        // 0x80, start is 0 and the length 1, not 2, so trimming stops.
        if (!back || start + back->second != text.size() || !is_white_space(back->first))
            break;
        text.remove_suffix(back->second);
    }
    return text;
}

std::string escape_like(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 4);
    for (char c : text) {
        // One pass, so an added backslash is not escaped again: "5%_" becomes "5\%\_".
        if (c == '\\' || c == '%' || c == '_')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string new_uuid()
{
    uuid_t raw;
    uuid_generate_random(raw);
    // Room for 36 characters and the closing NUL, which the returned string leaves out.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

} // namespace tovelin::workspaces
