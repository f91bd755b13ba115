#include "gtk_title.h"

#include <cstdio>

namespace tovelin::gtk {

std::string shown_title(std::string_view title)
{
    std::string out;
    out.reserve(title.size());
    for (std::size_t at = 0; at < title.size();) {
        auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(title[at + offset]); };
        // U+200E, U+200F, U+202A-U+202E (E2 80 xx) and U+2066-U+2069 (E2 81 xx) are three bytes;
        // U+061C is two (D8 9C).
        if (at + 2 < title.size() && byte(0) == 0xE2 && (byte(1) == 0x80 || byte(1) == 0x81)) {
            char32_t code = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
            if (code == 0x200E || code == 0x200F) {
                at += 3;
                continue;
            }
            if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
                char shown[16];
                std::snprintf(shown, sizeof shown, "[U+%04X]", static_cast<unsigned>(code));
                out += shown;
                at += 3;
                continue;
            }
        }
        if (at + 1 < title.size() && byte(0) == 0xD8 && byte(1) == 0x9C) {
            at += 2;
            continue;
        }
        out.push_back(title[at]);
        ++at;
    }
    return out;
}

} // namespace tovelin::gtk
