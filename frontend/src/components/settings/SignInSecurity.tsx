import { useCallback, useEffect, useId, useState, type KeyboardEvent, type ReactNode } from "react";
import {
  accountChangeEmail,
  accountChangePassword,
  accountDelete,
  accountEmail,
  accountVerifyEmailCode,
  type EmailChangeOutcome,
} from "../../ipc/account_services";
import { syncSignOut } from "../../ipc/sync_session";
import { errorText } from "../../domain/format";
import { canDelete, errorNotice, newPasswordProblem, validNewEmail } from "../../domain/account";
import { PrimaryButton, SecondaryButton } from "../dialog/Modal";
import { Card, Field, inputClass } from "./controls";

/** The address shown while it is unknown or could not be read. */
const UNKNOWN = "…";

function useAccountEmail() {
  const [email, setEmail] = useState<string | null>(null);
  const reload = useCallback(() => {
    accountEmail().then(setEmail, () => setEmail(null));
  }, []);
  useEffect(reload, [reload]);
  return { email, reload };
}

/** "Sign-in & security" with its two dialogs, then the "Danger zone". */
export function SignInSecurityCard({ onEmailChanged, reloadPage }: { onEmailChanged: () => void; reloadPage?: () => void }) {
  const { email, reload } = useAccountEmail();
  const [dialog, setDialog] = useState<"email" | "password" | "delete" | null>(null);
  const open = (which: "email" | "password" | "delete") => {
    reload();
    setDialog(which);
  };
  const close = () => {
    if (dialog === "email") onEmailChanged();
    setDialog(null);
    reload();
  };
  return (
    <>
      <Card title="Sign-in & security">
        <Row label="Email address" value={email ?? UNKNOWN} disabled={email === null} onChange={() => open("email")} />
        <Row label="Password" value={"\u2022".repeat(8)} disabled={email === null} onChange={() => open("password")} />
      </Card>
      <section className="space-y-2 rounded-lg border border-[var(--tint-red-fg)] bg-card p-4" aria-label="Danger zone">
        <h3 className="text-sm font-semibold text-[var(--tint-red-fg)]">Danger zone</h3>
        <p className="text-sm">Deleting your account permanently erases everything - Workspaces, files, time, contacts, invoices, messages.</p>
        <p className="text-sm font-medium">This cannot be undone.</p>
        <button
          type="button"
          className="rounded-md border border-[var(--tint-red-fg)] px-3 py-1.5 text-sm text-[var(--tint-red-fg)] disabled:opacity-50"
          disabled={email === null}
          onClick={() => open("delete")}
        >
          Delete my account
        </button>
      </section>
      {dialog === "password" && email ? <ChangePasswordDialog email={email} onClose={close} /> : null}
      {dialog === "email" && email ? <ChangeEmailDialog email={email} onClose={close} /> : null}
      {dialog === "delete" && email ? (
        <DeleteAccountDialog email={email} onClose={close} reloadPage={reloadPage ?? (() => window.location.reload())} />
      ) : null}
    </>
  );
}

function Row({ label, value, disabled, onChange }: { label: string; value: string; disabled: boolean; onChange: () => void }) {
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <div>
        <p className="font-medium">{label}</p>
        <p className="text-ink-2" data-testid={`${label} value`}>
          {value}
        </p>
      </div>
      <button type="button" aria-label={`Change ${label.toLowerCase()}`} className="rounded-md border border-line px-3 py-1.5 disabled:opacity-50" disabled={disabled} onClick={onChange}>
        Change
      </button>
    </div>
  );
}

function AccountDialog({ label, title, warning = false, children }: { label: string; title: string; warning?: boolean; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40">
      <div role="dialog" aria-modal="true" aria-label={label} className="w-[440px] max-w-[92vw] space-y-3 rounded-xl bg-card p-6 text-ink shadow-xl">
        <h2 className={`text-lg font-semibold ${warning ? "text-[var(--tint-red-fg)]" : ""}`}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

function ErrorNotice({ message }: { message: string | null }) {
  return message ? (
    <p role="alert" className="rounded-md bg-[var(--tint-red-bg)] px-3 py-2 text-sm text-[var(--tint-red-fg)]">
      {errorNotice(message)}
    </p>
  ) : null;
}

/** A masked field with its "Show password" / "Hide password" toggle. */
function PasswordField({ label, value, onChange, onEnter }: { label: string; value: string; onChange: (v: string) => void; onEnter?: () => void }) {
  const [shown, setShown] = useState(false);
  const id = useId();
  return (
    <div className="text-sm">
      <label htmlFor={id} className="font-medium">
        {label}
      </label>
      <span className="mt-1 flex gap-2">
        <input
          id={id}
          className={inputClass}
          type={shown ? "text" : "password"}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e: KeyboardEvent) => {
            if (e.key === "Enter" && onEnter) onEnter();
          }}
        />
        <button type="button" className="whitespace-nowrap text-xs text-ink-2" onClick={() => setShown((s) => !s)}>
          {shown ? "Hide password" : "Show password"}
        </button>
      </span>
    </div>
  );
}

