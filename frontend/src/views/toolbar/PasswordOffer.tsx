// The offer of a generated password when a page's new-password field takes the focus: the chrome
// makes one with the generator, shows it, and fills it into the page only when the person accepts.
import { useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { pwgenFill } from "../../ipc/autofill";
import { generatePassword } from "../../ipc/vault";

export const OFFER_LENGTH = 20;

export function PasswordOffer({ workspaceId, activeTabId }: { workspaceId: string; activeTabId: string | null }) {
  const [offer, setOffer] = useState<{ tabId: string; password: string } | null>(null);

  useShellEvent("pwgen-offer", (e) => {
    const { workspaceId: ws, tabId } = e.payload;
    if (ws !== workspaceId || tabId !== activeTabId) return;
    generatePassword(OFFER_LENGTH, { lower: true, upper: true, digits: true, symbols: true }).then(
      (password) => setOffer({ tabId, password }),
      () => undefined,
    );
  });

  if (!offer) return null;
  return (
    <div role="dialog" aria-label="Use a strong password?" className="fixed right-4 top-24 z-50 w-[320px] rounded-xl border border-line bg-card p-3 shadow-xl">
      <p className="text-[13px] text-ink">Use a strong password?</p>
      <code data-testid="pwgen-password" className="mt-1 block break-all rounded bg-raise px-2 py-1 text-[12px] text-ink">
        {offer.password}
      </code>
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1 text-[13px] text-ink" onClick={() => setOffer(null)}>
          No thanks
        </button>
        <button
          type="button"
          className="rounded-md bg-primary px-3 py-1 text-[13px] text-white"
          onClick={() => {
            pwgenFill(offer.tabId, offer.password).catch(() => undefined);
            setOffer(null);
          }}
        >
          Use it
        </button>
      </div>
    </div>
  );
}
