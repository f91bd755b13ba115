// Text as a search compares it: a person who types "muller" finds "Müller", "MÜLLER" and "müller"
// alike, in whatever script they type.

// Letters that carry their difference in the letter itself rather than in a combining mark, and
// that a person without the key on their keyboard types as plain Latin letters.
const PLAIN_LETTERS: Record<string, string> = {
  ß: "ss",
  æ: "ae",
  œ: "oe",
  ø: "o",
  đ: "d",
  ð: "d",
  ħ: "h",
  ı: "i",
  ł: "l",
  ŧ: "t",
  þ: "th",
  // After the case folding: the word-final form of sigma is the same letter.
  ς: "σ",
};
const PLAIN_LETTER = new RegExp(`[${Object.keys(PLAIN_LETTERS).join("")}]`, "gu");

// Marks that are accents on a letter, which searches in these scripts leave out: the general
// combining diacritics (Latin, Greek, Cyrillic), the Hebrew points and the Arabic vowel marks.
// Marks that are letters' vowels or part of a syllable (Devanagari, Thai, the Japanese voicing
// marks, ...) stay: leaving them out would make different words match.
const ACCENT_MARKS = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f\u0483-\u0489\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7\u0610-\u061a\u064b-\u065f\u0670]/gu;

/**
 * The form in which two texts are compared by a search: compatibility forms unfolded (full-width
 * letters, ligatures), accents left out, letters in one case (also those whose capital is two
 * letters, as "ß" and "SS"). Composed and decomposed input fold alike.
 */
export function foldForSearch(text: string): string {
  const unaccented = text.normalize("NFKD").replace(ACCENT_MARKS, "");
  // Upper then lower case: the full case mappings, so "ß", "ẞ" and "SS" meet.
  const cased = unaccented.toUpperCase().toLowerCase();
  return cased.replace(PLAIN_LETTER, (letter) => PLAIN_LETTERS[letter] ?? letter).normalize("NFC");
}

/** Whether `needle` (already folded) occurs in `haystack` as a search compares them. */
export const foldedIncludes = (haystack: string, foldedNeedle: string) => foldForSearch(haystack).includes(foldedNeedle);
