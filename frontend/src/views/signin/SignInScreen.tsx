import { useReducer, useRef, useState, type FormEvent, type ReactNode } from "react";
import { kratosVerificationStart, syncSignIn, syncSignUpFinish, syncSignUpStart, type Session } from "../../ipc/sync_session";
import { errorText } from "../../domain/format";
import { LogoMark } from "../../components/LogoMark";
import { inputClass } from "../../components/settings/controls";
import { useReporter } from "../../reporting/ReporterContext";
import {
  canSubmit,
  emailOf,
  INITIAL_SIGN_IN,
  needsVerification,
  signInReducer,
  signUpConsents,
  verificationNotice,
} from "../../domain/signIn";
import { MARKET_VERTICALS } from "../../domain/settings";
import { Select } from "../../components/settings/controls";
import { sendSignUpConsents } from "../home/HomeNotices";
import { ResetPasswordForm } from "./ResetPasswordForm";
import { WithPomodoroPill } from "../timer/Pomodoro";
import { typingSettled, withFieldValues } from "../../hooks/fieldValues";

export interface SignInScreenProps {
  /** Called with the new session record after a successful sign-in. */
  onSignedIn: (session: Session) => void;
}

// The text fields a submit reads from the page (their inputs carry these names).
const TYPED_FIELDS = ["email", "password", "name", "code"] as const;

const TITLES = { signIn: "Sign in", signUp: "Create an account", code: "Check your email" } as const;

