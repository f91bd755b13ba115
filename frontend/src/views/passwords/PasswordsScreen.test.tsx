import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { credentialsPageAnswer } from "../../test/credentialsPage";
import { PasswordsScreen } from "./PasswordsScreen";

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

const KEY = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB";

interface VaultDouble {
  status: "unset" | "locked" | "unlocked";
  lockByDefault: boolean;
  autolockMins: number;
  sealedItems: number;
  setAside: number;
  asideItems?: { what: string; id: string; why: string; workspaceId?: string; ownerKey?: string }[];
  keyring: boolean;
  master: string;
}

/** A stand-in vault that answers the screen's commands the way the back end's texts read. */
function installVault(start: Partial<VaultDouble> = {}, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const vault: VaultDouble = {
    status: "locked",
    lockByDefault: false,
    autolockMins: 15,
    sealedItems: 0,
    setAside: 0,
    keyring: true,
    master: "correct horse",
    ...start,
  };
  const shell = installFakeShell({
    vault_status: () => vault.status,
    vault_sync_info: () => ({
      sealedItems: vault.sealedItems,
      mergePending: false,
      hasBak: false,
      lastSyncMs: null,
      setAside: vault.setAside,
      asideItems: vault.asideItems,
    }),
    get_vault_settings: () => ({
      lockByDefault: vault.lockByDefault,
      autolockMins: vault.autolockMins,
      deviceUnlock: vault.keyring && !vault.lockByDefault,
      deviceKeyInKeyring: vault.keyring,
    }),
    set_lock_by_default: ({ enabled }) => {
      vault.lockByDefault = enabled as boolean;
      return null;
    },
    set_autolock: ({ mins }) => {
      vault.autolockMins = mins as number;
      return null;
    },
    vault_setup: ({ masterPassword }) => {
      if (vault.status !== "unset") throw "vault already set up";
      vault.master = masterPassword as string;
      vault.status = "unlocked";
      return KEY;
    },
    vault_unlock: ({ masterPassword }) => {
      if (masterPassword !== vault.master) throw "wrong password";
      vault.status = "unlocked";
      return null;
    },
    vault_unlock_with_recovery: ({ recoveryKey, newMasterPassword }) => {
      if (String(recoveryKey).replace(/[-\s]/g, "").toUpperCase() !== KEY.replace(/-/g, "")) throw "invalid recovery key";
      vault.master = newMasterPassword as string;
      vault.status = "unlocked";
      return null;
    },
    vault_lock: () => {
      vault.status = "locked";
      return null;
    },
    vault_change_master: ({ oldPassword, newPassword }) => {
      if (oldPassword !== vault.master) throw "wrong password";
      vault.master = newPassword as string;
      return null;
    },
    regenerate_recovery_key: ({ masterPassword }) => {
      if (masterPassword !== vault.master) throw "wrong password";
      return "WXYZ-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX";
    },
    vault_reset: () => {
      vault.status = "unset";
      return null;
    },
    vault_recovery_key_shown: () => null,
    ...extra,
  });
  return { vault, shell };
}

const typeInto = async (user: ReturnType<typeof userEvent.setup>, label: string, text: string) => {
  const field = screen.getByLabelText(label);
  await user.clear(field);
  if (text) await user.type(field, text);
};

