import { useEffect, useRef, useState } from "react";
import { mailAddress, mailAddressRotate, mailSendersSet, type MailAddress } from "../../ipc/mail_in";

/** One or more characters that are neither white space nor "@", "@", such characters, ".", such characters. */
export function looksLikeAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

/** The "Email logging" settings tab: the mail-in address, its approved senders and a new address. */
export function EmailLoggingPanel() {
  const [info, setInfo] = useState<MailAddress | null>(null);
  const [copied, setCopied] = useState(false);
  const [typed, setTyped] = useState("");
  const [confirming, setConfirming] = useState(false);
  const busy = useRef(false);

  useEffect(() => {
    mailAddress().then(setInfo, () => setInfo({ enabled: false }));
  }, []);

  if (info === null) return null;
  if (!info.enabled) return <p className="text-sm">Email logging isn't switched on for your account yet.</p>;
  const senders = info.senders ?? [];

  const run = (call: () => Promise<MailAddress>, take: (answer: MailAddress) => void) => {
    if (busy.current) return;
    busy.current = true;
    call()
      .then(take, () => undefined)
      .finally(() => {
        busy.current = false;
        setConfirming(false);
      });
  };
  const setSenders = (list: string[]) =>
    run(
      () => mailSendersSet(list),
      (a) => a.senders && setInfo((i) => (i ? { ...i, senders: a.senders } : i)),
    );
  const add = () => {
    const address = typed.trim().toLowerCase();
    if (!looksLikeAddress(address) || senders.includes(address) || busy.current) return;
    setTyped("");
    setSenders([...senders, address]);
  };
  const copy = () => {
    void navigator.clipboard?.writeText(info.address ?? "").then(() => {
      setCopied(true);
      window.setTimeout(() => setCopied(false), 1600);
    }, () => undefined);
  };

  return (
    <div className="space-y-4 text-sm">
      <p>
        BCC this address on any email to a client and it files itself on that contact's timeline. Forward a client's email to it to log an incoming
        one. Tip: save the address in your email app's contacts so it autocompletes.
      </p>
      <label className="block">
        <span className="font-medium">Your logging address</span>
        <span className="mt-1 flex gap-2">
          <input readOnly aria-label="Your logging address" className="flex-1 rounded border border-line px-2 py-1" value={info.address ?? ""} onFocus={(e) => e.target.select()} />
          <button type="button" className="rounded border border-line px-2" onClick={copy}>
            {copied ? "Copied ✓" : "Copy"}
          </button>
        </span>
      </label>
      <div>
        <div className="font-medium">Accepted senders</div>
        <p className="text-muted">Email is only accepted from your sign-in address and the addresses below - anything else sent to your logging address is discarded.</p>
        <ul className="mt-1 flex flex-wrap gap-1">
          {senders.map((s) => (
            <li key={s} className="flex items-center gap-1 rounded-full border border-line px-2">
              {s}
              <button type="button" title="Remove this sender" aria-label={`Remove ${s}`} onClick={() => setSenders(senders.filter((x) => x !== s))}>
                ×
              </button>
            </li>
          ))}
        </ul>
        <div className="mt-1 flex gap-2">
          <input
            aria-label="Add a sender"
            className="flex-1 rounded border border-line px-2 py-1"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
          />
          <button type="button" className="rounded border border-line px-2" onClick={add}>
            Add
          </button>
        </div>
      </div>
      <div>
        <div className="font-medium">New address</div>
        <p className="text-muted">If the address leaks or attracts junk, replace it. The old one stops working immediately - update any saved contacts or mail rules.</p>
        {confirming ? (
          <span className="mt-1 flex gap-2">
            <button
              type="button"
              className="rounded bg-red-600 px-2 py-1 text-white"
              onClick={() => run(mailAddressRotate, (a) => a.address && setInfo((i) => (i ? { ...i, address: a.address } : i)))}
            >
              Replace the address
            </button>
            <button type="button" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </span>
        ) : (
          <button type="button" className="mt-1 rounded border border-line px-2 py-1" onClick={() => setConfirming(true)}>
            Get a new address…
          </button>
        )}
      </div>
    </div>
  );
}
