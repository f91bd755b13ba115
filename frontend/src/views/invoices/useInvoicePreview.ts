// The draft drawn as its PDF would be, shown in a dialog.
import { useState } from "react";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import type { InvoiceDetail } from "../../ipc/invoices";
import { invoicePageImages } from "../../domain/invoicePdf";
import { previewInvoice, type EditorState } from "./editorModel";
import { withPrintableLogo } from "../../media/printableLogo";
import type { InvoicesContext } from "./useInvoicesContext";

/** The preview's pages (PNG data URLs) while it shows, null otherwise. */
export function useInvoicePreview(invoice: InvoiceDetail, ctx: InvoicesContext, state: EditorState) {
  const [preview, setPreview] = useState<string[] | null>(null);

  const showPreview = async () => {
    const settings = invoice.businessSnapshot ? null : await getInvoiceSettings().catch(() => null);
    const drawn = previewInvoice(invoice, state, ctx.currency, {
      memberMode: ctx.memberMode,
      ownerName: ctx.ownerName,
      workspaceName: ctx.workspaceName,
      settings,
    });
    setPreview(await invoicePageImages(await withPrintableLogo(drawn, true)));
  };

  return { preview, showPreview, closePreview: () => setPreview(null) };
}
