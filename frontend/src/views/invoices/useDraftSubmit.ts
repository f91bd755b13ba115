// Saving and finalising a draft, one action at a time.
import { useRef, useState } from "react";
import { finaliseInvoice, saveInvoice, type InvoiceDetail } from "../../ipc/invoices";
import { errorText } from "../../domain/format";
import { draftToSave, type EditorState } from "./editorModel";
import type { InvoicesContext } from "./useInvoicesContext";

export type SaveLabel = "Save draft" | "Saving…" | "Saved ✓";

interface Submit {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  state: EditorState;
  /** Why the draft cannot be saved now; nothing runs while there is one. */
  problem: string | null;
  onSaved: (inv: InvoiceDetail) => void;
  onFinalised: (inv: InvoiceDetail) => void;
}

/**
 * The draft's actions. `one` runs one at a time (`busy` while it runs) and none while the draft
 * has a problem. Finalising asks first: `finalising` is the open question, with the error of the
 * last attempt and whether one runs now.
 */
export function useDraftSubmit({ invoice, ctx, state, problem, onSaved, onFinalised }: Submit) {
  const [saveLabel, setSaveLabel] = useState<SaveLabel>("Save draft");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [finalising, setFinalising] = useState<{ running: boolean; error: string | null } | null>(null);

  const one = async (work: () => Promise<void>) => {
    if (running.current || problem !== null) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const save = () =>
    one(async () => {
      setSaveLabel("Saving…");
      try {
        const saved = await saveInvoice(draftToSave(invoice, state, ctx.currency));
        onSaved(saved);
        setSaveLabel("Saved ✓");
        setTimeout(() => setSaveLabel((l) => (l === "Saved ✓" ? "Save draft" : l)), 2000);
      } catch {
        setSaveLabel("Save draft");
      }
    });

  const finalise = () =>
    one(async () => {
      setFinalising({ running: true, error: null });
      try {
        await saveInvoice(draftToSave(invoice, state, ctx.currency));
        const done = ctx.memberMode
          ? await finaliseInvoice(invoice.id, ctx.ownerName, false)
          : await finaliseInvoice(invoice.id, null, null);
        setFinalising(null);
        onFinalised(done);
      } catch (e) {
        setFinalising({ running: false, error: errorText(e).replace(/^Error: /, "") });
      }
    });

  const askFinalise = () => setFinalising({ running: false, error: null });
  const cancelFinalise = () => setFinalising(null);

  return { saveLabel, busy, finalising, one, save, finalise, askFinalise, cancelFinalise };
}