describe("passwords screen, first set-up", () => {
  it("enables Create only for a scored, confirmed password and shows the back end's refusal", async () => {
    const user = userEvent.setup();
    const { shell } = installVault({ status: "unset" }, { vault_setup: () => Promise.reject("master password must be at least 10 characters") });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Set your master password" });
    // The footer names the cipher the vault really uses (entries are sealed with XChaCha20-Poly1305).
    expect(screen.getByText(/encrypted on this device/)).toHaveTextContent(/^XChaCha20-Poly1305 · /);
    const create = screen.getByRole("button", { name: "Create vault" });
    // The meter's label line and the match's slot are there before anything is typed, so the
    // confirm field does not move when they fill.
    expect(screen.getByTestId("score-label")).toHaveTextContent(/^$/);
    expect(screen.getByTestId("match-slot")).toHaveTextContent(/^$/);

    await typeInto(user, "Master password", "short");
    expect(screen.getByText("Too short - 10 characters minimum")).toBeInTheDocument();
    expect(create).toBeDisabled();

    await typeInto(user, "Master password", "Correct horse 9");
    expect(screen.getByText("15 characters")).toBeInTheDocument();
    // One label, the score's own: the meter does not print the other three beside it.
    expect(screen.getByTestId("password-meter")).toHaveTextContent("Fort Knox");
    for (const other of ["Strong", "Very Strong", "Immensely Strong"]) expect(screen.getByTestId("password-meter")).not.toHaveTextContent(other);
    const rules = within(screen.getByRole("list", { name: "Master password rules" })).getAllByRole("checkbox");
    expect(rules.map((r) => [r.textContent?.replace("✓ ", ""), r.getAttribute("aria-checked")])).toEqual([
      ["10+ characters", "true"],
      ["Upper & lower", "true"],
      ["A number", "true"],
      ["A symbol", "true"],
    ]);

    await typeInto(user, "Confirm master password", "Correct horse");
    expect(create).toBeDisabled();
    await typeInto(user, "Confirm master password", "Correct horse 9");
    expect(screen.getByText("Match")).toBeInTheDocument();
    expect(create).toBeEnabled();

    await user.click(create);
    expect(await screen.findByRole("alert")).toHaveTextContent("master password must be at least 10 characters");
    expect(shell.calls.find((c) => c.cmd === "vault_setup")?.args).toEqual({ masterPassword: "Correct horse 9" });
    // Still on set-up, fields kept.
    expect(screen.getByLabelText("Master password")).toHaveValue("Correct horse 9");
  });

  it("shows the recovery key once, copies and saves it through the save dialog, and opens the vault only after the promise", async () => {
    const user = userEvent.setup();
    // The first save is cancelled in the dialog, the second goes through.
    const saves = [false, true];
    const { shell } = installVault({ status: "unset", sealedItems: 0 }, { vault_save_recovery_key: () => saves.shift() });
    const clicks = vi.spyOn(HTMLAnchorElement.prototype, "click");
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Set your master password" });
    await typeInto(user, "Master password", "correct horse battery");
    await typeInto(user, "Confirm master password", "correct horse battery");
    await user.click(screen.getByRole("button", { name: "Create vault" }));

    await screen.findByRole("heading", { name: "Save your recovery key" });
    // The key counts as seen once the screen has drawn it, not when set-up answered.
    await waitFor(() => expect(shell.commands().filter((c) => c === "vault_setup" || c === "vault_recovery_key_shown")).toEqual(["vault_setup", "vault_recovery_key_shown"]));
    // 8 groups of 4 characters: 32 without the dashes.
    expect(screen.getByText("32 characters · case-insensitive")).toBeInTheDocument();
    expect(within(screen.getByRole("list", { name: "Recovery key groups" })).getAllByRole("listitem").map((g) => g.textContent)).toEqual(KEY.split("-"));
    // Two even rows of four, never three, three and two.
    expect(screen.getByRole("list", { name: "Recovery key groups" }).style.gridTemplateColumns).toBe("repeat(4, minmax(0, 1fr))");

    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(await screen.findByRole("button", { name: "Copied to clipboard" })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe(KEY);

    await user.click(screen.getByRole("button", { name: "Download .txt" }));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "vault_save_recovery_key")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Download .txt" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Download .txt" }));
    expect(await screen.findByRole("button", { name: "Downloaded" })).toBeInTheDocument();
    const file = `Tovelin vault recovery key\r\n\r\n${KEY}\r\n\r\nAnyone with this key can reset your Master Password. Keep it in a safe place.\r\n`;
    expect(shell.calls.filter((c) => c.cmd === "vault_save_recovery_key").map((c) => c.args)).toEqual([{ text: file }, { text: file }]);
    expect(clicks).not.toHaveBeenCalled();

    const open = screen.getByRole("button", { name: "Open my vault" });
    expect(open).toBeDisabled();
    // The key stays on screen while the vault reports it is unlocked.
    act(() => shell.fire("vault-changed", 1));
    expect(screen.getByRole("heading", { name: "Save your recovery key" })).toBeInTheDocument();
    await user.click(screen.getByRole("checkbox", { name: "I've saved my recovery key somewhere safe outside Tovelin" }));
    await user.click(open);
    expect(await screen.findByRole("heading", { name: "Password Vault" })).toBeInTheDocument();
    expect(screen.getByText("Unlocked · 0 items · end-to-end encrypted")).toBeInTheDocument();
    expect(screen.queryByText("ABCD")).toBeNull();
  });
});

