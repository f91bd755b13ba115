import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import type { FinaliseChecks } from "./useFinaliseChecks";
import type { InvoicesContext } from "./useInvoicesContext";

interface FinaliseDialogProps {
  finalising: { running: boolean; error: string | null };
  ctx: InvoicesContext;
  lineCount: number;
  totalText: string;
  checks: FinaliseChecks | null;
  openDetails: () => void;
  cancelFinalise: () => void;
  finalise: () => Promise<void>;
}

/** Asks before a draft takes its number and locks, saying which number and what is missing. */
export function FinaliseDialog({ finalising, ctx, lineCount, totalText, checks, openDetails, cancelFinalise, finalise }: FinaliseDialogProps) {
  return (
    <Modal label="Finalise this invoice?" onBackdrop={() => !finalising.running && cancelFinalise()}>
      <h2 className="text-lg font-semibold">Finalise this invoice?</h2>
      <p className="mt-2 text-sm text-ink-2">
        This assigns the invoice its number and locks it. You won&apos;t be able to edit the line items, tax, or notes afterwards.
      </p>
      <div className="mt-3 flex items-center gap-2 rounded-md bg-raise px-3 py-2 text-sm">
        <span className="inline-block h-3 w-3 rounded-full" style={{ background: ctx.colour ?? "var(--color-ink-3)" }} />
        <span className="font-medium">{ctx.workspaceName}</span>
        <span className="text-ink-2">{`· ${lineCount} ${lineCount === 1 ? "line" : "lines"}`}</span>
        <span className="ml-auto font-semibold">{totalText}</span>
      </div>
      {checks?.number ? <p className="mt-2 text-sm text-ink-2">{`It will be numbered ${checks.number}.`}</p> : null}
      {checks?.clash ? (
        <div role="alert" aria-label="Number already used" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
          <p>{checks.clash}</p>
          <button type="button" className="mt-1 font-medium underline" onClick={openDetails}>
            Open Business details
          </button>
        </div>
      ) : null}
      {checks?.missingAddress ? (
        <div role="alert" aria-label="No seller address" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
          <p>Your business address isn&apos;t set, so this invoice won&apos;t show where it is from. Most clients and tax offices need it.</p>
          <button type="button" className="mt-1 font-medium underline" onClick={openDetails}>
            Add business details
          </button>
        </div>
      ) : null}
      {finalising.error ? (
        <p role="alert" className="mt-2 text-sm text-danger">
          {finalising.error}
        </p>
      ) : null}
      <div className="mt-4 flex justify-end gap-2">
        <SecondaryButton disabled={finalising.running} onClick={cancelFinalise}>
          Cancel
        </SecondaryButton>
        <PrimaryButton disabled={finalising.running} onClick={() => void finalise()}>
          {finalising.running ? "Finalising…" : checks?.missingAddress ? "Finalise without address" : "Finalise invoice"}
        </PrimaryButton>
      </div>
    </Modal>
  );
}
