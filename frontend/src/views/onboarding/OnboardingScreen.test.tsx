import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { OnboardingScreen } from "./OnboardingScreen";

afterEach(removeFakeShell);

const ELIGIBLE = { eligible: true, alreadyMigrated: false, workspaces: 3, workspacesActive: 2, workspacesArchived: 1 };

describe("onboarding screen", () => {
  it.each([
    ["a choice made before", "fresh", () => ELIGIBLE, false],
    ["a status command that fails", null, () => { throw "not implemented: migration_self_status"; }, true],
    ["an account that is not eligible", null, () => ({ eligible: false, v1: false }), true],
    ["an account already migrated", null, () => ({ ...ELIGIBLE, alreadyMigrated: true }), true],
    ["a status that is not an object", null, () => "eligible", true],
  ])("reports done at once for %s", async (_name, stored, status, asked) => {
    const shell = installFakeShell({ account_pref_get: () => stored, migration_self_status: status });
    const onDone = vi.fn();
    render(<OnboardingScreen onDone={onDone} />);
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(shell.commands().includes("migration_self_status")).toBe(asked);
    expect(shell.commands()).not.toContain("account_pref_set");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("offers the earlier data, shows a failed run, then brings it across and pulls", async () => {
    let runs = 0;
    const shell = installFakeShell({
      account_pref_get: () => null,
      account_pref_set: () => null,
      migration_self_status: () => ELIGIBLE,
      migration_self_run: () => {
        if (runs++ === 0) throw "error sending request";
        return { counts: { workspaces: 3, time_segments: 120 } };
      },
      sync_pull: () => 7,
    });
    const onDone = vi.fn();
    render(<OnboardingScreen onDone={onDone} />);
    expect(await screen.findByText("Your account has data in the earlier Tovelin cloud: 3 workspaces (2 active, 1 archived).")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Bring my data across" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("error sending request");
    expect(shell.commands()).not.toContain("account_pref_set");

    await userEvent.click(screen.getByRole("button", { name: "Bring my data across" }));
    expect(await screen.findByText("Brought across: 3 workspaces and 120 time records.")).toBeInTheDocument();
    expect(shell.calls.filter((c) => c.cmd === "account_pref_set").map((c) => c.args)).toEqual([{ key: "mig_choice", value: "migrated" }]);
    expect(shell.commands()).toContain("sync_pull");
    expect(onDone).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("stores a fresh start and finishes", async () => {
    const shell = installFakeShell({
      account_pref_get: () => "",
      account_pref_set: () => null,
      migration_self_status: () => ({ eligible: true }),
    });
    const onDone = vi.fn();
    render(<OnboardingScreen onDone={onDone} />);
    expect(await screen.findByText("Your account has data in the earlier Tovelin cloud.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Start fresh" }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(shell.calls.find((c) => c.cmd === "account_pref_set")?.args).toEqual({ key: "mig_choice", value: "fresh" });
    expect(shell.commands()).not.toContain("migration_self_run");
  });
});
