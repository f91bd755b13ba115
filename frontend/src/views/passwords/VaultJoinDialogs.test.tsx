import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PasswordsScreen } from "./PasswordsScreen";

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

const ACCOUNT = "account master pw";
const DEVICE = "this device's pw";
const OLD = "older vault pw";

/** A device whose vault differs from the account's, answering as the back end does. */
function installSplitVault(start: { mergePending: boolean; hasBak: boolean; status: "locked" | "unlocked" }) {
  const vault = { ...start, moved: 0 };
  const shell = installFakeShell({
    vault_status: () => vault.status,
    vault_sync_info: () => ({ sealedItems: 3, mergePending: vault.mergePending, hasBak: vault.hasBak, lastSyncMs: null, setAside: 0 }),
    vault_adopt_cloud: ({ accountPassword, localPassword }) => {
      if (!vault.mergePending) throw "nothing to adopt";
      if (accountPassword !== ACCOUNT) throw "wrong account master password";
      if (localPassword !== null && localPassword !== DEVICE) throw "wrong password for this device's vault";
      vault.mergePending = false;
      vault.hasBak = localPassword === null;
      vault.status = "unlocked";
      return localPassword === null ? 0 : 2;
    },
    vault_merge_bak: ({ oldPassword }) => {
      if (oldPassword !== OLD) throw "wrong password for the saved vault";
      vault.hasBak = false;
      return 1;
    },
  });
  return { vault, shell };
}

/** The Connect button of the dialog, not the banner's. */
const connectButton = () => within(screen.getByRole("dialog", { name: "Connect to your account vault" })).getByRole("button", { name: "Connect" });

const argsOf = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("passwords screen, a vault set up on another device", () => {
  it("connects with both passwords, shows a refusal and leaves the banner until it worked", async () => {
    const user = userEvent.setup();
    const { shell } = installSplitVault({ mergePending: true, hasBak: false, status: "locked" });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("region", { name: "Your account already has a vault" });
    await user.click(screen.getByRole("button", { name: "Connect" }));

    await user.type(screen.getByLabelText("Account master password"), ACCOUNT);
    expect(connectButton()).toBeDisabled();
    await user.type(screen.getByLabelText("This device's master password"), "not it");
    await user.click(connectButton());
    expect(await screen.findByText("wrong password for this device's vault")).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Your account already has a vault" })).toBeInTheDocument();

    await user.clear(screen.getByLabelText("This device's master password"));
    await user.type(screen.getByLabelText("This device's master password"), DEVICE);
    await user.click(connectButton());
    await waitFor(() => expect(screen.queryByRole("region", { name: "Your account already has a vault" })).not.toBeInTheDocument());
    expect(argsOf(shell, "vault_adopt_cloud")).toEqual([
      { accountPassword: ACCOUNT, localPassword: "not it" },
      { accountPassword: ACCOUNT, localPassword: DEVICE },
    ]);
    expect(await screen.findByRole("button", { name: "Lock now" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "An older vault from this device is saved" })).not.toBeInTheDocument();
  });

  it("connects without merging, then merges the set-aside vault later", async () => {
    const user = userEvent.setup();
    const { shell } = installSplitVault({ mergePending: true, hasBak: false, status: "locked" });
    render(<PasswordsScreen workspaceId="w1" />);
    await user.click(await screen.findByRole("button", { name: "Connect" }));
    await user.click(screen.getByLabelText("Also merge the passwords already saved on this device"));
    expect(screen.queryByLabelText("This device's master password")).not.toBeInTheDocument();
    await user.type(screen.getByLabelText("Account master password"), ACCOUNT);
    await user.click(connectButton());
    expect(argsOf(shell, "vault_adopt_cloud")).toEqual([{ accountPassword: ACCOUNT, localPassword: null }]);

    await screen.findByRole("region", { name: "An older vault from this device is saved" });
    await user.click(screen.getByRole("button", { name: "Unlock & merge" }));
    await user.type(screen.getByLabelText("Old master password"), "wrong");
    await user.click(screen.getByRole("button", { name: "Merge" }));
    expect(await screen.findByText("wrong password for the saved vault")).toBeInTheDocument();
    await user.clear(screen.getByLabelText("Old master password"));
    await user.type(screen.getByLabelText("Old master password"), OLD);
    await user.click(screen.getByRole("button", { name: "Merge" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "An older vault from this device is saved" })).not.toBeInTheDocument());
    expect(argsOf(shell, "vault_merge_bak")).toEqual([{ oldPassword: "wrong" }, { oldPassword: OLD }]);
  });

  it("offers the merge of a kept vault only once the vault is unlocked", async () => {
    installSplitVault({ mergePending: false, hasBak: true, status: "locked" });
    render(<PasswordsScreen workspaceId="w1" />);
    expect(await screen.findByText("Unlock your vault, then you can merge it in.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Unlock & merge" })).not.toBeInTheDocument();
  });
});
