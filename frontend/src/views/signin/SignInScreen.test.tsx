import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { PENDING_CONSENTS_KEY } from "../../domain/account";
import { TERMS_VERSION } from "../../domain/signIn";
import { SignInScreen } from "./SignInScreen";
import { flushTypedTextOnPress } from "../../hooks/fieldValues";

afterEach(() => {
  removeFakeShell();
  window.localStorage.clear();
});

const SESSION = { accountId: "acc1", email: "ada@example.com" };
const VERIFY =
  "verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up.";

/** A command handler that answers the given values in turn; a `{ fail }` entry rejects with its text. */
function answers(...values: unknown[]) {
  let i = 0;
  return () => {
    const v = values[Math.min(i++, values.length - 1)];
    if (v && typeof v === "object" && "fail" in v) throw (v as { fail: string }).fail;
    return v;
  };
}

function setup(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const shell = installFakeShell(handlers);
  const onSignedIn = vi.fn();
  const { reporter } = renderWithReporter(<SignInScreen onSignedIn={onSignedIn} />);
  const setUser = vi.spyOn(reporter, "setCurrentUser");
  const argsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { shell, onSignedIn, setUser, argsOf };
}

/**
 * Puts text into a field as keys that reached the page but not yet the component would leave it:
 * in the field itself, with no input event the component has handled. The click that follows is
 * a bare click event (no focus change), so nothing renders in between.
 */
function typedButNotRendered(field: HTMLElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
}

async function fillSignIn(email: string, password: string) {
  await userEvent.type(screen.getByLabelText("Email"), email);
  await userEvent.type(screen.getByLabelText("Password"), password);
}

describe("sign-in screen", () => {
  it.each([
    "Incorrect email or password.",
    "Too many attempts. Wait a minute, then try again.",
    "Tovelin's sign-in service hit a problem. It's not you - please try again in a moment.",
    "Tovelin's sign-in service isn't responding normally. Please try again in a moment.",
    "This version of Tovelin needs an update before you can sign in. Please install the latest version.",
    "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.",
  ])("shows %j as answered and stays on sign-in", async (message) => {
    const { onSignedIn, shell } = setup({ sync_sign_in: answers({ fail: message }) });
    await fillSignIn("ada@example.com", "pw");
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(message, { normalizeWhitespace: false });
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
    expect(shell.screenCalls().map((c) => c.cmd)).toEqual(["sync_sign_in"]);
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it.each([true, false])("signs in with remember %s, trimming only the e-mail", async (remember) => {
    const { onSignedIn, setUser, argsOf } = setup({ sync_sign_in: answers(SESSION) });
    await fillSignIn("  ada@example.com ", " pass word ");
    const box = screen.getByRole("checkbox", { name: "Remember me" });
    if ((box as HTMLInputElement).checked !== remember) await userEvent.click(box);
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(SESSION));
    expect(argsOf("sync_sign_in")).toEqual([{ email: "ada@example.com", password: " pass word ", remember }]);
    expect(setUser).toHaveBeenCalledWith("acc1");
  });

  it("moves an unverified sign-in to code entry and finishes it with the code", async () => {
    const { onSignedIn, argsOf } = setup({
      sync_sign_in: answers({ fail: VERIFY }),
      kratos_verification_start: answers("vf1"),
      sync_sign_up_finish: answers(SESSION),
    });
    await fillSignIn("ada@example.com", "pw");
    await userEvent.click(screen.getByRole("checkbox", { name: "Remember me" }));
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));

    expect(await screen.findByRole("heading", { name: "Check your email" })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent(
      "This email hasn't been verified yet. Enter the code we emailed you to finish setting up.",
    );
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(argsOf("kratos_verification_start")).toEqual([{ email: "ada@example.com" }]));

    await userEvent.type(screen.getByLabelText("Code"), " 123456 ");
    await userEvent.click(screen.getByRole("button", { name: "Verify and sign in" }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(SESSION));
    expect(argsOf("sync_sign_up_finish")).toEqual([
      { email: "ada@example.com", password: "pw", name: "", flowId: "vf1", code: "123456", remember: false },
    ]);
    // Verifying an account made elsewhere records no sign-up consents: this user never saw the choices.
    expect(argsOf("consents_set")).toEqual([]);
    expect(window.localStorage.getItem(PENDING_CONSENTS_KEY)).toBeNull();
  });

  it("creates an account, shows a refused code, resends and verifies with the new flow", async () => {
    const wrong = "That code didn't match. Check the email (it may take a minute to arrive) and try again.";
    const expired = 'That code has expired or was already used. Tap "Send a new code" to get a fresh one.';
    const { onSignedIn, argsOf } = setup({
      sync_sign_up_start: answers({ fail: "Too many attempts. Wait a minute, then try again." }, "vf2"),
      sync_sign_up_finish: answers({ fail: wrong }, { fail: expired }, SESSION),
      kratos_verification_start: answers({ fail: "Tovelin's sign-in service hit a problem. It's not you - please try again in a moment." }, "vf3"),
      consents_set: answers(null),
    });
    await userEvent.click(screen.getByRole("button", { name: "Create an account" }));
    await userEvent.type(screen.getByLabelText("Name"), "Ann");
    await fillSignIn("ann@example.com", "secret");
    await userEvent.click(screen.getByRole("checkbox", { name: "I accept the terms of service" }));
    const create = screen.getByRole("button", { name: "Create account" });
    await userEvent.click(create);
    expect(await screen.findByRole("alert")).toHaveTextContent("Too many attempts. Wait a minute, then try again.");
    expect(screen.getByRole("heading", { name: "Create an account" })).toBeInTheDocument();

    await userEvent.click(create);
    expect(await screen.findByRole("heading", { name: "Check your email" })).toBeInTheDocument();
    expect(argsOf("sync_sign_up_start")).toEqual([
      { email: "ann@example.com", password: "secret" },
      { email: "ann@example.com", password: "secret" },
    ]);

    const code = screen.getByLabelText("Code");
    const verify = screen.getByRole("button", { name: "Verify and sign in" });
    await userEvent.type(code, "111111");
    await userEvent.click(verify);
    expect(await screen.findByRole("alert")).toHaveTextContent(wrong);
    await userEvent.click(verify);
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(expired));
    expect(screen.getByRole("heading", { name: "Check your email" })).toBeInTheDocument();

    const resend = screen.getByRole("button", { name: "Send a new code" });
    await userEvent.click(resend);
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent("Tovelin's sign-in service hit a problem. It's not you - please try again in a moment."),
    );
    await userEvent.click(resend);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(screen.getByRole("status")).toHaveTextContent("We sent a new code to ann@example.com.");
    expect(code).toHaveFocus();

    await userEvent.clear(code);
    await userEvent.type(code, "222222");
    await userEvent.click(verify);
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(SESSION));
    expect(argsOf("kratos_verification_start")).toEqual([{ email: "ann@example.com" }, { email: "ann@example.com" }]);
    expect(argsOf("sync_sign_up_finish").map((a) => [a.flowId, a.code, a.name, a.remember])).toEqual([
      ["vf2", "111111", "Ann", true],
      ["vf2", "111111", "Ann", true],
      ["vf3", "222222", "Ann", true],
    ]);
    // Only the sign-up that succeeded records the consents, once.
    await waitFor(() => expect(argsOf("consents_set")).toHaveLength(1));
  });
});