describe("passwords screen, locked", () => {
  it.each([
    // stored lockByDefault, box ticked at unlock, the call expected afterwards
    { stored: true, tick: true, call: { enabled: false } },
    { stored: true, tick: false, call: null },
    { stored: false, tick: false, call: { enabled: true } },
    { stored: false, tick: true, call: null },
  ])("stored lock-by-default $stored, box ticked $tick: the setting follows the box", async ({ stored, tick, call }) => {
    const user = userEvent.setup();
    const { shell } = installVault({ status: "locked", lockByDefault: stored, sealedItems: 3 });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Welcome back" });
    const box = screen.getByRole("checkbox", { name: "Stay unlocked on this device" });
    await waitFor(() => expect(box).toHaveProperty("checked", !stored));
    expect(screen.getByText("3 items sealed")).toBeInTheDocument();
    if ((box as HTMLInputElement).checked !== tick) await user.click(box);

    const unlock = screen.getByRole("button", { name: "Unlock vault" });
    expect(unlock).toBeDisabled();
    await typeInto(user, "Master password", "not it");
    await user.click(unlock);
    expect(await screen.findByRole("alert")).toHaveTextContent("That master password didn't work.");

    await typeInto(user, "Master password", "correct horse{Enter}");
    await screen.findByRole("heading", { name: "Password Vault" });
    const sets = shell.calls.filter((c) => c.cmd === "set_lock_by_default").map((c) => c.args);
    expect(sets).toEqual(call ? [call] : []);
  });

  it("offers no stay-unlocked box without a keyring", async () => {
    installVault({ status: "locked", keyring: false });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Welcome back" });
    await waitFor(() => expect(screen.queryByRole("checkbox", { name: "Stay unlocked on this device" })).toBeNull());
  });

  it("tells how long the vault waits before it locks itself", async () => {
    installVault({ status: "locked", lockByDefault: true, autolockMins: 1 });
    render(<PasswordsScreen workspaceId="" />);
    expect(await screen.findByText("Auto-locked after 1 minute idle. Your master password decrypts the vault here on this device.")).toBeInTheDocument();
  });

  it("shows the unlock view when the status cannot be read, and other errors as they come", async () => {
    const user = userEvent.setup();
    installVault({}, { vault_status: () => Promise.reject("poisoned lock: another task failed inside"), vault_unlock: () => Promise.reject("vault is not set up") });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Welcome back" });
    await typeInto(user, "Master password", "anything at all");
    await user.click(screen.getByRole("button", { name: "Unlock vault" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^vault is not set up$/);
  });

  it("resets the master password with the recovery key", async () => {
    const user = userEvent.setup();
    const { shell, vault } = installVault({ status: "locked" });
    render(<PasswordsScreen workspaceId="w1" />);
    await user.click(await screen.findByRole("button", { name: "Forgotten it? Use recovery key" }));
    await screen.findByRole("heading", { name: "Reset your master password" });
    const reset = screen.getByRole("button", { name: "Reset & unlock" });

    await typeInto(user, "Recovery key", "abcd efgh jkmn pqrs tvwx yz23 4567 89ab");
    await typeInto(user, "New master password", "new master 123");
    await typeInto(user, "New master password again", "new master 12");
    expect(screen.getByText("These don't match yet.")).toBeInTheDocument();
    expect(reset).toBeDisabled();
    await typeInto(user, "New master password again", "new master 123");
    expect(screen.queryByText("These don't match yet.")).toBeNull();

    await typeInto(user, "Recovery key", "abcd-efgh-jkmn-pqrs-tvwx-yz23-4567-89aa");
    await user.click(reset);
    expect(await screen.findByRole("alert")).toHaveTextContent("That recovery key didn't work.");

    await typeInto(user, "Recovery key", "abcd efgh jkmn pqrs tvwx yz23 4567 89ab");
    await user.click(reset);
    await screen.findByRole("heading", { name: "Password Vault" });
    expect(shell.calls.filter((c) => c.cmd === "vault_unlock_with_recovery").at(-1)?.args).toEqual({
      recoveryKey: "abcd efgh jkmn pqrs tvwx yz23 4567 89ab",
      newMasterPassword: "new master 123",
    });
    expect(vault.master).toBe("new master 123");

    // Back to the master password from recovery mode.
    await user.click(screen.getByRole("button", { name: "Lock now" }));
    await user.click(await screen.findByRole("button", { name: "Forgotten it? Use recovery key" }));
    await user.click(screen.getByRole("button", { name: "Back to master password" }));
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
  });
});

describe("passwords screen, unlocked", () => {
  it("counts sealed items, locks, and reads again on vault-changed", async () => {
    const user = userEvent.setup();
    const { shell, vault } = installVault({ status: "unlocked", sealedItems: 1 });
    render(<PasswordsScreen workspaceId="w1" />);
    expect(await screen.findByText("Unlocked · 1 item · end-to-end encrypted")).toBeInTheDocument();

    expect(screen.queryByRole("status")).toBeNull();

    vault.sealedItems = 4;
    vault.setAside = 2;
    const before = shell.commands().filter((c) => c === "vault_status").length;
    act(() => shell.fire("vault-changed", 3));
    expect(await screen.findByText("Unlocked · 4 items · end-to-end encrypted")).toBeInTheDocument();
    // What the service sent and this device could not open is said in one line.
    expect(screen.getByRole("status")).toHaveTextContent(
      "2 changes from the sync service were set aside: nothing shows they come from your devices or your team (or they wait for an unlock), so your copies here are kept.",
    );
    expect(shell.commands().filter((c) => c === "vault_status").length).toBe(before + 1);
    // What waits and why, one line per kind and reason.
    const why = "its authenticator does not match: it was not written by this account's devices";
    vault.asideItems = [
      { what: "vault", id: "v-1", why },
      { what: "entry", id: "e-1", why },
      { what: "entry", id: "e-2", why },
    ];
    act(() => shell.fire("vault-changed", 1));
    const list = await screen.findByRole("list", { name: "What waits aside" });
    expect([...list.querySelectorAll("li")].map((item) => item.textContent)).toEqual([`1 vault: ${why}`, `2 saved logins: ${why}`]);

    await user.click(screen.getByRole("button", { name: "Lock now" }));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(shell.commands()).toContain("vault_lock");
  });

  it("trusts a team owner's new key only after a confirm that shows it", async () => {
    const user = userEvent.setup();
    const key = "b455 4daa 15b5 e97d 4950 f21f e81d 6d36";
    const why = `the team owner's key changed: workspace "Studio" is now signed by the key ${key}`;
    const trusted: Record<string, unknown>[] = [];
    let refuse = true;
    const { shell, vault } = installVault(
      {
        status: "unlocked",
        sealedItems: 1,
        setAside: 2,
        asideItems: [
          { what: "vault", id: "v-2", why, workspaceId: "ws-studio", ownerKey: key },
          { what: "entry", id: "e-9", why: "its vault's key is not on this device" },
        ],
      },
      {
        vault_trust_owner_key: (args) => {
          trusted.push(args);
          if (refuse) throw "nothing from that workspace's owner waits with that key: compare the fingerprint again";
          vault.setAside = 0;
          vault.asideItems = [];
          return 1;
        },
      },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    const notice = await screen.findByRole("status");
    expect(within(notice).getByLabelText("The new key's fingerprint")).toHaveTextContent(key);

    // Cancelling the confirm trusts nothing.
    await user.click(within(notice).getByRole("button", { name: "Trust the new key" }));
    const confirm = within(notice).getByRole("group", { name: "Trust the new key" });
    await user.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(shell.commands()).not.toContain("vault_trust_owner_key");

    // A refusal is said and the notice stays.
    await user.click(within(notice).getByRole("button", { name: "Trust the new key" }));
    await user.click(within(notice).getByRole("button", { name: `Trust ${key}` }));
    expect(await within(notice).findByText("nothing from that workspace's owner waits with that key: compare the fingerprint again")).toBeInTheDocument();
    expect(trusted).toEqual([{ workspaceId: "ws-studio", fingerprint: key }]);

    refuse = false;
    await user.click(within(notice).getByRole("button", { name: `Trust ${key}` }));
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect(trusted).toEqual([
      { workspaceId: "ws-studio", fingerprint: key },
      { workspaceId: "ws-studio", fingerprint: key },
    ]);
  });

  it("offers no trust for what waits for other reasons", async () => {
    installVault({ status: "unlocked", sealedItems: 1, setAside: 1, asideItems: [{ what: "entry", id: "e-1", why: "waits for this device to unlock" }] });
    render(<PasswordsScreen workspaceId="w1" />);
    const notice = await screen.findByRole("status");
    expect(within(notice).getByRole("list", { name: "What waits aside" })).toBeInTheDocument();
    expect(within(notice).queryByRole("button", { name: "Trust the new key" })).toBeNull();
  });

  it("puts the list away when the vault is locked elsewhere", async () => {
    const row = {
      id: "e1",
      origin: "https://bank.example",
      username: "ann",
      scope: "workspace",
      workspaceId: "w1",
      workspaceName: "Acme",
      workspaceColour: null,
      strength: 4,
      length: 16,
      reused: false,
      updatedAt: Date.now(),
      canReveal: true,
    };
    const { shell, vault } = installVault(
      { status: "unlocked", sealedItems: 1 },
      { list_all_credentials: (args) => credentialsPageAnswer([row], args, () => true), personal_fill_count: () => 0, pwshare_status: () => ({ iManage: false, pendingMigration: 0 }) },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    expect(await screen.findByTestId("login-row")).toHaveTextContent("bank.example");

    // Another window's "Lock now", the toolbar or the auto-lock: only the event arrives here.
    vault.status = "locked";
    act(() => shell.fire("vault-locked", null));
    expect(screen.queryAllByTestId("login-row")).toHaveLength(0);
    expect(screen.queryByText(/^Unlocked ·/)).toBeNull();
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
  });

  it("shows no credential rows of its own when the lists cannot be read", async () => {
    const { shell } = installVault({ status: "unlocked" });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Password Vault" });
    await waitFor(() => expect(shell.commands()).toContain("list_all_credentials"));
    expect(await screen.findByText("Nothing here yet - Add or Import to get started.")).toBeInTheDocument();
    expect(screen.queryAllByTestId("login-row")).toHaveLength(0);
  });

  it("fills the Add dialog with a generated password and shows a refused save", async () => {
    const user = userEvent.setup();
    const { shell } = installVault(
      { status: "unlocked" },
      {
        generate_password: () => "Xy7!Xy7!Xy7!Xy7!Xy7!",
        save_credential: () => Promise.reject("not implemented: save_credential"),
      },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    await user.click(await screen.findByRole("button", { name: "Add" }));
    const dialog = screen.getByRole("dialog", { name: "Add password" });

    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Site and password are required.");
    expect(shell.commands()).not.toContain("save_credential");

    await user.click(within(dialog).getByRole("button", { name: "Generate strong password" }));
    const field = within(dialog).getByLabelText("Password");
    await waitFor(() => expect(field).toHaveValue("Xy7!Xy7!Xy7!Xy7!Xy7!"));
    expect(field).toHaveAttribute("type", "text");
    expect(shell.calls.find((c) => c.cmd === "generate_password")?.args).toEqual({ length: 20, lower: true, upper: true, digits: true, symbols: true });

    await user.type(within(dialog).getByLabelText("Site"), "Login.Example.com/path");
    await user.click(within(dialog).getByRole("radio", { name: /All workspaces/ }));
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByText("not implemented: save_credential")).toBeInTheDocument();
    expect(shell.calls.find((c) => c.cmd === "save_credential")?.args).toEqual({
      scope: "personal",
      workspaceId: "w1",
      origin: "https://login.example.com",
      username: "",
      password: "Xy7!Xy7!Xy7!Xy7!Xy7!",
      notes: "",
    });
  });
});

describe("passwords screen, its own changes", () => {
  // No sync event follows a change made on this device, so the header's count is read again by
  // the screen that made it: a first import must not leave "0 items" over a full list.
  it("counts the items again after a save of its own", async () => {
    const user = userEvent.setup();
    const { vault } = installVault(
      { status: "unlocked", sealedItems: 1 },
      {
        list_all_credentials: (args) => credentialsPageAnswer([], args, () => true),
        personal_fill_count: () => 0,
        pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
        save_credential: () => {
          vault.sealedItems += 1;
          return null;
        },
      },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    expect(await screen.findByText("Unlocked · 1 item · end-to-end encrypted")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Add" }));
    const dialog = screen.getByRole("dialog", { name: "Add password" });
    await user.type(within(dialog).getByLabelText("Site"), "login.example.com");
    await user.type(within(dialog).getByLabelText("Password"), "Xy7!Xy7!Xy7!Xy7!Xy7!");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Unlocked · 2 items · end-to-end encrypted")).toBeInTheDocument();
  });
});

describe("passwords screen, changes from another window", () => {
  // An unlock in another window and a login saved from a tab's save panel raise no event: the
  // screen reads the vault again when its window or tab comes to the front.
  it("reads the status and the rows again when it comes to the front", async () => {
    const row = {
      id: "e1",
      origin: "http://127.0.0.1:8765",
      username: "local-new",
      scope: "workspace",
      workspaceId: "w1",
      workspaceName: "Acme",
      workspaceColour: null,
      strength: 4,
      length: 16,
      reused: false,
      updatedAt: Date.now(),
      canReveal: true,
    };
    let rows: (typeof row)[] = [];
    const { vault } = installVault(
      { status: "locked", sealedItems: 0 },
      {
        list_all_credentials: (args) => credentialsPageAnswer(rows, args, () => true),
        personal_fill_count: () => 0,
        pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
      },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Welcome back" });

    vault.status = "unlocked";
    act(() => window.dispatchEvent(new Event("focus")));
    expect(await screen.findByRole("heading", { name: "Password Vault" })).toBeInTheDocument();
    expect(screen.queryAllByTestId("login-row")).toHaveLength(0);

    rows = [row];
    vault.sealedItems = 1;
    act(() => window.dispatchEvent(new Event("focus")));
    expect(await screen.findByTestId("login-row")).toHaveTextContent("127.0.0.1:8765");
    expect(screen.getByText("Unlocked · 1 item · end-to-end encrypted")).toBeInTheDocument();
  });
});

describe("password settings dialog", () => {
  const openSettings = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.click(await screen.findByRole("button", { name: "Settings" }));
    return screen.getByRole("dialog", { name: "Password settings" });
  };

  it("turns stay-unlocked off, then picks the auto-lock minutes", async () => {
    const user = userEvent.setup();
    const { shell, vault } = installVault({ status: "unlocked", lockByDefault: false });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    expect(within(dialog).getByText("Vault sync - waiting for the first sync.")).toBeInTheDocument();
    const box = within(dialog).getByRole("checkbox", { name: /Stay unlocked on this device/ });
    await waitFor(() => expect(box).toBeChecked());
    expect(within(dialog).queryByRole("combobox")).toBeNull();

    await user.click(box);
    await waitFor(() => expect(box).not.toBeChecked());
    expect(vault.lockByDefault).toBe(true);
    const minutes = within(dialog).getByRole("combobox");
    expect(within(minutes).getAllByRole("option").map((o) => o.textContent)).toEqual(["1 min", "5 min", "15 min", "30 min", "1 hr", "4 hr"]);
    await user.selectOptions(minutes, "1 hr");
    expect(shell.calls.filter((c) => c.cmd === "set_autolock").map((c) => c.args)).toEqual([{ mins: 60 }]);
    expect(vault.autolockMins).toBe(60);
  });

  it("without a keyring says why the vault asks for the master password at every start", async () => {
    const user = userEvent.setup();
    const { shell } = installVault({ status: "unlocked", lockByDefault: false, keyring: false });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    expect(await within(dialog).findByRole("note")).toHaveTextContent(
      "This computer has no keyring (secret service) to hold Tovelin's device key, so the key would sit in a file in the data folder",
    );
    const box = within(dialog).getByRole("checkbox", { name: /Stay unlocked on this device/ });
    expect(box).not.toBeChecked();
    expect(box).toBeDisabled();
    expect(shell.commands()).not.toContain("set_lock_by_default");
  });

  it("leaves the box ticked and disabled when the settings cannot be read", async () => {
    const user = userEvent.setup();
    installVault({ status: "unlocked" }, { get_vault_settings: () => Promise.reject("poisoned lock: another task failed inside") });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    const box = within(dialog).getByRole("checkbox", { name: /Stay unlocked on this device/ });
    expect(box).toBeChecked();
    expect(box).toBeDisabled();
  });

  it("changes the master password and maps a wrong current one", async () => {
    const user = userEvent.setup();
    const { vault } = installVault({ status: "unlocked", master: "old master pw" });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    const section = within(within(dialog).getByRole("region", { name: "Change master password" }));
    const change = section.getByRole("button", { name: "Change password" });

    await typeInto(user, "Current master password", "not the one");
    await typeInto(user, "New master password", "brand new pw 1");
    expect(change).toBeDisabled();
    await typeInto(user, "New master password again", "brand new pw 1");
    await user.click(change);
    expect(await section.findByRole("alert")).toHaveTextContent("That isn't your current master password. Nothing was changed.");
    expect(vault.master).toBe("old master pw");

    await typeInto(user, "Current master password", "old master pw");
    await user.click(change);
    expect(await section.findByRole("status")).toHaveTextContent("Master password changed.");
    expect(vault.master).toBe("brand new pw 1");
    await user.click(section.getByRole("button", { name: "Done" }));
    expect(section.getByLabelText("Current master password")).toHaveValue("");
  });

  it("shows this account's key fingerprint for a team owner to compare", async () => {
    const user = userEvent.setup();
    installVault({ status: "unlocked" }, { vault_key_fingerprint: () => "9f86 d081 884c 7d65 9a2f eaa0 c55a d015" });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    expect(await within(dialog).findByLabelText("Your key fingerprint")).toHaveTextContent("9f86 d081 884c 7d65 9a2f eaa0 c55a d015");
  });

  it("makes a new recovery key only with the master password", async () => {
    const user = userEvent.setup();
    installVault({ status: "unlocked", master: "my master pw" });
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    const section = within(within(dialog).getByRole("region", { name: "Recovery key" }));
    const field = section.getByLabelText("Master password");
    await user.type(field, "guess");
    await user.click(section.getByRole("button", { name: "Generate new recovery key" }));
    expect(await section.findByRole("alert")).toHaveTextContent("That isn't your master password. Your recovery key is unchanged.");

    await user.clear(field);
    await user.type(field, "my master pw");
    await user.click(section.getByRole("button", { name: "Generate new recovery key" }));
    expect(await section.findByRole("status")).toHaveTextContent("New recovery key made.");
    expect(section.getAllByRole("listitem").map((g) => g.textContent).join("-")).toBe("WXYZ-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX");
    expect(section.queryByRole("button", { name: "Download .txt" })).toBeNull();
    await user.click(section.getByRole("button", { name: "I've saved it" }));
    expect(section.queryByRole("status")).toBeNull();
  });

  it("resets only on RESET in capitals, then shows set-up", async () => {
    const user = userEvent.setup();
    let fail = true;
    const { vault } = installVault(
      { status: "unlocked" },
      {
        vault_reset: () => {
          if (fail) return Promise.reject("database is locked");
          vault.status = "unset";
          return null;
        },
      },
    );
    render(<PasswordsScreen workspaceId="" />);
    const dialog = await openSettings(user);
    const section = within(within(dialog).getByRole("region", { name: "Reset vault" }));
    const button = section.getByRole("button", { name: "Reset vault everywhere" });
    await user.type(section.getByPlaceholderText("Type RESET"), "reset");
    expect(button).toBeDisabled();
    await typeInto(user, "Type RESET", "RESET");
    expect(button).toBeEnabled();

    await user.click(button);
    expect(await section.findByRole("alert")).toHaveTextContent("The vault wasn't reset: database is locked. Your passwords are as they were.");
    expect(screen.getByRole("dialog", { name: "Password settings" })).toBeInTheDocument();

    fail = false;
    await user.click(button);
    await screen.findByRole("heading", { name: "Set your master password" });
    expect(screen.queryByRole("dialog", { name: "Password settings" })).toBeNull();
  });

  it("closes with Close and with a click outside", async () => {
    const user = userEvent.setup();
    installVault({ status: "unlocked" });
    render(<PasswordsScreen workspaceId="" />);
    await openSettings(user);
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "Password settings" })).toBeNull();
    await openSettings(user);
    await user.click(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog", { name: "Password settings" })).toBeNull();
  });
});
