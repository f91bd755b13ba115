// The editor's lines as typed: each row keeps the text of its fields beside the line they make,
// so a refused text stays in its field while the line keeps its last readable figure.
import { useEffect, useRef, useState } from "react";
import type { InvoiceDetail, LineInput } from "../../ipc/invoices";
import { CurrencyMismatch, memberLinesAtCost } from "../../domain/invoiceLines";
import { parseMoney } from "../../domain/money";
import { minorToText, quantityText, recomputedAmount, unitTextToMinor } from "./editorModel";
import type { InvoicesContext } from "./useInvoicesContext";

export interface Row {
  line: LineInput;
  qty: string;
  unit: string;
  amount: string;
}

export const rowOf = (line: LineInput): Row => ({
  line,
  qty: line.quantity === null ? "" : String(line.quantity),
  unit: minorToText(line.unitPriceMinor),
  amount: minorToText(line.amountMinor),
});

const inputOf = (l: InvoiceDetail["lines"][number]): LineInput => ({
  kind: l.kind,
  sourceRef: l.sourceRef,
  description: l.description,
  quantity: l.quantity,
  unitPriceMinor: l.unitPriceMinor,
  amountMinor: l.amountMinor,
  taxable: l.taxable,
  groupLabel: l.groupLabel ?? null,
});

export const rebuiltKey = (invoiceId: string) => `tovelin.adminDraftRebuilt.${invoiceId}`;

/**
 * The draft's rows and their edits. An admin member's draft is rebuilt at cost once, then
 * remembered on this device; `onNotice` hears whom the member invoices, or why time priced in
 * another currency could not come in.
 */
export function useDraftRows(invoice: InvoiceDetail, ctx: InvoicesContext, workspaceId: string, onNotice: (text: string) => void) {
  const [rows, setRows] = useState<Row[]>(() => invoice.lines.map((l) => rowOf(inputOf(l))));

  const noticeRef = useRef(onNotice);
  noticeRef.current = onNotice;
  const rebuilding = useRef(false);
  useEffect(() => {
    const { periodStart, periodEnd, id } = invoice;
    if (!ctx.memberMode || !ctx.isAdmin || periodStart === null || periodEnd === null) return;
    if (rebuilding.current || localStorage.getItem(rebuiltKey(id)) === "1") return;
    rebuilding.current = true;
    memberLinesAtCost(workspaceId, ctx.accountId, periodStart, periodEnd, id).then(
      (built) => {
        setRows(built.lines.map(rowOf));
        localStorage.setItem(rebuiltKey(id), "1");
        noticeRef.current(`You are invoicing ${ctx.ownerName ?? "the Workspace owner"}.`);
      },
      (e: unknown) => {
        if (e instanceof CurrencyMismatch) noticeRef.current(e.message);
      },
    );
  }, [invoice, ctx.memberMode, ctx.isAdmin, ctx.accountId, ctx.ownerName, workspaceId]);

  const updateRow = (i: number, change: (r: Row) => Row) => setRows((rs) => rs.map((r, j) => (j === i ? change(r) : r)));
  const setQty = (i: number, text: string) =>
    updateRow(i, (r) => {
      const line = { ...r.line, quantity: quantityText(text) };
      line.amountMinor = recomputedAmount(line);
      return { ...r, line, qty: text, amount: line.amountMinor === r.line.amountMinor ? r.amount : minorToText(line.amountMinor) };
    });
  // A refused text stays in its field, the line keeps its last readable figure, and saving waits.
  const setUnit = (i: number, text: string) =>
    updateRow(i, (r) => {
      const unit = unitTextToMinor(text);
      if (!unit.ok) return { ...r, unit: text };
      const line = { ...r.line, unitPriceMinor: unit.minor };
      line.amountMinor = recomputedAmount(line);
      return { ...r, line, unit: text, amount: line.amountMinor === r.line.amountMinor ? r.amount : minorToText(line.amountMinor) };
    });
  const setAmount = (i: number, text: string) =>
    updateRow(i, (r) => {
      const amount = parseMoney(text);
      return amount.ok ? { ...r, line: { ...r.line, amountMinor: amount.minor }, amount: text } : { ...r, amount: text };
    });
  const addLines = (more: LineInput[]) => setRows((rs) => [...rs, ...more.map(rowOf)]);

  return { rows, setRows, updateRow, setQty, setUnit, setAmount, addLines };
}
