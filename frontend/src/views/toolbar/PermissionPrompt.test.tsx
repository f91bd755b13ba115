import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { promptHost } from "../../domain/permissionPrompt";
import { PermissionPrompt } from "./PermissionPrompt";

afterEach(removeFakeShell);

describe("camera and microphone prompt", () => {
  it("asks in arrival order and remembers each answer for the site", async () => {
    const shell = installFakeShell({ respond_permission: () => null });
    render(<PermissionPrompt group="w1" />);
    await waitFor(() => expect(shell.listenerCount("permission-request-w1")).toBe(1));
    expect(screen.queryByRole("dialog")).toBeNull();

    act(() => {
      shell.fire("permission-request-w2", { id: 9, origin: "https://other.test", kind: "camera" });
      shell.fire("permission-request-w1", { id: 0, origin: "https://meet.test:8443", kind: "camera" });
      shell.fire("permission-request-w1", { id: 1, origin: "https://talk.test", kind: "microphone" });
      shell.fire("permission-request-w1", { id: 1, origin: "https://talk.test", kind: "microphone" });
      shell.fire("permission-request-w1", { id: "x", origin: "https://bad.test", kind: "camera" });
    });
    expect(screen.getByText("meet.test:8443 wants to use your camera")).toBeInTheDocument();
    expect(screen.getByText("Allow this so the site can turn on your camera \u2014 needed for video calls.")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await screen.findByText("talk.test wants to use your microphone");
    expect(screen.getByText("Allow this so the site can use your microphone \u2014 needed for calls.")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Block" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.calls).toEqual([
      { cmd: "respond_permission", args: { id: 0, allow: true, remember: true } },
      { cmd: "respond_permission", args: { id: 1, allow: false, remember: true } },
    ]);
  });

  it("keeps the prompt and says why when the answer cannot be sent", async () => {
    const shell = installFakeShell({
      respond_permission: () => {
        throw "the event loop no longer takes work";
      },
    });
    render(<PermissionPrompt group="torn_a" />);
    await waitFor(() => expect(shell.listenerCount("permission-request-torn_a")).toBe(1));
    act(() => shell.fire("permission-request-torn_a", { id: 4, origin: "https://meet.test", kind: "microphone" }));
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await screen.findByText("the event loop no longer takes work");
    expect(screen.getByText("meet.test wants to use your microphone")).toBeInTheDocument();
  });

  it("names both devices when a page asks for camera and microphone together", async () => {
    const shell = installFakeShell({ respond_permission: () => null });
    render(<PermissionPrompt group="w1" />);
    await waitFor(() => expect(shell.listenerCount("permission-request-w1")).toBe(1));
    act(() => shell.fire("permission-request-w1", { id: 3, origin: "https://meet.test", kind: "camera+microphone" }));
    expect(screen.getByText("meet.test wants to use your camera and microphone")).toBeInTheDocument();
    expect(
      screen.getByText("Allow this so the site can turn on your camera and use your microphone \u2014 needed for video calls."),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.calls).toEqual([{ cmd: "respond_permission", args: { id: 3, allow: true, remember: true } }]);
  });

  it("names the host, or the origin when it has none", () => {
    expect(promptHost("https://a.b.test:8443")).toBe("a.b.test:8443");
    expect(promptHost("not a url")).toBe("not a url");
  });
});
