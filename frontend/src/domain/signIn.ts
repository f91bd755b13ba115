// Rules of the sign-in screen: which step is shown, what each step sends, and
// how a failed command's message moves the user on or keeps them where they are.

/** A sign-in refused for an address that was never verified starts with this. */
export const VERIFY_EMAIL_PREFIX = "verify_email:";

export function needsVerification(message: string): boolean {
  return message.startsWith(VERIFY_EMAIL_PREFIX);
}

/** The sentence after the machine prefix, as the user should read it. */
export function verificationNotice(message: string): string {
  return needsVerification(message) ? message.slice(VERIFY_EMAIL_PREFIX.length).trim() : message;
}

export type SignInStep = "signIn" | "signUp" | "code";

export interface SignInForm {
  step: SignInStep;
  email: string;
  password: string;
  /** The display name given when creating an account; empty for a plain sign-in. */
  name: string;
  remember: boolean;
  code: string;
  /** Sign-up choices: the two kinds of e-mail, the accepted terms and the line of work ("" when not set). */
  onboardingEmail: boolean;
  marketingEmail: boolean;
  termsAccepted: boolean;
  sector: string;
  /** Whether the code being entered finishes an account created on this form (and so records its consents). */
  signingUp: boolean;
  /** The verification flow the code belongs to; none until the code was sent. */
  flowId: string | null;
  busy: boolean;
  error: string | null;
  notice: string | null;
}

export const INITIAL_SIGN_IN: SignInForm = {
  step: "signIn",
  email: "",
  password: "",
  name: "",
  remember: true,
  code: "",
  onboardingEmail: false,
  marketingEmail: false,
  termsAccepted: false,
  sector: "",
  signingUp: false,
  flowId: null,
  busy: false,
  error: null,
  notice: null,
};

export type SignInAction =
  | { type: "edit"; field: "email" | "password" | "name" | "code"; value: string }
  | { type: "remember"; on: boolean }
  | { type: "choose"; choice: "onboardingEmail" | "marketingEmail" | "termsAccepted"; on: boolean }
  | { type: "sector"; value: string }
  | { type: "show"; step: "signIn" | "signUp" }
  | { type: "busy" }
  | { type: "failed"; message: string }
  /** Code entry begins; the flow id follows once the code is on its way. */
  | { type: "enterCode"; notice: string; flowId: string | null }
  | { type: "codeSent"; flowId: string; notice: string | null }
  | { type: "done" };

export function signInReducer(state: SignInForm, action: SignInAction): SignInForm {
  switch (action.type) {
    case "edit":
      return { ...state, [action.field]: action.value };
    case "remember":
      return { ...state, remember: action.on };
    case "choose":
      return { ...state, [action.choice]: action.on };
    case "sector":
      return { ...state, sector: action.value };
    case "show":
      // Leaving code entry forgets the flow; the password stays for a retry.
      return { ...state, step: action.step, code: "", flowId: null, signingUp: false, busy: false, error: null, notice: null };
    case "busy":
      return { ...state, busy: true, error: null };
    case "failed":
      return { ...state, busy: false, error: action.message };
    case "enterCode":
      return {
        ...state,
        step: "code",
        code: "",
        flowId: action.flowId,
        signingUp: state.step === "signUp",
        busy: false,
        error: null,
        notice: action.notice,
      };
    case "codeSent":
      return { ...state, flowId: action.flowId, busy: false, error: null, notice: action.notice ?? state.notice };
    case "done":
      return { ...state, busy: false };
  }
}

/** The e-mail as sent to the service: trimmed; passwords are sent exactly as typed. */
export function emailOf(form: SignInForm): string {
  return form.email.trim();
}

export function canSubmit(form: SignInForm): boolean {
  if (form.busy) return false;
  if (form.step === "code") return form.flowId !== null && form.code.trim() !== "";
  if (form.step === "signUp" && !form.termsAccepted) return false;
  return emailOf(form) !== "" && form.password !== "";
}

/** The date of the terms a new account accepts; it changes whenever the published terms do. */
export const TERMS_VERSION = "2026-01-01";

/** The consents recorded for a new account: the user's e-mail choices, the accepted terms and the line of work. */
export function signUpConsents(form: SignInForm): Record<string, unknown> {
  return {
    onboarding: form.onboardingEmail,
    marketing: form.marketingEmail,
    terms: true,
    termsVersion: TERMS_VERSION,
    source: "desktop-signup",
    sector: form.sector,
  };
}
