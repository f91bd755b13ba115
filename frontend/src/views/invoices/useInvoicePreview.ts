// The draft drawn as its PDF would be, shown in a dialog.
import { useEffect, useState } from "react";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import type { InvoiceDetail } from "../../ipc/invoices";
import { invoicePdfUrl } from "../../domain/invoicePdf";
import { previewInvoice, type EditorState } from "./editorModel";
import { withPrintableLogo } from "./printableLogo";
import type { InvoicesContext } from "./useInvoicesContext";

/** The preview's address while it shows (null otherwise); a closed preview's PDF is released. */
export function useInvoicePreview(invoice: InvoiceDetail, ctx: InvoicesContext, state: EditorState) {
  const [preview, setPreview] = useState<string | null>(null);

  useEffect(() => () => {
    if (preview) URL.revokeObjectURL(preview);
  }, [preview]);

  const showPreview = async () => {
    const settings = invoice.businessSnapshot ? null : await getInvoiceSettings().catch(() => null);
    const drawn = previewInvoice(invoice, state, ctx.currency, {
      memberMode: ctx.memberMode,
      ownerName: ctx.ownerName,
      workspaceName: ctx.workspaceName,
      settings,
    });
    const url = await invoicePdfUrl(await withPrintableLogo(drawn));
    setPreview(url);
  };

  return { preview, showPreview, closePreview: () => setPreview(null) };
}
