import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { UnlockView } from "./UnlockView";

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

const NEW_KEY = "WXYZ-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX";

/** A locked vault whose set-up did or did not stop before its recovery key was shown. */
function installLockedVault(unseen: boolean | undefined) {
  return installFakeShell({
    get_vault_settings: () => ({
      lockByDefault: false,
      autolockMins: 15,
      deviceUnlock: true,
      deviceKeyInKeyring: true,
      ...(unseen === undefined ? {} : { recoveryKeyUnseen: unseen }),
    }),
    vault_unlock: ({ masterPassword }) => {
      if (masterPassword !== "correct horse") throw "wrong password";
      return null;
    },
    regenerate_recovery_key: ({ masterPassword }) => {
      if (masterPassword !== "correct horse") throw "wrong password";
      return NEW_KEY;
    },
    vault_recovery_key_shown: () => null,
  });
}

async function unlockWith(user: ReturnType<typeof userEvent.setup>, password: string) {
  await user.type(screen.getByLabelText("Master password"), password);
  await user.click(screen.getByRole("button", { name: "Unlock vault" }));
}

describe("unlock after a set-up cut short", () => {
  it("says so, offers a new recovery key after the unlock, and opens the vault once it is saved", async () => {
    const user = userEvent.setup();
    const shell = installLockedVault(true);
    const onUnlocked = vi.fn();
    render(<UnlockView sealedItems={0} onUnlocked={onUnlocked} />);
    expect(await screen.findByRole("note")).toHaveTextContent("stopped before its recovery key was shown");

    await unlockWith(user, "correct horse");
    await screen.findByRole("heading", { name: "Make a new recovery key" });
    expect(onUnlocked).not.toHaveBeenCalled();
    expect(shell.commands()).not.toContain("vault_recovery_key_shown");
    await user.click(screen.getByRole("button", { name: "Make a new recovery key" }));
    await screen.findByRole("heading", { name: "Save your recovery key" });
    expect(shell.calls.filter((c) => c.cmd === "regenerate_recovery_key").map((c) => c.args)).toEqual([{ masterPassword: "correct horse" }]);
    expect(screen.getByRole("list", { name: "Recovery key groups" })).toHaveTextContent("WXYZ");
    // Once the new key is drawn the program hears it was shown, and only then.
    await waitFor(() => expect(shell.commands().filter((c) => c === "regenerate_recovery_key" || c === "vault_recovery_key_shown")).toEqual(["regenerate_recovery_key", "vault_recovery_key_shown"]));
    const open = screen.getByRole("button", { name: "Open my vault" });
    expect(open).toBeDisabled();
    await user.click(screen.getByRole("checkbox", { name: /I've saved my recovery key/ }));
    await user.click(open);
    expect(onUnlocked).toHaveBeenCalledTimes(1);
  });

  it("lets the person go on without a new key for now", async () => {
    const user = userEvent.setup();
    const shell = installLockedVault(true);
    const onUnlocked = vi.fn();
    render(<UnlockView sealedItems={0} onUnlocked={onUnlocked} />);
    await screen.findByRole("note");
    await unlockWith(user, "correct horse");
    await user.click(await screen.findByRole("button", { name: "Not now" }));
    expect(onUnlocked).toHaveBeenCalledTimes(1);
    expect(shell.commands()).not.toContain("regenerate_recovery_key");
  });

  it.each([false, undefined])("opens straight away when the key was shown (recoveryKeyUnseen: %s)", async (unseen) => {
    const user = userEvent.setup();
    installLockedVault(unseen);
    const onUnlocked = vi.fn();
    render(<UnlockView sealedItems={0} onUnlocked={onUnlocked} />);
    await waitFor(() => expect(screen.getByRole("checkbox", { name: "Stay unlocked on this device" })).toBeChecked());
    expect(screen.queryByRole("note")).toBeNull();
    await unlockWith(user, "correct horse");
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("heading", { name: "Make a new recovery key" })).toBeNull();
  });
});
