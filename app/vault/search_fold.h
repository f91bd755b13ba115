#pragma once

#include <string>
#include <string_view>

// Text as the passwords list's search and order compare it: a person who types "muller" finds
// "Müller", "MÜLLER" and "müller" alike, in whatever script they type.
namespace tovelin::vault {

// Compatibility forms unfolded (full-width letters, ligatures), accents left out, letters in one
// case (also those whose capital is two letters, as "ß" and "SS"), and the letters that carry
// their difference in the letter itself (ß, æ, ø, ł, ...) as the plain Latin letters a person
// without the key types. Composed and decomposed input fold alike; the answer is NFC. Marks that
// are a letter's vowel or part of a syllable (Devanagari, Thai, Japanese voicing) stay. Invalid
// UTF-8 is read with U+FFFD in place of each bad sequence.
[[nodiscard]] std::string fold_for_search(std::string_view text);

} // namespace tovelin::vault
