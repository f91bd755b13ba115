import { useEffect, useState } from "react";
import { accountPrefSet } from "../../ipc/account_prefs";
import type { InvoiceDetail } from "../../ipc/invoices";
import { noonAfter } from "./editorModel";
import { termsKey, type InvoicesContext } from "./useInvoicesContext";

/** Marks a draft whose due date was filled from its terms. */
export const dueFromTermsKey = (invoiceId: string) => `tovelin.dueFromTerms.${invoiceId}`;

/** A draft's due date and the payment terms that set it; the terms typed are remembered for the workspace. */
export function useDueDate(invoice: InvoiceDetail, ctx: InvoicesContext, workspaceId: string) {
  const [dueDate, setDueDate] = useState<number | null>(invoice.dueDate);
  const [terms, setTerms] = useState<string | null>(null);

  // A draft that has no due date yet takes the one its terms give, once: the field then shows the
  // date the terms promise, and a due date cleared on purpose afterwards stays cleared.
  useEffect(() => {
    if (!ctx.termsLoaded || invoice.dueDate !== null || invoice.issueDate !== null || !/^\d+$/.test(ctx.termsText)) return;
    const key = dueFromTermsKey(invoice.id);
    if (localStorage.getItem(key)) return;
    localStorage.setItem(key, "1");
    setDueDate((d) => d ?? noonAfter(new Date(), Number(ctx.termsText)));
  }, [ctx.termsLoaded, ctx.termsText, invoice.id, invoice.dueDate, invoice.issueDate]);

  const changeTerms = (raw: string) => {
    const text = raw.replace(/\D/g, "");
    setTerms(text);
    void accountPrefSet(termsKey(workspaceId), text).catch(() => undefined);
    if (/^\d+$/.test(text)) {
      const from = invoice.issueDate !== null ? new Date(invoice.issueDate * 1000) : new Date();
      setDueDate(noonAfter(from, Number(text)));
    }
  };

  return { dueDate, setDueDate, termsText: terms ?? ctx.termsText, changeTerms };
}
