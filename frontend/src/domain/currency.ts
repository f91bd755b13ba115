import { numberText } from "./intlFormats";
export interface Currency {
  code: string;
  symbol: string;
  label: string;
}

/** The currencies the product supports, in the order the pickers list them. */
export const CURRENCIES: readonly Currency[] = [
  { code: "GBP", symbol: "£", label: "Pound" },
  { code: "USD", symbol: "$", label: "Dollar" },
  { code: "CAD", symbol: "CA$", label: "Canadian Dollar" },
  { code: "NZD", symbol: "NZ$", label: "New Zealand Dollar" },
  { code: "EUR", symbol: "€", label: "Euro" },
  { code: "JPY", symbol: "¥", label: "Yen" },
  { code: "CNY", symbol: "CN¥", label: "Renminbi" },
  { code: "ZAR", symbol: "R", label: "Rand" },
  { code: "SEK", symbol: "SEK", label: "Swedish Krona" },
  { code: "NOK", symbol: "NOK", label: "Norwegian Krone" },
  { code: "DKK", symbol: "DKK", label: "Danish Krone" },
  { code: "PLN", symbol: "zł", label: "Złoty" },
  { code: "CHF", symbol: "CHF", label: "Swiss Franc" },
  { code: "INR", symbol: "₹", label: "Rupee" },
  { code: "AED", symbol: "AED", label: "Dirham" },
];

function findCurrency(code: string): Currency | undefined {
  return CURRENCIES.find((c) => c.code === code);
}

/** The symbol of a supported currency, else the code itself. */
export function currencySymbol(code: string): string {
  return findCurrency(code)?.symbol ?? code;
}

/**
 * The absolute amount of minor units with exactly two decimals, grouped and punctuated as the
 * locale writes numbers ("2,913.33" in en-GB, "2 913,33" in nb-NO); the reader's locale when none
 * is given.
 */
export function amountInLocale(minor: number, locale?: string): string {
  const options = { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: true } as const;
  const major = Math.abs(minor) / 100;
  try {
    return numberText(major, locale, options);
  } catch {
    // A locale tag Intl cannot read falls back to the reader's own.
    return numberText(major, undefined, options);
  }
}

// A symbol that is a code or ends in a letter ("NOK", "CHF", "zł") is set apart from the digits
// by a no-break space, as currency codes are written; a sign ("£", "CA$") sits against them.
export function joinSymbol(symbol: string, amount: string): string {
  if (symbol === "") return amount;
  return /\p{L}$/u.test(symbol) ? `${symbol}\u00a0${amount}` : `${symbol}${amount}`;
}

/**
 * Formats an amount in minor units: "−" (U+2212) for a negative amount, the currency's symbol
 * (nothing for a code the table does not know), then the amount in the locale's digits. Every
 * currency is taken to have two decimals, as the back end stores amounts in hundredths for all.
 */
export function formatMoney(minor: number, code = "GBP", locale?: string): string {
  const sign = minor < 0 ? "\u2212" : "";
  return `${sign}${joinSymbol(findCurrency(code)?.symbol ?? "", amountInLocale(minor, locale))}`;
}

/** Region to currency, used to pick a billing currency for a new account. */
export const REGION_CURRENCY: Readonly<Record<string, string>> = {
  GB: "GBP",
  IE: "EUR", DE: "EUR", FR: "EUR", ES: "EUR", IT: "EUR", NL: "EUR", BE: "EUR", AT: "EUR", PT: "EUR",
  FI: "EUR", GR: "EUR", LU: "EUR", CY: "EUR", MT: "EUR", SK: "EUR", SI: "EUR", EE: "EUR", LV: "EUR",
  LT: "EUR", HR: "EUR",
  US: "USD",
  CA: "CAD",
  // AUD is not a supported currency, so Australia falls back to the dollar we do support.
  AU: "USD",
  NZ: "NZD",
  JP: "JPY",
  CN: "CNY",
  ZA: "ZAR",
  SE: "SEK",
  CH: "CHF",
  IN: "INR",
  AE: "AED",
  NO: "NOK",
  DK: "DKK",
  PL: "PLN",
};

const TIME_ZONE_REGION: Readonly<Record<string, string>> = {
  "Europe/London": "GB",
  "Europe/Belfast": "GB",
  "Europe/Dublin": "IE",
  "America/Toronto": "CA",
  "America/Vancouver": "CA",
  "America/Edmonton": "CA",
  "America/Winnipeg": "CA",
  "America/Halifax": "CA",
  "America/St_Johns": "CA",
  "America/Regina": "CA",
  "Pacific/Auckland": "NZ",
  "Asia/Tokyo": "JP",
  "Asia/Shanghai": "CN",
  "Asia/Kolkata": "IN",
  "Asia/Dubai": "AE",
  "Africa/Johannesburg": "ZA",
  "Europe/Stockholm": "SE",
  "Europe/Oslo": "NO",
  "Europe/Copenhagen": "DK",
  "Europe/Warsaw": "PL",
  "Europe/Zurich": "CH",
  "Europe/Berlin": "DE",
  "Europe/Paris": "FR",
  "Europe/Madrid": "ES",
  "Europe/Rome": "IT",
  "Europe/Amsterdam": "NL",
  "Europe/Brussels": "BE",
  "Europe/Vienna": "AT",
  "Europe/Lisbon": "PT",
  "Europe/Helsinki": "FI",
  "Europe/Athens": "GR",
  "Europe/Luxembourg": "LU",
};

/** The region of a time-zone name, or null when neither the table nor the prefixes know it. */
export function regionForTimeZone(timeZone: string): string | null {
  const listed = TIME_ZONE_REGION[timeZone];
  if (listed) return listed;
  if (timeZone.startsWith("America/")) return "US";
  if (timeZone.startsWith("Australia/")) return "AU";
  return null;
}

export interface MachineLocale {
  timeZone: string;
  language: string;
}

/** The system time zone and browser language of this machine. */
export function machineLocale(): MachineLocale {
  return {
    timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone ?? "",
    language: (typeof navigator !== "undefined" && navigator.language) || "en-GB",
  };
}

function regionOfLanguage(language: string): string | undefined {
  try {
    const region = new Intl.Locale(language).region;
    if (region) return region;
  } catch {
    // An unparsable tag falls through to the plain split below.
  }
  const dash = language.indexOf("-");
  return dash >= 0 ? language.slice(dash + 1) : undefined;
}

/** The billing currency that suits this machine: time zone first, then the language's region, else GBP. */
export function currencyForThisMachine(locale?: MachineLocale): string {
  try {
    const { timeZone, language } = locale ?? machineLocale();
    const region = regionForTimeZone(timeZone);
    if (region) {
      const byZone = REGION_CURRENCY[region];
      if (byZone) return byZone;
    }
    const langRegion = regionOfLanguage(language || "en-GB");
    if (langRegion) {
      const byLanguage = REGION_CURRENCY[langRegion.toUpperCase()];
      if (byLanguage) return byLanguage;
    }
    return "GBP";
  } catch {
    return "GBP";
  }
}
