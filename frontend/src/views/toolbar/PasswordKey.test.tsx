import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { PasswordKey } from "./PasswordKey";

afterEach(() => removeFakeShell());

const calls = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function mount(url: string | null, has: boolean) {
  const shell = installFakeShell({
    origin_has_credential: () => has,
    open_pw_save_panel: () => null,
    autofill_fill_active: () => true,
  }, "toolbar_w_1");
  render(<PasswordKey workspaceId="w-1" windowId={null} activeUrl={url} />);
  return shell;
}

describe("the password key", () => {
  it("fills a page that has a saved credential and asks nothing for internal pages", async () => {
    const shell = mount("https://www.example.com/login?x=1", true);
    const key = await screen.findByRole("button", { name: "Fill the saved password" });
    expect(calls(shell, "origin_has_credential")).toEqual([{ workspaceId: "w-1", origin: "https://www.example.com" }]);
    fireEvent.click(key);
    await waitFor(() => expect(calls(shell, "autofill_fill_active")).toEqual([{ workspaceId: "w-1", windowId: null }]));
    removeFakeShell();
    document.body.innerHTML = "";

    const internal = mount("tovelin://calendar", true);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(calls(internal, "origin_has_credential")).toEqual([]);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("opens the save panel when a capture arrives, brings it back, and fades with the answer", async () => {
    const shell = mount("https://a.example/", false);
    await waitFor(() => expect(shell.listenerCount("password-capture-w-1")).toBe(1));
    expect(screen.queryByRole("button")).toBeNull();
    act(() => shell.fire("password-capture-w-1", { origin: "https://a.example", username: "ann" }));
    const key = await screen.findByRole("button", { name: "Save this password" });
    expect(key.getAttribute("title")).toBe("Save this password - pick where it should autofill");
    fireEvent.click(key);
    await waitFor(() => expect(calls(shell, "open_pw_save_panel")).toEqual([{ workspaceId: "w-1" }, { workspaceId: "w-1" }]));
    act(() => shell.fire("password-capture-resolved-w-1", null));
    await waitFor(() => expect(screen.queryByRole("button")).toBeNull());
    act(() => shell.fire("password-capture-w-2", { origin: "https://a.example", username: "ann" }));
    expect(calls(shell, "open_pw_save_panel")).toHaveLength(2);
  });

  it("fills the focused field when the page's menu asks", async () => {
    const shell = mount("https://a.example/", false);
    await waitFor(() => expect(shell.listenerCount("ctx-action-w-1")).toBe(1));
    act(() => shell.fire("ctx-action-w-1", { action: "fill-login", ws: "w-1", url: "https://a.example/", title: "" }));
    await waitFor(() => expect(calls(shell, "autofill_fill_active")).toEqual([{ workspaceId: "w-1", windowId: null, focused: true }]));
  });
});
