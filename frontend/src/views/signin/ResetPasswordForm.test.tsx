import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { SignInScreen } from "./SignInScreen";

afterEach(removeFakeShell);

const EXPIRED = 'That code has expired or was already used. Tap "Send a new code" to get a fresh one.';

describe("password reset from the sign-in screen", () => {
  it("sends a code, shows a refused code, resends and signs in with the new flow", async () => {
    let flow = 0;
    const shell = installFakeShell({
      kratos_recovery_start: () => ({ flowId: `f${++flow}`, cookie: `c${flow}`, csrf: `t${flow}` }),
      kratos_recovery_finish: (args) => {
        if (args.flowId === "f1") throw EXPIRED;
        return { accountId: "acc1", email: "ada@example.com" };
      },
    });
    const onSignedIn = vi.fn();
    renderWithReporter(<SignInScreen onSignedIn={onSignedIn} />);
    await userEvent.type(screen.getByLabelText("Email"), "  ada@example.com ");
    await userEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.getByRole("heading", { name: "Reset your password" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Send code" }));
    expect(await screen.findByRole("status")).toHaveTextContent("We emailed a code to ada@example.com.");
    expect(shell.screenCalls()[0]).toEqual({ cmd: "kratos_recovery_start", args: { email: "ada@example.com" } });

    const submit = screen.getByRole("button", { name: "Set new password and sign in" });
    await userEvent.type(screen.getByLabelText("Code"), " 111111 ");
    expect(submit).toBeDisabled();
    await userEvent.type(screen.getByLabelText("New password"), " new pw ");
    await userEvent.click(submit);
    expect(await screen.findByRole("alert")).toHaveTextContent(EXPIRED);
    expect(onSignedIn).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole("button", { name: "Send a new code" }));
    expect(await screen.findByText("We sent a new code to ada@example.com.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("checkbox"));
    await userEvent.click(submit);
    await vi.waitFor(() => expect(onSignedIn).toHaveBeenCalledWith({ accountId: "acc1", email: "ada@example.com" }));
    expect(shell.calls.filter((c) => c.cmd === "kratos_recovery_finish").at(-1)?.args).toEqual({
      flowId: "f2", cookie: "c2", csrf: "t2", email: "ada@example.com", code: "111111", newPassword: " new pw ", remember: false,
    });
  });

  it("shows a refused start and goes back to sign in", async () => {
    installFakeShell({ kratos_recovery_start: () => { throw "Password reset isn't available right now. Please try again in a moment."; } });
    renderWithReporter(<SignInScreen onSignedIn={() => undefined} />);
    await userEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    await userEvent.type(screen.getByLabelText("Email"), "ada@example.com{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Password reset isn't available right now.");
    await userEvent.click(screen.getByRole("button", { name: "Back to sign in" }));
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
  });
});
