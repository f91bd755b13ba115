import type { InvoiceSettings } from "../ipc/invoice_settings";

/** "Next number" as typed: the integer part, at least 1; not a number gives 1. */
export function parseNextNumber(text: string): number {
  const n = Math.trunc(Number.parseFloat(text));
  return Number.isFinite(n) ? Math.max(1, n) : 1;
}

/** The tax rate typed in percent, stored in basis points; not a number gives 0. */
export function parseTaxPercent(text: string): number {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? Math.round(n * 100) : 0;
}

const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  xero: "Xero",
  quickbooks: "QuickBooks",
  freeagent: "FreeAgent",
  zoho: "Zoho Books",
};

/** The display name of the first active accounting connection, or null. */
export function activeProviderName(connections: ReadonlyArray<{ provider: string; status: string }>): string | null {
  const live = connections.find((c) => c.status === "active" && Object.hasOwn(PROVIDER_NAMES, c.provider));
  return live ? PROVIDER_NAMES[live.provider]! : null;
}

export interface SampleLine {
  description: string;
  amountMinor: number;
  taxable: boolean;
}

export interface SampleInvoice {
  number: string;
  currency: string;
  issueDate: Date;
  dueDate: Date | null;
  lines: SampleLine[];
  subtotalMinor: number;
  taxLabel: string;
  taxMinor: number | null;
  totalMinor: number;
}

const SAMPLE_LINES: readonly SampleLine[] = [
  { description: "Design review - 3h 30m", amountMinor: 35000, taxable: true },
  { description: "Client workshop - 2h", amountMinor: 20000, taxable: true },
  { description: "Travel expense", amountMinor: 4250, taxable: false },
];

/** The sample finalised invoice the editor previews with the current values. */
export function sampleInvoice(s: InvoiceSettings, issueDate: Date): SampleInvoice {
  const number =
    s.invoiceNumberMode === "random"
      ? `${s.invoicePrefix}482913`
      : `${s.invoicePrefix}${String(s.invoiceNextNumber).padStart(4, "0")}`;
  const days = /\d+/.exec(s.bizPaymentTerms)?.[0];
  const dueDate = days === undefined ? null : new Date(issueDate.getTime() + Number(days) * 86_400_000);
  const subtotalMinor = SAMPLE_LINES.reduce((sum, l) => sum + l.amountMinor, 0);
  const taxable = SAMPLE_LINES.filter((l) => l.taxable).reduce((sum, l) => sum + l.amountMinor, 0);
  const taxMinor = s.taxApplyDefault && s.taxRateBps > 0 ? Math.round((taxable * s.taxRateBps) / 10_000) : null;
  return {
    number,
    currency: s.defaultCurrency || "GBP",
    issueDate,
    dueDate,
    lines: [...SAMPLE_LINES],
    subtotalMinor,
    taxLabel: s.taxLabel || "Tax",
    taxMinor,
    totalMinor: subtotalMinor + (taxMinor ?? 0),
  };
}
