/**
 * Date and number formatters made once for each locale and set of options, and kept for the
 * page's life.
 *
 * `toLocaleDateString(locale, options)`, `toLocaleString` and `new Intl.NumberFormat(...)` build a
 * new formatter at each call: the engine's date patterns and number rules, held outside the script
 * heap, where its collector does not count them. A list that wrote a date or an amount in each row
 * it drew made thousands of them while it scrolled, and its page's process kept tens of MiB more
 * than the rows themselves need. The text is the same: a formatter given the same locale and
 * options writes what those calls write.
 */

const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();
// A formatter keeps the time zone it was made in, where the toLocale calls take the one of the
// moment; the kept ones go when the zone's offsets change (the computer moved to another zone).
let zoneSeen = "";

const keyOf = (locale: string | undefined, options: object) => `${locale ?? ""}\u0000${JSON.stringify(options)}`;

/** What `toLocaleString()` with no options writes: the date and the time, in numbers. */
export const DATE_AND_TIME: Intl.DateTimeFormatOptions = { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" };

function zoneOffsets(): string {
  const year = new Date().getFullYear();
  return `${new Date(year, 0, 1).getTimezoneOffset()} ${new Date(year, 6, 1).getTimezoneOffset()}`;
}

function dateFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const zone = zoneOffsets();
  if (zone !== zoneSeen) {
    dateFormats.clear();
    zoneSeen = zone;
  }
  const key = keyOf(locale, options);
  let format = dateFormats.get(key);
  if (!format) {
    // A locale the engine cannot read throws here, as the toLocale calls do, and nothing is kept.
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, format);
  }
  return format;
}

/**
 * `when` as `when.toLocaleDateString(locale, options)` (or `toLocaleTimeString`, `toLocaleString`)
 * writes it, for options that name the fields to write; "Invalid Date" for a date that is none,
 * as those calls write it.
 */
export function dateTimeText(when: Date | number, locale: string | undefined, options: Intl.DateTimeFormatOptions): string {
  const date = typeof when === "number" ? new Date(when) : when;
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return dateFormat(locale, options).format(date);
}

/** `value` as `new Intl.NumberFormat(locale, options).format(value)` writes it. */
export function numberText(value: number, locale: string | undefined, options: Intl.NumberFormatOptions): string {
  const key = keyOf(locale, options);
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    numberFormats.set(key, format);
  }
  return format.format(value);
}
