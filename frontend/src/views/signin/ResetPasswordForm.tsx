import { useState, type FormEvent, type ReactNode } from "react";
import { kratosRecoveryFinish, kratosRecoveryStart, type RecoveryStart } from "../../ipc/account_services";
import type { Session } from "../../ipc/sync_session";
import { errorText } from "../../domain/format";
import { LogoMark } from "../../components/LogoMark";
import { inputClass } from "../../components/settings/controls";

export interface ResetPasswordFormProps {
  /** The address typed on the sign-in form, if any. */
  initialEmail: string;
  initialRemember: boolean;
  onSignedIn: (session: Session) => void;
  onBack: () => void;
}

/** A forgotten password: a code is e-mailed, then the code and a new password sign the user in. */
export function ResetPasswordForm({ initialEmail, initialRemember, onSignedIn, onBack }: ResetPasswordFormProps) {
  const [email, setEmail] = useState(initialEmail);
  const [flow, setFlow] = useState<RecoveryStart | null>(null);
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(initialRemember);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const address = email.trim();

  const sendCode = async (again: boolean) => {
    setBusy(true);
    setError(null);
    try {
      setFlow(await kratosRecoveryStart(address));
      setNotice(again ? `We sent a new code to ${address}.` : `We emailed a code to ${address}. Enter it with your new password.`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const canSubmit = !busy && (flow ? code.trim() !== "" && password !== "" : address !== "");
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    if (!flow) {
      await sendCode(false);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const session = await kratosRecoveryFinish({ ...flow, email: address, code: code.trim(), newPassword: password, remember });
      setBusy(false);
      onSignedIn(session);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div className="flex h-full items-center justify-center overflow-auto bg-app p-6 text-ink">
      <form className="w-full max-w-sm space-y-4 rounded-xl border border-line bg-card p-6 shadow-sm" onSubmit={submit} noValidate aria-label="Reset your password">
        <div className="flex flex-col items-center gap-3">
          <LogoMark size={40} className="rounded-lg" />
          <h1 className="text-lg font-semibold">Reset your password</h1>
        </div>
        {notice ? (
          <p role="status" className="text-sm text-ink-2">
            {notice}
          </p>
        ) : (
          <p className="text-sm text-ink-2">Enter your email and we'll send you a code to set a new password.</p>
        )}
        {flow ? (
          <>
            <Labelled label="Code">
              <input className={inputClass} inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} autoFocus />
            </Labelled>
            <Labelled label="New password">
              <input className={inputClass} type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
            </Labelled>
            <label className="flex items-center gap-2 text-sm">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
              Remember me
            </label>
          </>
        ) : (
          <Labelled label="Email">
            <input className={inputClass} type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} autoFocus />
          </Labelled>
        )}
        {error ? (
          <p role="alert" className="rounded-md bg-[var(--tint-red-bg)] px-3 py-2 text-sm text-[var(--tint-red-fg)]">
            {error}
          </p>
        ) : null}
        <button type="submit" className="w-full rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50" disabled={!canSubmit}>
          {flow ? "Set new password and sign in" : "Send code"}
        </button>
        <div className="flex flex-col items-center gap-2 text-sm">
          {flow ? (
            <LinkButton disabled={busy} onClick={() => void sendCode(true)}>
              Send a new code
            </LinkButton>
          ) : null}
          <LinkButton disabled={busy} onClick={onBack}>
            Back to sign in
          </LinkButton>
        </div>
      </form>
    </div>
  );
}

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="font-medium">{label}</span>
      <span className="mt-1 block">{children}</span>
    </label>
  );
}

function LinkButton({ children, disabled, onClick }: { children: ReactNode; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="text-primary-text hover:underline disabled:opacity-50" disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
