/*
 * Rewrites titles in three layers: print_file_uri asks print_file_name for the name, and that
 * starts from shown_title, so a change to how direction controls are spelt also changes file
 * names. The title is first scanned as raw bytes, then character by character. Nothing is kept
 * between calls, and each result is a new string.
 */
#include "gtk_title.h"

#include <glib.h>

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
            // Joins the low six bits of the last two bytes: E2 80 AE gives 0x2000 + 0 + 0x2E =
            // 0x202E, and E2 81 A6 gives 0x2000 + 0x40 + 0x26 = 0x2066.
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

std::string print_file_name(std::string_view title)
{
    // Counted before ".pdf" is added, so the whole name can reach 124 bytes.
    constexpr std::size_t LONGEST = 120;
    // Direction overrides are spelt out here too: a file dialog draws the name as a window does.
    auto const shown = shown_title(title);
    std::string name;
    auto const* at = shown.data();
    auto const* end = shown.data() + shown.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
            break; // the text stops being readable: keep what was
        auto const* next = g_utf8_next_char(at);
        std::string_view piece = c == '/' || c == '\\' || g_unichar_iscntrl(c) ? std::string_view("-") : std::string_view(at, next - at);
        if (name.size() + piece.size() > LONGEST)
            break;
        name += piece;
        at = next;
    }
    // Has to follow the cut above, which can leave a space or dot at the end. A name of dots alone
    // is emptied here and becomes "document".
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    auto first = name.find_first_not_of('.');
    name.erase(0, first == std::string::npos ? name.size() : first);
    return (name.empty() ? std::string("document") : name) + ".pdf";
}

std::string print_file_uri(std::string_view title)
{
    char const* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
    if (folder.empty())
        return {};
    gchar* path = g_build_filename(folder.c_str(), print_file_name(title).c_str(), nullptr);
    // Null when the path cannot be converted; the caller then gets an empty string, as when there
    // is no folder.
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_free(path);
    return out;
}

} // namespace tovelin::gtk
