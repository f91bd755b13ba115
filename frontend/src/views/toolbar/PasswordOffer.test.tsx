import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { OFFER_LENGTH, PasswordOffer } from "./PasswordOffer";

afterEach(() => removeFakeShell());

const calls = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function mount() {
  const shell = installFakeShell({ generate_password: () => "Gen-€-pässword-1", pwgen_fill: () => null }, "toolbar_w_1");
  render(<PasswordOffer workspaceId="w-1" activeTabId="t1" />);
  return shell;
}

describe("the generated-password offer", () => {
  it("offers only for this window's active tab and fills only when accepted", async () => {
    const shell = mount();
    await waitFor(() => expect(shell.listenerCount("pwgen-offer")).toBe(1));
    act(() => shell.fire("pwgen-offer", { workspaceId: "w-2", tabId: "t1" }));
    act(() => shell.fire("pwgen-offer", { workspaceId: "w-1", tabId: "t9" }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(calls(shell, "generate_password")).toEqual([]);

    act(() => shell.fire("pwgen-offer", { workspaceId: "w-1", tabId: "t1" }));
    expect((await screen.findByTestId("pwgen-password")).textContent).toBe("Gen-€-pässword-1");
    expect(calls(shell, "generate_password")).toEqual([{ length: OFFER_LENGTH, lower: true, upper: true, digits: true, symbols: true }]);
    fireEvent.click(screen.getByText("No thanks"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls(shell, "pwgen_fill")).toEqual([]);

    act(() => shell.fire("pwgen-offer", { workspaceId: "w-1", tabId: "t1" }));
    fireEvent.click(await screen.findByText("Use it"));
    await waitFor(() => expect(calls(shell, "pwgen_fill")).toEqual([{ tabId: "t1", password: "Gen-€-pässword-1" }]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
