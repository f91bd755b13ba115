// Invoice records as the store answers them, for tests: every key present, as in the real answers.
export function invoiceRecord(over: Record<string, unknown> = {}) {
  return {
    id: "inv-1",
    wsId: "acme",
    number: null,
    status: "draft",
    periodStart: null,
    periodEnd: null,
    issueDate: null,
    dueDate: null,
    currency: "GBP",
    subtotalMinor: 0,
    taxLabel: null,
    taxRateBps: 0,
    taxAmountMinor: 0,
    totalMinor: 0,
    notes: null,
    businessSnapshot: null,
    clientSnapshot: null,
    finalisedAt: null,
    paidAt: null,
    clientName: null,
    clientAddress: null,
    clientCompany: null,
    provider: null,
    providerInvoiceId: null,
    providerNumber: null,
    providerStatus: null,
    providerDeepLink: null,
    pushedAt: null,
    providerAttempt: null,
    numberState: null,
    numberClash: null,
    ...over,
  };
}

export function lineRecord(over: Record<string, unknown> = {}) {
  return {
    id: "line-1",
    invoiceId: "inv-1",
    kind: "manual",
    sourceRef: null,
    description: "Work",
    quantity: null,
    unitPriceMinor: null,
    amountMinor: 0,
    taxable: true,
    sortOrder: 0,
    groupLabel: null,
    ...over,
  };
}

export const detailRecord = (over: Record<string, unknown> = {}, lines: Array<Record<string, unknown>> = []) => ({
  ...invoiceRecord(over),
  lines: lines.map((l, i) => lineRecord({ sortOrder: i, invoiceId: over.id ?? "inv-1", ...l })),
});
