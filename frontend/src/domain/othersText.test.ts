import { describe, expect, it } from "vitest";

import { hasBidiControls, shownText, textDirection } from "./othersText";

describe("shownText", () => {
  it.each([
    ["an override that turns a file name around", "invoice\u202Egnp.exe", "invoice[U+202E]gnp.exe"],
    ["every embedding and override", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "[U+202A]a[U+202B]b[U+202C]c[U+202D]d[U+202E]e"],
    ["every isolate", "\u2066a\u2069\u2067b\u2069\u2068c\u2069", "[U+2066]a[U+2069][U+2067]b[U+2069][U+2068]c[U+2069]"],
    ["direction marks", "\u200Fabc\u200E.png\u061C", "abc.png"],
    ["right-to-left text as written", "שלום עולם", "שלום עולם"],
    ["Arabic name with digits", "مريم ٢٠٢٤", "مريم ٢٠٢٤"],
    ["emoji, accents and other joiners", "Zoë 👩‍💻 café\u200D", "Zoë 👩‍💻 café\u200D"],
    ["plain text", "Quarterly review.pdf", "Quarterly review.pdf"],
    ["empty", "", ""],
  ])("%s", (_name, input, shown) => {
    expect(shownText(input)).toBe(shown);
  });

  it("treats a missing text as empty", () => {
    expect(shownText(null)).toBe("");
    expect(shownText(undefined)).toBe("");
  });

  it("leaves no control behind, so the shown text reads in its own order", () => {
    const shown = shownText("a\u202Eb\u2067c\u200Fd");
    expect(hasBidiControls(shown)).toBe(false);
    expect(hasBidiControls("a\u202Eb")).toBe(true);
    expect(hasBidiControls("abc")).toBe(false);
  });
});

describe("the direction of someone's text", () => {
  it.each([
    ["مكتب دبي", "rtl"],
    ["  123 شارع الملك فهد", "rtl"],
    ["שלום", "rtl"],
    ["Café Lumière", "ltr"],
    ["123 Main St", "ltr"],
    ["Анна", "ltr"],
    ["", "ltr"],
    [null, "ltr"],
  ])("%j reads %s", (text, dir) => {
    expect(textDirection(text)).toBe(dir);
  });
});