describe("sign-up consents", () => {
  async function createAccount() {
    await userEvent.click(screen.getByRole("button", { name: "Create an account" }));
    await fillSignIn("ann@example.com", "secret");
  }

  it("asks for the terms before an account can be created, and offers the lines of work", async () => {
    const { argsOf } = setup({ sync_sign_up_start: answers("vf1") });
    await createAccount();
    const create = screen.getByRole("button", { name: "Create account" });
    expect(create).toBeDisabled();
    await userEvent.click(create);
    expect(argsOf("sync_sign_up_start")).toEqual([]);

    const sector = screen.getByLabelText("Line of work") as HTMLSelectElement;
    expect([...sector.options].map((o) => o.value)).toEqual([
      "", "Accounting & Finance", "Code Developer", "Education", "Journalism", "Law", "Marketing", "Other Media",
      "Public Relations", "Real Estate", "Consultant", "Virtual Assistant", "Web Design & Development", "Other",
    ]);
    expect(sector.value).toBe("");
    for (const name of ["Email me tips for getting started", "Email me news and offers"])
      expect(screen.getByRole("checkbox", { name })).not.toBeChecked();

    await userEvent.click(screen.getByRole("checkbox", { name: "I accept the terms of service" }));
    await userEvent.click(create);
    expect(await screen.findByRole("heading", { name: "Check your email" })).toBeInTheDocument();
    // Going back to sign in keeps the terms out of the sign-in form.
    await userEvent.click(screen.getByRole("button", { name: "Back to sign in" }));
    expect(screen.queryByRole("checkbox", { name: "I accept the terms of service" })).toBeNull();
  });

  it.each([
    { label: "the server takes the choices", answer: null, pending: false },
    { label: "a refused call keeps them for Home", answer: { fail: "HTTP status server error (500 Internal Server Error)" }, pending: true },
  ])("sends the user's choices after the account is verified: $label", async ({ answer, pending }) => {
    const { onSignedIn, argsOf } = setup({
      sync_sign_up_start: answers("vf1"),
      sync_sign_up_finish: answers(SESSION),
      consents_set: answers(answer),
    });
    await createAccount();
    await userEvent.selectOptions(screen.getByLabelText("Line of work"), "Real Estate");
    await userEvent.click(screen.getByRole("checkbox", { name: "Email me news and offers" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "I accept the terms of service" }));
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(argsOf("consents_set")).toEqual([]);

    await userEvent.type(await screen.findByLabelText("Code"), "123456");
    await userEvent.click(screen.getByRole("button", { name: "Verify and sign in" }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(SESSION));
    const payload = {
      onboarding: false,
      marketing: true,
      terms: true,
      termsVersion: TERMS_VERSION,
      source: "desktop-signup",
      sector: "Real Estate",
    };
    await waitFor(() => expect(argsOf("consents_set")).toEqual([{ payload }]));
    await waitFor(() => {
      const kept = window.localStorage.getItem(PENDING_CONSENTS_KEY);
      expect(kept === null ? null : JSON.parse(kept)).toEqual(pending ? payload : null);
    });
  });

  it("sends no consents when the account could not be verified", async () => {
    const { onSignedIn, argsOf } = setup({
      sync_sign_up_start: answers("vf1"),
      sync_sign_up_finish: answers({ fail: "That code didn't match." }),
    });
    await createAccount();
    await userEvent.click(screen.getByRole("checkbox", { name: "I accept the terms of service" }));
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
    await userEvent.type(await screen.findByLabelText("Code"), "1");
    await userEvent.click(screen.getByRole("button", { name: "Verify and sign in" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("That code didn't match.");
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(argsOf("consents_set")).toEqual([]);
    expect(window.localStorage.getItem(PENDING_CONSENTS_KEY)).toBeNull();
  });
  it("signs in with what the fields hold when the click comes before the last keys were rendered", async () => {
    const { argsOf } = setup({ sync_sign_in: answers(SESSION) });
    await fillSignIn("ada@example.co", "secre");
    typedButNotRendered(screen.getByLabelText("Email"), "ada@example.com");
    typedButNotRendered(screen.getByLabelText("Password"), "secret");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(argsOf("sync_sign_in")).toEqual([{ email: "ada@example.com", password: "secret", remember: true }]));
  });

  it("creates the account with the whole name and password even when the click beats the last keys", async () => {
    const { argsOf, onSignedIn } = setup({ sync_sign_up_start: answers("vf1"), sync_sign_up_finish: answers(SESSION), consents_set: answers(null) });
    await userEvent.click(screen.getByRole("button", { name: "Create an account" }));
    await userEvent.type(screen.getByLabelText("Name"), "Zoë Ørste");
    await fillSignIn("zoe@example.com", "pässwör");
    await userEvent.click(screen.getByRole("checkbox", { name: "I accept the terms of service" }));
    typedButNotRendered(screen.getByLabelText("Name"), "Zoë Ørsted");
    typedButNotRendered(screen.getByLabelText("Password"), "pässwörd");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(argsOf("sync_sign_up_start")).toEqual([{ email: "zoe@example.com", password: "pässwörd" }]));

    await userEvent.type(await screen.findByLabelText("Code"), "12345");
    typedButNotRendered(screen.getByLabelText("Code"), "123456");
    fireEvent.click(screen.getByRole("button", { name: "Verify and sign in" }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(SESSION));
    expect(argsOf("sync_sign_up_finish")).toEqual([
      { email: "zoe@example.com", password: "pässwörd", name: "Zoë Ørsted", flowId: "vf1", code: "123456", remember: true },
    ]);
  });

  it("keeps the keyboard in the field on a press of the button and waits for keys that arrive after the click", async () => {
    const release = flushTypedTextOnPress(document);
    try {
      const { argsOf } = setup({ sync_sign_in: answers(SESSION) });
      await fillSignIn("ada@example.com", "se");
      const password = screen.getByLabelText("Password");
      const button = screen.getByRole("button", { name: "Sign in" });
      // The press does not take the focus from the field, so keys still on their way land there.
      expect(fireEvent.mouseDown(button)).toBe(false);
      expect(document.activeElement).toBe(password);
      fireEvent.click(button);
      await new Promise((resolve) => setTimeout(resolve, 60));
      fireEvent.keyDown(password, { key: "c" });
      fireEvent.change(password, { target: { value: "secret" } });
      await waitFor(() => expect(argsOf("sync_sign_in")).toEqual([{ email: "ada@example.com", password: "secret", remember: true }]));
    } finally {
      release();
    }
  });

});
