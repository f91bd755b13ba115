import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { preselected, PwSavePanel, siteOf } from "./PwSavePanel";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  removeFakeShell();
});

const CAPTURE = { workspace_id: "w-1", origin: "https://login.example.com:8443", username: "Zoë 東京" };
const calls = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function mount(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = installFakeShell({
    capture_pending: () => CAPTURE,
    list_workspaces: () => [{ id: "w-1", name: "Acme & Co" }],
    pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
    save_captured_credential: () => null,
    dismiss_capture: () => null,
    ignore_origin: () => null,
    ...handlers,
  }, "pwsave_w_1_0");
  const close = vi.spyOn(window.__TOVELIN__!, "close");
  render(<PwSavePanel workspaceId="w-1" />);
  return { shell, close };
}

describe("the save panel's rules", () => {
  it.each([
    ["https://login.example.com", "login.example.com"],
    ["https://login.example.com:8443", "login.example.com:8443"],
    ["https://login.example.com:443", "login.example.com"],
    ["not a url", "not a url"],
  ])("shows %s as %s", (origin, site) => expect(siteOf(origin)).toBe(site));

  it.each([
    [{ iManage: true, mode: "all", sharing: true, consentAcked: true, vaultExists: true }, "team"],
    [{ iManage: true, mode: "all", sharing: true, consentAcked: false }, "workspace"],
    [{ iManage: true, mode: "approve", sharing: true, consentAcked: true }, "workspace"],
    [{ iManage: false, mode: "all", sharing: true, consentAcked: true }, "workspace"],
    [null, "workspace"],
  ])("preselects from %j: %s", (status, scope) => expect(preselected(status)).toBe(scope));
});

describe("the save panel", () => {
  it("shows the site and user, saves into the chosen scope and then closes", async () => {
    const { shell, close } = mount();
    expect(await screen.findByText("login.example.com:8443")).toBeTruthy();
    expect(screen.getByText("Zoë 東京")).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Only autofills here, in Acme & Co.")).toBeTruthy());
    expect(screen.queryByRole("switch")).toBeNull();
    fireEvent.click(screen.getByText("All Workspaces"));
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    expect(calls(shell, "save_captured_credential")).toEqual([{ scope: "personal" }]);
  });

  it("keeps the panel open with its buttons back when an answer fails", async () => {
    const { close } = mount({
      save_captured_credential: () => {
        throw "vault is locked";
      },
    });
    await screen.findByText("login.example.com:8443");
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(false));
    expect(close).not.toHaveBeenCalled();
  });

  it("fits its window to the card as the card grows", async () => {
    // jsdom lays nothing out: the card's height and its resize reports are given here.
    let height = 440;
    const observed: Array<() => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(report: () => void) {
          observed.push(report);
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { height: this.getAttribute("role") === "dialog" ? height : 0 } as DOMRect;
    });
    const { shell } = mount({ fit_pw_save_panel: () => null });
    await screen.findByText("login.example.com:8443");
    await waitFor(() => expect(calls(shell, "fit_pw_save_panel")).toEqual([{ height: 440 }]));
    height = 498.4; // the team switch appeared
    act(() => observed.forEach((report) => report()));
    expect(calls(shell, "fit_pw_save_panel")).toEqual([{ height: 440 }, { height: 499 }]);
    act(() => observed.forEach((report) => report()));
    expect(calls(shell, "fit_pw_save_panel")).toHaveLength(2);
    vi.unstubAllGlobals();
  });

  it("asks never for this site with the captured origin", async () => {
    const { shell, close } = mount();
    await screen.findByText("login.example.com:8443");
    fireEvent.click(screen.getByText("Never for this site"));
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    expect(calls(shell, "ignore_origin")).toEqual([{ workspaceId: "w-1", origin: "https://login.example.com:8443" }]);
  });

  it("closes itself when nothing waits, and Escape closes once", async () => {
    const nothing = mount({ capture_pending: () => null });
    await waitFor(() => expect(nothing.close).toHaveBeenCalledTimes(1));
    removeFakeShell();
    document.body.innerHTML = "";

    const { close } = mount();
    await screen.findByText("login.example.com:8443");
    act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
      fireEvent.keyDown(window, { key: "Escape" });
    });
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("preselects the team and asks for consent before sharing when it is not given yet", async () => {
    const { shell } = mount({
      pwshare_status: () => ({ iManage: true, mode: "all", sharing: true, consentAcked: false, vaultExists: true, pendingMigration: 0 }),
      pwshare_ack_consent: () => null,
    });
    const toggle = await screen.findByRole("switch", { name: "Share with the team" });
    expect(screen.getByText("Not shared with your team.")).toBeTruthy();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByText("I understand and accept the risks"));
    fireEvent.click(screen.getByText("Continue"));
    await waitFor(() => expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(true));
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(calls(shell, "save_captured_credential")).toEqual([{ scope: "team" }]));
    expect(calls(shell, "pwshare_ack_consent")).toHaveLength(1);
  });
});
