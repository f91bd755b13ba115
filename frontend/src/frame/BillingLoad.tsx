import { billingLoadHint } from "./routes";

/** The connection window's loading page, shown while the outside page loads. */
export function BillingLoad({ note }: { note: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 bg-app text-ink">
      <div className="h-8 w-8 animate-spin rounded-full border-4 border-line border-t-primary" aria-hidden="true" />
      <p className="font-bold">{`Opening ${note}…`}</p>
      <p className="text-sm text-ink-2">{billingLoadHint(note)}</p>
    </div>
  );
}
