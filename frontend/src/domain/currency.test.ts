import { describe, expect, it } from "vitest";
import { currencyForThisMachine, currencySymbol, formatMoney, regionForTimeZone } from "./currency";

describe("formatMoney", () => {
  it.each([
    [-12345, "EUR", "\u2212€123.45"],
    [0, "GBP", "£0.00"],
    [5, "USD", "$0.05"],
    [123456, "GBP", "£1,234.56"],
    [1999, "XYZ", "19.99"],
    [-1, "CAD", "\u2212CA$0.01"],
  ])("%d %s → %s", (minor, code, expected) => {
    expect(formatMoney(minor, code)).toBe(expected);
  });

  // The symbol leads; a code is set apart by a no-break space; digits follow the reader's locale.
  it.each([
    [291333, "NOK", "nb-NO", "NOK\u00a02\u00a0913,33"],
    [291333, "NOK", "en-GB", "NOK\u00a02,913.33"],
    [-400000, "EUR", "fr-FR", "\u2212€4\u202f000,00"],
    [400000, "EUR", "de-DE", "€4.000,00"],
    [123456789, "GBP", "en-GB", "£1,234,567.89"],
    [150, "CHF", "de-CH", "CHF\u00a01.50"],
    [150, "GBP", "not a locale!", formatMoney(150, "GBP")],
  ])("%d %s in %s → %j", (minor, code, locale, expected) => {
    expect(formatMoney(minor, code, locale)).toBe(expected);
  });

  it("defaults to pounds", () => {
    expect(formatMoney(250)).toBe("£2.50");
  });

  it("symbols fall back to the code", () => {
    expect([currencySymbol("PLN"), currencySymbol("SEK"), currencySymbol("AUD")]).toEqual(["zł", "SEK", "AUD"]);
  });
});

describe("currencyForThisMachine", () => {
  it.each([
    ["America/Toronto", "en-US", "CAD"],
    ["America/Chicago", "en-GB", "USD"],
    ["Australia/Sydney", "en-AU", "USD"],
    ["Europe/Berlin", "en-US", "EUR"],
    ["Europe/London", "de-DE", "GBP"],
    ["Etc/UTC", "de-AT", "EUR"],
    ["Etc/UTC", "en-SG", "GBP"],
    ["Etc/UTC", "de", "GBP"],
    ["Asia/Singapore", "sv-se", "SEK"],
    ["", "", "GBP"],
  ])("%s with %s → %s", (timeZone, language, expected) => {
    expect(currencyForThisMachine({ timeZone, language })).toBe(expected);
  });

  it("maps time zones through the table before the prefix rules", () => {
    expect([regionForTimeZone("America/Regina"), regionForTimeZone("America/Bogota"), regionForTimeZone("Asia/Seoul")]).toEqual([
      "CA",
      "US",
      null,
    ]);
  });
});
