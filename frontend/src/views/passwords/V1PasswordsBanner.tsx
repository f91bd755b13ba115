import { useEffect, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";

const PENDING_KEY = "v1_pw_pending";

/**
 * The home window's reminder that Tovelin 1 passwords wait to be brought across. "open" asks for
 * the import at once (and becomes the plain reminder); dismissing it stops the reminder.
 */
export function V1PasswordsBanner({ onOpen }: { onOpen: () => void }) {
  const [shown, setShown] = useState(false);

  useEffect(() => {
    let live = true;
    accountPrefGet(PENDING_KEY).then(
      (value) => {
        if (!live) return;
        if (value === "open") {
          void accountPrefSet(PENDING_KEY, "1").catch(() => undefined);
          setShown(true);
          onOpen();
        } else setShown(value === "1");
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // Read once per mount; the home window mounts it again after the passwords overlay closes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!shown) return null;
  return (
    <div role="region" aria-label="Tovelin 1 passwords" className="flex items-center gap-3 border-b border-line bg-raise px-4 py-2 text-[13px] text-ink">
      <span className="mr-auto">Your Tovelin 1 passwords are ready to bring across</span>
      <button type="button" className="rounded-md bg-primary px-3 py-1 text-white" onClick={onOpen}>
        Bring them across
      </button>
      <button
        type="button"
        aria-label="Dismiss"
        className="rounded-md px-2 py-1 text-ink-2 hover:bg-card"
        onClick={() => {
          setShown(false);
          void accountPrefSet(PENDING_KEY, "0").catch(() => undefined);
        }}
      >
        ×
      </button>
    </div>
  );
}
