// Typed money: the one reading of amount text that every money field uses, and the one rounding
// rule for the tax of an invoice. Amounts are worked on their decimal digits, never on a binary
// float, so "1.005" is exactly half a minor unit and rounds to 1.01.

export type Parsed = { ok: true; minor: number } | { ok: false; error: string };

// An optional sign, an optional currency sign (either order), then digits: plain, or grouped in
// threes with commas, with at most one decimal point.
const AMOUNT = /^([+\-\u2212]?)\s*\p{Sc}?\s*([+\-\u2212]?)(\d{1,3}(?:,\d{3})+|\d*)(?:\.(\d*))?$/u;
const EXPONENT = /\d\s*[eE]\s*[+\-]?\d/;

const refused = (error: string): Parsed => ({ ok: false, error });

function reasonFor(text: string): string {
  if (EXPONENT.test(text)) return `"${text}" is not an amount: write it out in full, without an exponent.`;
  if ((text.match(/\./g) ?? []).length > 1) return `"${text}" is not an amount: use one decimal point at most.`;
  if (text.includes(",")) return `"${text}" is not an amount: use a point for decimals; commas may only group thousands (1,234.56).`;
  return `"${text}" is not an amount: use digits and one decimal point, like 1234.56.`;
}

/**
 * Minor units (hundredths) of typed amount text, rounded half away from zero on the digits:
 * "1.005" → 101, "-1.005" → -101, "1,234.56" → 123456. Blank text, exponents, several decimal
 * points, misplaced commas and letters are refused with a message that says why.
 */
export function parseMoney(text: string): Parsed {
  const t = text.trim();
  if (t === "") return refused("Enter an amount.");
  const m = AMOUNT.exec(t);
  if (!m || (m[1] && m[2])) return refused(reasonFor(t));
  const whole = (m[3] ?? "").replace(/,/g, "");
  const fraction = m[4] ?? "";
  if (whole === "" && fraction === "") return refused(reasonFor(t));
  if (whole.replace(/^0+/, "").length > 13) return refused(`"${t}" is too large an amount.`);
  const negative = (m[1] || m[2]) === "-" || (m[1] || m[2]) === "\u2212";
  const cents = Number(whole || "0") * 100 + Number(fraction.slice(0, 2).padEnd(2, "0"));
  // Half away from zero: the third decimal decides alone ("0.0049" → 0, "0.005" → 1).
  const magnitude = cents + ((fraction[2] ?? "0") >= "5" ? 1 : 0);
  return { ok: true, minor: negative && magnitude !== 0 ? -magnitude : magnitude };
}

/** A tax rate typed in percent as basis points ("20" → 2000, "17.5" → 1750); negative rates are refused. */
export function parseTaxPercent(text: string): Parsed {
  const t = text.trim();
  if (t === "") return refused("Enter a tax rate.");
  const parsed = parseMoney(t.replace(/%$/, ""));
  if (!parsed.ok) return refused(parsed.error.replace("is not an amount", "is not a rate").replace("too large an amount", "too large a rate"));
  if (parsed.minor < 0) return refused("The tax rate can't be negative.");
  return parsed;
}

/**
 * The tax on a taxable sum at a rate in basis points: the exact tax rounded to the nearest minor
 * unit with halves going up (towards positive infinity), for negative sums as well. It is the
 * stored invoice's own rule, so what the editor shows is what is saved and printed.
 */
export function taxMinor(taxableMinor: number, rateBps: number): number {
  if (!(rateBps > 0) || !Number.isFinite(taxableMinor)) return 0;
  const scaled = BigInt(Math.trunc(rateBps)) * BigInt(Math.trunc(taxableMinor)) + 5000n;
  let quotient = scaled / 10000n;
  if (scaled % 10000n !== 0n && scaled < 0n) quotient -= 1n;
  return Number(quotient);
}

/** Minor units as the decimal text an amount field shows: "-1.50", "1234.56". */
export function minorToAmountText(minor: number): string {
  const sign = minor < 0 ? "-" : "";
  const abs = Math.abs(Math.trunc(minor));
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}