/** Sign in, create an account, and enter the e-mailed code that verifies the address. */
export function SignInScreen({ onSignedIn }: SignInScreenProps) {
  const reporter = useReporter();
  const [form, dispatch] = useReducer(signInReducer, INITIAL_SIGN_IN);
  const email = emailOf(form);
  const codeInput = useRef<HTMLInputElement>(null);
  const [resetting, setResetting] = useState(false);
  // A submit waiting for the last keys: a second press meanwhile is the same submit.
  const settling = useRef(false);

  const finish = (session: Session) => {
    dispatch({ type: "done" });
    reporter.setCurrentUser(session.accountId);
    onSignedIn(session);
  };

  const sendCode = async (notice: string | null, address: string = email) => {
    dispatch({ type: "busy" });
    try {
      dispatch({ type: "codeSent", flowId: await kratosVerificationStart(address), notice });
    } catch (e) {
      dispatch({ type: "failed", message: errorText(e) });
    }
    // The resend link was disabled while the request ran, which took the focus away from the code.
    codeInput.current?.focus();
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (settling.current) return;
    // What the fields hold once the keys typed before the click have arrived, not the last
    // render's state: otherwise the text goes without its last keys (and a password so stored
    // could never sign in).
    const formElement = event.currentTarget;
    settling.current = true;
    await typingSettled();
    settling.current = false;
    const current = withFieldValues(form, formElement, TYPED_FIELDS);
    for (const field of TYPED_FIELDS) if (current[field] !== form[field]) dispatch({ type: "edit", field, value: current[field] });
    if (!canSubmit(current)) return;
    const email = emailOf(current);
    dispatch({ type: "busy" });
    try {
      if (current.step === "signIn") {
        finish(await syncSignIn(email, current.password, current.remember));
      } else if (current.step === "signUp") {
        const flowId = await syncSignUpStart(email, current.password);
        dispatch({ type: "enterCode", flowId, notice: `We emailed a code to ${email}.` });
      } else {
        const code = current.code.trim();
        const { password, name, remember } = current;
        const session = await syncSignUpFinish({ email, password, name, flowId: current.flowId ?? "", code, remember });
        // Not awaited: a failed call keeps the consents for Home to send again, and never holds up the sign-in.
        if (current.signingUp) void sendSignUpConsents(signUpConsents(current));
        finish(session);
      }
    } catch (e) {
      const message = errorText(e);
      if (current.step === "signIn" && needsVerification(message)) {
        // The address was never verified: a fresh code finishes the sign-in.
        dispatch({ type: "enterCode", flowId: null, notice: verificationNotice(message) });
        await sendCode(null, email);
      } else {
        dispatch({ type: "failed", message });
      }
    }
  };

  if (resetting)
    return (
      <WithPomodoroPill>
        <ResetPasswordForm initialEmail={email} initialRemember={form.remember} onSignedIn={finish} onBack={() => setResetting(false)} />
      </WithPomodoroPill>
    );

  const edit = (field: "email" | "password" | "name" | "code") => (e: { target: { value: string } }) =>
    dispatch({ type: "edit", field, value: e.target.value });

  return (
    <WithPomodoroPill>
      <div className="flex h-full items-center justify-center overflow-auto bg-app p-6 text-ink">
        <form className="w-full max-w-sm space-y-4 rounded-xl border border-line bg-card p-6 shadow-sm" onSubmit={submit} noValidate>
          <div className="flex flex-col items-center gap-3">
            <LogoMark size={40} className="rounded-lg" />
            <h1 className="text-lg font-semibold">{TITLES[form.step]}</h1>
          </div>

          {form.notice ? (
            <p role="status" className="text-sm text-ink-2">
              {form.notice}
            </p>
          ) : null}

          {form.step === "code" ? (
            <Labelled label="Code">
              <input ref={codeInput} name="code" className={inputClass} inputMode="numeric" autoComplete="one-time-code" value={form.code} onChange={edit("code")} autoFocus />
            </Labelled>
          ) : (
            <>
              {form.step === "signUp" ? (
                <Labelled label="Name">
                  <input className={inputClass} name="name" autoComplete="name" value={form.name} onChange={edit("name")} autoFocus />
                </Labelled>
              ) : null}
              <Labelled label="Email">
                <input className={inputClass} name="email" type="email" autoComplete="email" value={form.email} onChange={edit("email")} autoFocus />
              </Labelled>
              <Labelled label="Password">
                <input
                  className={inputClass}
                  name="password"
                  type="password"
                  autoComplete={form.step === "signUp" ? "new-password" : "current-password"}
                  value={form.password}
                  onChange={edit("password")}
                />
              </Labelled>
              {form.step === "signUp" ? (
                <>
                  <Labelled label="Line of work">
                    <Select
                      value={form.sector}
                      choices={[{ value: "", label: "Not set" }, ...MARKET_VERTICALS.map((m) => ({ value: m, label: m }))]}
                      onChange={(value) => dispatch({ type: "sector", value })}
                    />
                  </Labelled>
                  <Choice checked={form.onboardingEmail} onChange={(on) => dispatch({ type: "choose", choice: "onboardingEmail", on })}>
                    Email me tips for getting started
                  </Choice>
                  <Choice checked={form.marketingEmail} onChange={(on) => dispatch({ type: "choose", choice: "marketingEmail", on })}>
                    Email me news and offers
                  </Choice>
                  <Choice checked={form.termsAccepted} onChange={(on) => dispatch({ type: "choose", choice: "termsAccepted", on })}>
                    I accept the terms of service
                  </Choice>
                </>
              ) : null}
              <label className="flex items-center gap-2 text-sm">
                <input type="checkbox" checked={form.remember} onChange={(e) => dispatch({ type: "remember", on: e.target.checked })} />
                Remember me
              </label>
            </>
          )}

          {form.error ? (
            <p role="alert" className="rounded-md bg-[var(--tint-red-bg)] px-3 py-2 text-sm text-[var(--tint-red-fg)]">
              {form.error}
            </p>
          ) : null}

          <button
            type="submit"
            className="w-full rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
            disabled={!canSubmit(form)}
          >
            {form.step === "signIn" ? "Sign in" : form.step === "signUp" ? "Create account" : "Verify and sign in"}
          </button>

          <div className="flex flex-col items-center gap-2 text-sm">
            {form.step === "code" ? (
              <>
                <LinkButton disabled={form.busy} onClick={() => void sendCode(`We sent a new code to ${email}.`)}>
                  Send a new code
                </LinkButton>
                <LinkButton disabled={form.busy} onClick={() => dispatch({ type: "show", step: "signIn" })}>
                  Back to sign in
                </LinkButton>
              </>
            ) : form.step === "signIn" ? (
              <>
                <LinkButton disabled={form.busy} onClick={() => setResetting(true)}>
                  Forgot password?
                </LinkButton>
                <LinkButton disabled={form.busy} onClick={() => dispatch({ type: "show", step: "signUp" })}>
                  Create an account
                </LinkButton>
              </>
            ) : (
              <LinkButton disabled={form.busy} onClick={() => dispatch({ type: "show", step: "signIn" })}>
                I already have an account
              </LinkButton>
            )}
          </div>
        </form>
      </div>
    </WithPomodoroPill>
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

function Choice({ checked, onChange, children }: { checked: boolean; onChange: (on: boolean) => void; children: ReactNode }) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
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