function ChangePasswordDialog({ email, onClose }: { email: string; onClose: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const ready = current !== "" && next !== "" && repeat !== "" && !busy;

  const submit = async () => {
    if (!ready) return;
    const problem = newPasswordProblem(next, repeat);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await accountChangePassword(email, current, next);
      setDone(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AccountDialog label="Change password" title="Change password">
      {done ? (
        <>
          <p className="text-sm">Password changed. Use your new password next time you sign in.</p>
          <div className="flex justify-end">
            <PrimaryButton onClick={onClose}>Done</PrimaryButton>
          </div>
        </>
      ) : (
        <>
          <PasswordField label="Current password" value={current} onChange={setCurrent} />
          <PasswordField label="New password" value={next} onChange={setNext} />
          <PasswordField label="Repeat new password" value={repeat} onChange={setRepeat} onEnter={() => void submit()} />
          <ErrorNotice message={error} />
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={!ready} onClick={() => void submit()}>
              {busy ? "Changing…" : "Change password"}
            </PrimaryButton>
          </div>
        </>
      )}
    </AccountDialog>
  );
}

function ChangeEmailDialog({ email, onClose }: { email: string; onClose: () => void }) {
  const [step, setStep] = useState<"enter" | "code" | "done">("enter");
  const [password, setPassword] = useState("");
  const [newEmail, setNewEmail] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [resent, setResent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<EmailChangeOutcome | null>(null);
  const target = newEmail.trim();

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const canSend = password !== "" && validNewEmail(newEmail) && !busy;
  const send = () => {
    if (!canSend) return;
    void run(async () => {
      await accountChangeEmail(email, password, target);
      setResent(false);
      setStep("code");
    });
  };
  const canConfirm = code.trim() !== "" && !busy;
  const confirm = () => {
    if (!canConfirm) return;
    void run(async () => {
      setOutcome(await accountVerifyEmailCode(email, password, code.trim()));
      setStep("done");
    });
  };
  const resend = () =>
    void run(async () => {
      await accountChangeEmail(email, password, target);
      setResent(true);
    });

  return (
    <AccountDialog label="Change email address" title="Change email address">
      {step === "enter" ? (
        <>
          <p className="text-sm">{`You currently sign in as ${email}. We'll send a code to the new address to confirm it's yours.`}</p>
          <PasswordField label="Current password" value={password} onChange={setPassword} />
          <Field label="New email address">
            <input
              className={inputClass}
              type="email"
              value={newEmail}
              onChange={(e) => setNewEmail(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") send();
              }}
            />
          </Field>
          <ErrorNotice message={error} />
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={!canSend} onClick={send}>
              {busy ? "Sending code…" : "Send verification code"}
            </PrimaryButton>
          </div>
        </>
      ) : step === "code" ? (
        <>
          <p className="text-sm">{`We've emailed a code to ${target}. Enter it to confirm the change. Nothing changes until you do: closing this window leaves your sign-in address as it is.`}</p>
          <Field label="Verification code">
            <input
              className={inputClass}
              inputMode="numeric"
              autoComplete="one-time-code"
              autoFocus
              value={code}
              onChange={(e) => setCode(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") confirm();
              }}
            />
          </Field>
          <ErrorNotice message={error} />
          <div className="flex items-center gap-3 text-sm">
            <button
              type="button"
              className="text-primary-text hover:underline"
              onClick={() => {
                setStep("enter");
                setCode("");
                setError(null);
              }}
            >
              Wrong address? Change it
            </button>
            <button type="button" className="text-primary-text hover:underline disabled:opacity-50" disabled={busy} onClick={resend}>
              {resent ? "Code sent again" : "Resend code"}
            </button>
          </div>
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={!canConfirm} onClick={confirm}>
              {busy ? "Checking…" : "Confirm change"}
            </PrimaryButton>
          </div>
        </>
      ) : (
        <>
          <p className="text-sm">{`Email updated - you now sign in as ${target}. Your billing and email preferences follow automatically.`}</p>
          {outcome?.note ? <p className="text-sm text-ink-2">{`One thing: ${outcome.note}`}</p> : null}
          <div className="flex justify-end">
            <PrimaryButton onClick={onClose}>Done</PrimaryButton>
          </div>
        </>
      )}
    </AccountDialog>
  );
}

function DeleteAccountDialog({ email, onClose, reloadPage }: { email: string; onClose: () => void; reloadPage: () => void }) {
  const [password, setPassword] = useState("");
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const remove = async () => {
    if (!canDelete(typed, password, busy)) return;
    setBusy(true);
    setError(null);
    try {
      await accountDelete(email, password);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
      return;
    }
    await syncSignOut().catch(() => undefined);
    reloadPage();
  };

  return (
    <AccountDialog label="Delete account - forever" title="Delete account - forever" warning>
      <p role="note" className="rounded-md bg-[var(--tint-red-bg)] px-3 py-2 text-sm text-[var(--tint-red-fg)]">
        {`Everything in ${email}'s account will be permanently deleted and cannot be recovered. Teams you own will be deactivated for their members (they'll be emailed their own time records).`}
      </p>
      <PasswordField label="Your password" value={password} onChange={setPassword} />
      <Field label="Type DELETE to confirm">
        <input className={inputClass} value={typed} onChange={(e) => setTyped(e.target.value)} />
      </Field>
      <ErrorNotice message={error} />
      <div className="flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onClose}>
          Cancel
        </SecondaryButton>
        <button
          type="button"
          className="rounded-md bg-[var(--tint-red-fg)] px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
          disabled={!canDelete(typed, password, busy)}
          onClick={() => void remove()}
        >
          {busy ? "Deleting…" : "Delete my account forever"}
        </button>
      </div>
    </AccountDialog>
  );
}
