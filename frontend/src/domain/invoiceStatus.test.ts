import { describe, expect, it } from "vitest";
import { daysOverdue, invoiceStatus, listBadgeText } from "./invoiceStatus";

const NOW = 1_780_000_000;
const DAY = 86_400;
const inv = (over: Partial<{ status: string; provider: string | null; paidAt: number | null; dueDate: number | null }>) => ({
  status: "finalised",
  provider: null,
  paidAt: null,
  dueDate: null,
  ...over,
});

describe("display status", () => {
  it.each([
    ["a draft, even past due", inv({ status: "draft", dueDate: NOW - DAY }), "draft", 0, "Draft"],
    ["raised in a service, paid and past due", inv({ provider: "xero", paidAt: NOW, dueDate: NOW - 9 * DAY }), "sent", 0, "Sent to Xero"],
    ["paid after its due date", inv({ paidAt: NOW - DAY, dueDate: NOW - 9 * DAY }), "paid", 0, "Paid"],
    ["due yesterday, unpaid", inv({ dueDate: NOW - DAY }), "overdue", 1, "Overdue 1d"],
    ["3.5 days past due", inv({ dueDate: NOW - 3.5 * DAY }), "overdue", 3, "Overdue 3d"],
    ["an hour past due", inv({ dueDate: NOW - 3600 }), "overdue", 1, "Overdue 1d"],
    ["due right now", inv({ dueDate: NOW }), "outstanding", 0, "Outstanding"],
    ["without a due date", inv({}), "outstanding", 0, "Outstanding"],
  ])("%s", (_name, invoice, status, days, text) => {
    expect(invoiceStatus(invoice, NOW)).toBe(status);
    expect(daysOverdue(invoice, NOW)).toBe(days);
    expect(listBadgeText(invoice, NOW)).toBe(text);
  });
});
