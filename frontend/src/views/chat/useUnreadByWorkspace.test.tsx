import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { useUnreadByWorkspace } from "./useUnreadByWorkspace";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("unread counts per workspace", () => {
  it("takes the team chats' unread and the web-mail counts, and reads them again when told", async () => {
    let mail: Record<string, number> = { w1: 2 };
    const shell = installFakeShell({
      chat_conversations: () => ({
        conversations: [
          { id: "team-w1", kind: "team", workspaceId: "w1", unread: 4 },
          { id: "d1", kind: "dm", workspaceId: null, unread: 9 },
        ],
      }),
      mail_unread_workspaces: () => mail,
    });
    const { result } = renderHook(() => useUnreadByWorkspace());
    await waitFor(() => expect(result.current.mail.get("w1")).toBe(2));
    await waitFor(() => expect(result.current.chat.get("w1")).toBe(4));
    expect([...result.current.chat.keys()]).toEqual(["w1"]); // a direct chat belongs to no workspace
    mail = { w2: 1 };
    act(() => shell.fire("mail-unread-changed", null));
    await waitFor(() => expect(result.current.mail.get("w2")).toBe(1));
    expect(result.current.mail.has("w1")).toBe(false);
  });
});
