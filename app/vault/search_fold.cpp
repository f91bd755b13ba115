#include "vault/search_fold.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace tovelin::vault {

namespace {

using GText = std::unique_ptr<gchar, decltype(&g_free)>;

GText owned(gchar* text) { return GText(text, &g_free); }

// Marks that are accents on a letter, which searches in these scripts leave out: the general
// combining diacritics (Latin, Greek, Cyrillic), the Hebrew points and the Arabic vowel marks.
bool is_accent_mark(gunichar c)
{
    static constexpr std::pair<gunichar, gunichar> RANGES[] = {
        { 0x0300, 0x036F }, { 0x1AB0, 0x1AFF }, { 0x1DC0, 0x1DFF }, { 0x20D0, 0x20FF }, { 0xFE20, 0xFE2F }, { 0x0483, 0x0489 },
        { 0x0591, 0x05BD }, { 0x05BF, 0x05BF }, { 0x05C1, 0x05C2 }, { 0x05C4, 0x05C5 }, { 0x05C7, 0x05C7 }, { 0x0610, 0x061A },
        { 0x064B, 0x065F }, { 0x0670, 0x0670 },
    };
    for (auto [low, high] : RANGES)
        if (c >= low && c <= high)
            return true;
    return false;
}

// The plain form of a letter that carries its difference in itself, after the case folding; null
// for any other letter. The word-final sigma is the same letter as the other.
char const* plain_letter(gunichar c)
{
    switch (c) {
    case 0x00DF: return "ss"; // ß
    case 0x00E6: return "ae"; // æ
    case 0x0153: return "oe"; // œ
    case 0x00F8: return "o"; // ø
    case 0x0111: return "d"; // đ
    case 0x00F0: return "d"; // ð
    case 0x0127: return "h"; // ħ
    case 0x0131: return "i"; // ı
    case 0x0142: return "l"; // ł
    case 0x0167: return "t"; // ŧ
    case 0x00FE: return "th"; // þ
    case 0x03C2: return "\u03C3"; // ς
    default: return nullptr;
    }
}

} // namespace

std::string fold_for_search(std::string_view text)
{
    // Plain ASCII, most titles and sites, folds to its lower case: it has no compatibility forms,
    // accents or letters of its own. The list folds every title for its order, so this is kept cheap.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
        return lower;
    }
    auto valid = owned(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    auto decomposed = owned(g_utf8_normalize(valid.get(), -1, G_NORMALIZE_NFKD));
    if (!decomposed)
        return std::string(valid.get());
    std::string unaccented;
    for (gchar const* at = decomposed.get(); *at != '\0'; at = g_utf8_next_char(at)) {
        if (!is_accent_mark(g_utf8_get_char(at)))
            unaccented.append(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
    }
    // Upper then lower case: the full case mappings, so "ß", "ẞ" and "SS" meet.
    auto upper = owned(g_utf8_strup(unaccented.data(), static_cast<gssize>(unaccented.size())));
    auto lower = owned(g_utf8_strdown(upper.get(), -1));
    std::string plain;
    for (gchar const* at = lower.get(); *at != '\0'; at = g_utf8_next_char(at)) {
        if (auto const* letter = plain_letter(g_utf8_get_char(at)))
            plain.append(letter);
        else
            plain.append(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
    }
    auto composed = owned(g_utf8_normalize(plain.c_str(), -1, G_NORMALIZE_NFC));
    return composed ? std::string(composed.get()) : plain;
}

} // namespace tovelin::vault
