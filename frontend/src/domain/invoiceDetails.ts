import type { InvoiceSettings } from "../ipc/invoice_settings";
import type { PdfInvoice } from "./invoicePdf";
import { connectedProvider, providerDisplayName } from "./accounting";
import { taxMinor } from "./money";

/** "Next number" as typed: the integer part, at least 1; not a number gives 1. */
export function parseNextNumber(text: string): number {
  const n = Math.trunc(Number.parseFloat(text));
  return Number.isFinite(n) ? Math.max(1, n) : 1;
}

/** The display name of the first active accounting connection, or null. */
export function activeProviderName(connections: ReadonlyArray<{ provider: string; status: string }>): string | null {
  const live = connectedProvider(connections);
  return live ? providerDisplayName(live) : null;
}

/** The business snapshot of the settings, under the keys a finalised invoice freezes them with. */
export function businessSnapshotOf(s: InvoiceSettings): string {
  return JSON.stringify({
    address: s.bizAddress,
    email: s.bizEmail,
    footer: s.bizInvoiceFooter,
    logo: s.bizLogo,
    name: s.bizName,
    paymentDetails: s.bizPaymentDetails,
    paymentTerms: s.bizPaymentTerms,
    phone: s.bizPhone,
    regNumber: s.bizRegNumber,
    taxNumber: s.bizTaxNumber,
  });
}

const SAMPLE_LINES = [
  { description: "Consulting - discovery workshop", quantity: 6, unitPriceMinor: 9500, amountMinor: 57000, taxable: true, groupLabel: null },
  { description: "Design review and revisions", quantity: 3.5, unitPriceMinor: 9500, amountMinor: 33250, taxable: true, groupLabel: null },
  { description: "Travel - client site visit", quantity: null, unitPriceMinor: null, amountMinor: 4200, taxable: false, groupLabel: null },
] as const;

const DAY = 86_400;

/** The finalised sample invoice the live preview draws with the settings being edited. */
export function sampleInvoice(s: InvoiceSettings, now: Date = new Date()): PdfInvoice & { status: string } {
  const issued = Math.floor(now.getTime() / 1000);
  const number =
    s.invoiceNumberMode === "random"
      ? `${s.invoicePrefix}482913`
      : `${s.invoicePrefix}${String(s.invoiceNextNumber).padStart(4, "0")}`;
  const days = /\d+/.exec(s.bizPaymentTerms)?.[0];
  const lines = SAMPLE_LINES.map((l) => ({ ...l }));
  const subtotalMinor = lines.reduce((sum, l) => sum + l.amountMinor, 0);
  const taxable = lines.filter((l) => l.taxable).reduce((sum, l) => sum + l.amountMinor, 0);
  const taxed = s.taxApplyDefault && s.taxRateBps > 0;
  const taxAmountMinor = taxed ? taxMinor(taxable, s.taxRateBps) : 0;
  return {
    status: "finalised",
    number,
    issueDate: issued,
    dueDate: days === undefined ? null : issued + Number(days) * DAY,
    periodStart: issued - 30 * DAY,
    periodEnd: issued - DAY,
    currency: s.defaultCurrency || "GBP",
    subtotalMinor,
    taxLabel: taxed ? s.taxLabel || "Tax" : null,
    taxRateBps: taxed ? s.taxRateBps : 0,
    taxAmountMinor,
    totalMinor: subtotalMinor + taxAmountMinor,
    notes: null,
    businessSnapshot: businessSnapshotOf(s),
    clientSnapshot: JSON.stringify({ address: "12 Sample Street\nLondon", company: "Example Client Ltd", name: "Sam Taylor" }),
    lines,
  };
}
