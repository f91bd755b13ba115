// Saving and finalising a draft, one action at a time, and keeping what was typed when the
// editor is left.
import { useEffect, useRef, useState } from "react";
import { finaliseInvoice, saveInvoice, type InvoiceDetail, type InvoiceInput } from "../../ipc/invoices";
import { errorText } from "../../domain/format";
import { draftToSave, type EditorState } from "./editorModel";
import type { InvoicesContext } from "./useInvoicesContext";

export type SaveLabel = "Save draft" | "Saving…";

interface Submit {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  state: EditorState;
  /** Why the draft cannot be saved now; nothing runs while there is one. */
  problem: string | null;
  onSaved: (inv: InvoiceDetail) => void;
  onFinalised: (inv: InvoiceDetail) => void;
  /** Hears the draft as typed when the editor goes away with changes the store does not hold yet. */
  onLeave: (input: InvoiceInput) => void;
}

/**
 * The draft's actions. `one` runs one at a time (`busy` while it runs) and none while the draft
 * has a problem. Finalising asks first: `finalising` is the open question, with the error of the
 * last attempt and whether one runs now. `saved` says the store holds the draft as it stands,
 * after a save here; `saveError` why the last save failed.
 */
export function useDraftSubmit({ invoice, ctx, state, problem, onSaved, onFinalised, onLeave }: Submit) {
  const [saveLabel, setSaveLabel] = useState<SaveLabel>("Save draft");
  const [saveError, setSaveError] = useState<string | null>(null);
  const input = draftToSave(invoice, state, ctx.currency);
  const inputText = JSON.stringify(input);
  // What the store holds, as this editor would send it: the draft as first shown, then as last saved.
  const stored = useRef(inputText);
  const [savedText, setSavedText] = useState<string | null>(null);
  const latest = useRef({ input, inputText, problem, onLeave });
  latest.current = { input, inputText, problem, onLeave };

  // Leaving the editor by any way (back, another page, the workspace list) keeps what was typed.
  // A draft with a figure that can't be read is not saved, as Save draft would not save it.
  useEffect(
    () => () => {
      const now = latest.current;
      if (now.problem === null && now.inputText !== stored.current) now.onLeave(now.input);
    },
    [],
  );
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

  /** Saves the draft as it stands before an action that goes on from it (finalising, raising). */
  const saveAsTyped = async () => {
    const saved = await saveInvoice(input);
    stored.current = inputText;
    return saved;
  };

  const save = () =>
    one(async () => {
      setSaveLabel("Saving…");
      setSaveError(null);
      try {
        const saved = await saveInvoice(input);
        stored.current = inputText;
        setSavedText(inputText);
        onSaved(saved);
      } catch (e) {
        setSaveError(`Couldn't save the draft: ${errorText(e)}`);
      } finally {
        setSaveLabel("Save draft");
      }
    });

  const finalise = () =>
    one(async () => {
      setFinalising({ running: true, error: null });
      try {
        await saveAsTyped();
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

  const saved = savedText !== null && savedText === inputText;
  return { saveLabel, saved, saveError, busy, finalising, one, saveAsTyped, save, finalise, askFinalise, cancelFinalise };
}
