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
  flowId: null,
  busy: false,
  error: null,
  notice: null,
};

export type SignInAction =
  | { type: "edit"; field: "email" | "password" | "name" | "code"; value: string }
  | { type: "remember"; on: boolean }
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
    case "show":
      // Leaving code entry forgets the flow; the password stays for a retry.
      return { ...state, step: action.step, code: "", flowId: null, busy: false, error: null, notice: null };
    case "busy":
      return { ...state, busy: true, error: null };
    case "failed":
      return { ...state, busy: false, error: action.message };
    case "enterCode":
      return { ...state, step: "code", code: "", flowId: action.flowId, busy: false, error: null, notice: action.notice };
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
  return emailOf(form) !== "" && form.password !== "";
}
