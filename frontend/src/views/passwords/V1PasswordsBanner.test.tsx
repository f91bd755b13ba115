import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { credentialsPageAnswer } from "../../test/credentialsPage";
import { PasswordsOverlay } from "./PasswordsOverlay";
import { V1PasswordsBanner } from "./V1PasswordsBanner";

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

function installPref(value: string | null) {
  const prefs = new Map<string, string | null>([["v1_pw_pending", value]]);
  const shell = installFakeShell({
    account_pref_get: ({ key }) => prefs.get(String(key)) ?? null,
    account_pref_set: ({ key, value: v }) => {
      prefs.set(String(key), v as string | null);
      return null;
    },
  });
  return { shell, prefs };
}

describe("Tovelin 1 passwords reminder", () => {
  it.each([
    ["1", true, false, "1"],
    ["open", true, true, "1"],
    ["0", false, false, "0"],
    [null, false, false, null],
  ])("with the preference %j: shown %s, opened at once %s", async (value, shown, openedAtOnce, after) => {
    const { shell, prefs } = installPref(value);
    const onOpen = vi.fn();
    render(<V1PasswordsBanner onOpen={onOpen} />);
    await waitFor(() => expect(shell.commands()).toContain("account_pref_get"));
    if (shown) expect(await screen.findByText("Your Tovelin 1 passwords are ready to bring across")).toBeInTheDocument();
    else expect(screen.queryByRole("region")).toBeNull();
    await waitFor(() => expect(prefs.get("v1_pw_pending")).toBe(after));
    expect(onOpen).toHaveBeenCalledTimes(openedAtOnce ? 1 : 0);
  });

  it("opens the import on its button and stops reminding when dismissed", async () => {
    const user = userEvent.setup();
    const { prefs } = installPref("1");
    const onOpen = vi.fn();
    render(<V1PasswordsBanner onOpen={onOpen} />);
    await user.click(await screen.findByRole("button", { name: "Bring them across" }));
    expect(onOpen).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("region")).toBeNull();
    await waitFor(() => expect(prefs.get("v1_pw_pending")).toBe("0"));
  });

  it("the overlay opened from it goes straight into the Tovelin 1 import once unlocked", async () => {
    installFakeShell({
      vault_status: () => "unlocked",
      vault_sync_info: () => ({ sealedItems: 0, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
      list_credentials: () => [],
      list_all_credentials: (args) => credentialsPageAnswer([], args, () => true),
      list_workspaces: () => [],
    });
    render(<PasswordsOverlay importV1 onClose={() => undefined} />);
    expect(await screen.findByRole("heading", { name: "Import from Tovelin Version 1" })).toBeInTheDocument();
  });
});
