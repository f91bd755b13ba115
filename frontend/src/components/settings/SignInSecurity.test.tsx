import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { SignInSecurityCard } from "./SignInSecurity";

afterEach(removeFakeShell);

function setup(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const shell = installFakeShell({ account_email: () => "ada@example.com", ...handlers });
  const onEmailChanged = vi.fn();
  const reloadPage = vi.fn();
  renderWithReporter(<SignInSecurityCard onEmailChanged={onEmailChanged} reloadPage={reloadPage} />);
  const argsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { shell, onEmailChanged, reloadPage, argsOf };
}

describe("sign-in & security", () => {
  it("shows … and keeps Change disabled while the address is unknown", async () => {
    setup({ account_email: () => { throw "Not signed in."; } });
    await waitFor(() => expect(screen.getByTestId("Email address value")).toHaveTextContent("…"));
    expect(screen.getByRole("button", { name: "Change email address" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Delete my account" })).toBeDisabled();
  });

  it("changes the password after the front end's checks and shows the service's refusal", async () => {
    let refuse = true;
    const { argsOf } = setup({
      account_change_password: () => {
        if (refuse) {
          refuse = false;
          throw "Error: Incorrect email or password.";
        }
        return null;
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Change password" }));
    const dialog = screen.getByRole("dialog", { name: "Change password" });
    const submit = within(dialog).getByRole("button", { name: "Change password" });
    expect(submit).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText("Current password"), "old pw");
    await userEvent.type(within(dialog).getByLabelText("New password"), "short");
    await userEvent.type(within(dialog).getByLabelText("Repeat new password"), "shorter");
    await userEvent.click(submit);
    expect(within(dialog).getByRole("alert")).toHaveTextContent("The new passwords don't match.");
    await userEvent.clear(within(dialog).getByLabelText("Repeat new password"));
    await userEvent.type(within(dialog).getByLabelText("Repeat new password"), "short{Enter}");
    expect(within(dialog).getByRole("alert")).toHaveTextContent("The new password needs at least 8 characters.");
    expect(argsOf("account_change_password")).toEqual([]);

    await userEvent.clear(within(dialog).getByLabelText("New password"));
    await userEvent.type(within(dialog).getByLabelText("New password"), " long enough ");
    await userEvent.clear(within(dialog).getByLabelText("Repeat new password"));
    await userEvent.type(within(dialog).getByLabelText("Repeat new password"), " long enough ");
    await userEvent.click(submit);
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(/^Incorrect email or password\.$/);
    await userEvent.click(within(dialog).getAllByRole("button", { name: "Show password" })[0]!);
    expect(within(dialog).getByLabelText("Current password")).toHaveAttribute("type", "text");
    await userEvent.click(submit);
    expect(await within(dialog).findByText("Password changed. Use your new password next time you sign in.")).toBeInTheDocument();
    expect(argsOf("account_change_password")[1]).toEqual({ email: "ada@example.com", currentPassword: "old pw", newPassword: " long enough " });
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("changes the e-mail in three steps, resends, and reads the address again on close", async () => {
    let address = "ada@example.com";
    const { argsOf, onEmailChanged } = setup({
      account_email: () => address,
      account_change_email: () => null,
      account_verify_email_code: (args) => {
        if (args.code !== "123456") throw "That code isn't right. Check the email and try again.";
        address = "new@example.com";
        return { verified: false, note: "Your email was changed, but we couldn't mark it verified - you may be asked for a code at your next sign-in." };
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Change email address" }));
    const dialog = screen.getByRole("dialog", { name: "Change email address" });
    expect(dialog).toHaveTextContent("You currently sign in as ada@example.com.");
    const send = within(dialog).getByRole("button", { name: "Send verification code" });
    await userEvent.type(within(dialog).getByLabelText("Current password"), "pw");
    await userEvent.type(within(dialog).getByLabelText("New email address"), "  new@example.c");
    expect(send).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText("New email address"), "om  {Enter}");
    expect(await within(dialog).findByText(/We've emailed a code to new@example.com\./)).toBeInTheDocument();
    expect(argsOf("account_change_email")).toEqual([{ email: "ada@example.com", currentPassword: "pw", newEmail: "new@example.com" }]);

    await userEvent.click(within(dialog).getByRole("button", { name: "Resend code" }));
    expect(await within(dialog).findByRole("button", { name: "Code sent again" })).toBeInTheDocument();
    expect(argsOf("account_change_email")).toHaveLength(2);

    await userEvent.type(within(dialog).getByLabelText("Verification code"), "000{Enter}");
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("That code isn't right.");
    await userEvent.clear(within(dialog).getByLabelText("Verification code"));
    await userEvent.type(within(dialog).getByLabelText("Verification code"), " 123456 ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Confirm change" }));
    expect(await within(dialog).findByText(/Email updated - you now sign in as new@example.com\./)).toBeInTheDocument();
    expect(dialog).toHaveTextContent("One thing: Your email was changed, but we couldn't mark it verified");
    expect(argsOf("account_verify_email_code").at(-1)).toEqual({ email: "ada@example.com", currentPassword: "pw", code: "123456" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(onEmailChanged).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.getByTestId("Email address value")).toHaveTextContent("new@example.com"));
  });

  it("goes back to the first step from the code step, clearing the code and the notice", async () => {
    setup({ account_change_email: () => null, account_verify_email_code: () => { throw "Enter the code first."; } });
    await userEvent.click(await screen.findByRole("button", { name: "Change email address" }));
    const dialog = screen.getByRole("dialog", { name: "Change email address" });
    await userEvent.type(within(dialog).getByLabelText("Current password"), "pw");
    await userEvent.type(within(dialog).getByLabelText("New email address"), "new@example.com{Enter}");
    await userEvent.type(await within(dialog).findByLabelText("Verification code"), "1{Enter}");
    await within(dialog).findByRole("alert");
    await userEvent.click(within(dialog).getByRole("button", { name: "Wrong address? Change it" }));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).getByLabelText("New email address")).toHaveValue("new@example.com");
    await userEvent.click(within(dialog).getByRole("button", { name: "Send verification code" }));
    expect(await within(dialog).findByLabelText("Verification code")).toHaveValue("");
  });

  it("deletes only with exactly DELETE and a password, then signs out and reloads even when sign-out fails", async () => {
    let fail = true;
    const { argsOf, reloadPage, shell } = setup({
      account_delete: () => {
        if (fail) {
          fail = false;
          throw "Couldn't delete the account (HTTP 500). Please try again or contact support.";
        }
        return null;
      },
      sync_sign_out: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Delete my account" }));
    const dialog = screen.getByRole("dialog", { name: "Delete account - forever" });
    expect(dialog).toHaveTextContent("Everything in ada@example.com's account will be permanently deleted");
    const button = within(dialog).getByRole("button", { name: "Delete my account forever" });
    await userEvent.type(within(dialog).getByLabelText("Your password"), "pw");
    for (const typed of ["delete", "DELETE "]) {
      await userEvent.clear(within(dialog).getByLabelText("Type DELETE to confirm"));
      await userEvent.type(within(dialog).getByLabelText("Type DELETE to confirm"), typed);
      expect(button).toBeDisabled();
    }
    await userEvent.clear(within(dialog).getByLabelText("Type DELETE to confirm"));
    await userEvent.type(within(dialog).getByLabelText("Type DELETE to confirm"), "DELETE");
    await userEvent.click(button);
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("(HTTP 500)");
    expect(shell.commands()).not.toContain("sync_sign_out");
    expect(reloadPage).not.toHaveBeenCalled();
    await userEvent.click(button);
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
    expect(argsOf("account_delete")[1]).toEqual({ email: "ada@example.com", password: "pw" });
    expect(shell.commands()).toContain("sync_sign_out");
  });
});
