import { describe, expect, it } from "vitest";
import { minorToAmountText, parseMoney, parseTaxPercent, taxMinor } from "./money";

describe("typed amounts", () => {
  // Each figure is the text times 100, rounded half away from zero on the digits themselves.
  it.each([
    ["12.34", 1234],
    ["12", 1200],
    [" 42 ", 4200],
    [".5", 50],
    ["7.", 700],
    ["1.005", 101], // 100.5 → 101 (the binary 1.005 × 100 is 100.4999…)
    ["1.0049", 100], // 100.49 → 100
    ["0.125", 13], // 12.5 → 13
    ["2.675", 268], // 267.5 → 268
    ["0.995", 100], // 99.5 → 100
    ["-2.345", -235], // -234.5 → -235, away from zero like the positive side
    ["-2.3449", -234], // -234.49 → -234
    ["-2.3451", -235], // -234.51 → -235
    ["-0.004", 0], // -0.4 → 0, never "-0"
    ["1,234.56", 123456], // thousands grouped with commas
    ["1,234,567", 123456700],
    ["£12.50", 1250],
    ["\u2212£3.20", -320], // the minus sign the money formatter writes
    ["€-3", -300],
    ["9999999999999.99", 999999999999999],
  ])("%j is %i minor units", (text, minor) => {
    expect(parseMoney(text)).toEqual({ ok: true, minor });
  });

  it.each([
    ["1e3", "without an exponent"],
    ["2E-2", "without an exponent"],
    ["1.2.3", "one decimal point at most"],
    ["1,5", "commas may only group thousands"],
    ["12,34.5", "commas may only group thousands"],
    ["1234,567", "commas may only group thousands"],
    ["12abc", "use digits and one decimal point"],
    ["3.5 pounds", "use digits and one decimal point"],
    ["Infinity", "use digits and one decimal point"],
    ["0x1A", "use digits and one decimal point"],
    [".", "use digits and one decimal point"],
    ["-", "use digits and one decimal point"],
    ["--5", "use digits and one decimal point"],
    ["", "Enter an amount."],
    ["   ", "Enter an amount."],
    ["12345678901234", "too large"],
  ])("%j is refused (%s)", (text, reason) => {
    const parsed = parseMoney(text);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) expect(parsed.error).toContain(reason);
  });

  it("quotes the refused text as typed, in any script", () => {
    const parsed = parseMoney("١٢٣ ₹ ünïcødé");
    expect(parsed).toEqual({ ok: false, error: expect.stringContaining('"١٢٣ ₹ ünïcødé"') });
  });

  it.each([
    [0, "0.00"],
    [5, "0.05"],
    [123456, "1234.56"],
    [-150, "-1.50"],
  ])("%i minor units read %j in an amount field and back", (minor, text) => {
    expect(minorToAmountText(minor)).toBe(text);
    expect(parseMoney(text)).toEqual({ ok: true, minor });
  });
});

describe("tax rates", () => {
  it.each([
    ["20", 2000],
    ["17.5", 1750],
    ["12.345", 1235], // 1234.5 → 1235
    ["1.005", 101], // 100.5 → 101 (the float 1.005 × 100 is 100.4999…)
    ["20%", 2000],
    ["0", 0],
  ])("%j%% is %i basis points", (text, bps) => {
    expect(parseTaxPercent(text)).toEqual({ ok: true, minor: bps });
  });

  it.each([
    ["-5", "can't be negative"],
    ["-9.5", "can't be negative"],
    ["x", "is not a rate"],
    ["1e1", "is not a rate"],
    ["", "Enter a tax rate."],
  ])("%j is refused (%s)", (text, reason) => {
    const parsed = parseTaxPercent(text);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) expect(parsed.error).toContain(reason);
  });

  // floor((rate × taxable + 5000) / 10000): halves go up, towards positive infinity.
  it.each([
    [1234, 2000, 247], // 2,468,000 + 5,000 = 2,473,000 → 247.3 → 247
    [1, 5000, 1], // 5,000 + 5,000 = 10,000 → 1
    [-100, 1000, -10], // -100,000 + 5,000 = -95,000 → floor(-9.5) = -10
    [-95, 1000, -9], // -95,000 + 5,000 = -90,000 → -9
    [-3, 5000, -1], // -15,000 + 5,000 = -10,000 → -1
    [100000, 1235, 12350], // 123,500,000 + 5,000 = 123,505,000 → 12,350.5 → 12,350
    [100, 0, 0],
    [100, -500, 0], // no tax at a rate that is not above 0
  ])("%i at %i bps is %i", (taxable, bps, tax) => {
    expect(taxMinor(taxable, bps)).toBe(tax);
  });
});
