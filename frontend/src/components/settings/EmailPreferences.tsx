import { useEffect, useState } from "react";
import { consentGranted } from "../../domain/account";
import { consentsGet, consentsSet } from "../../ipc/account_services";
import { Card, Switch } from "./controls";

const CHOICES = [
  { name: "onboarding", label: "Getting-started emails", hint: "Tips for your first weeks with Tovelin." },
  { name: "marketing", label: "News and offers", hint: "Product news and occasional offers." },
] as const;

/** "Email preferences": the account's e-mail consents, each saved at once. */
export function EmailPreferencesCard() {
  const [granted, setGranted] = useState<Record<string, boolean> | null>(null);
  const [error, setError] = useState(false);

  useEffect(() => {
    consentsGet().then(
      (reply) => setGranted(Object.fromEntries(CHOICES.map((c) => [c.name, consentGranted(reply, c.name)]))),
      () => setError(true),
    );
  }, []);

  const change = (name: string, on: boolean) => {
    const before = granted;
    setGranted((g) => ({ ...g, [name]: on }));
    consentsSet({ [name]: on, source: "settings" }).catch(() => {
      setGranted(before);
      setError(true);
    });
  };

  return (
    <Card title="Email preferences">
      {granted
        ? CHOICES.map((c) => <Switch key={c.name} label={c.label} hint={c.hint} checked={granted[c.name] ?? false} onChange={(on) => change(c.name, on)} />)
        : null}
      {error ? <p className="text-xs text-ink-3">Your email preferences couldn't be reached just now.</p> : !granted ? <p className="text-xs text-ink-3">Loading…</p> : null}
    </Card>
  );
}
