import { act, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { renderWithReporter } from "../test/render";
import { useWorkspaceStallReports } from "./useWorkspaceStallReports";

function Toolbar({ ws }: { ws: string }) {
  useWorkspaceStallReports(ws);
  return null;
}

afterEach(removeFakeShell);

describe("workspace stall reports", () => {
  it("reports only the toolbar's own workspace and stops listening when unmounted", async () => {
    const shell = installFakeShell();
    const { sent, unmount } = renderWithReporter(<Toolbar ws="w1" />);
    await waitFor(() => expect(shell.listenerCount("stall-telemetry")).toBe(1));
    act(() => {
      shell.fire("stall-telemetry", { workspaceId: "w2", origin: "https://a.example", path: "/", fuse: 7, recoveredMs: null });
      shell.fire("stall-telemetry", { workspaceId: "w1", origin: "https://b.example", path: "/", fuse: 7, recoveredMs: null });
      shell.fire("loadstall-telemetry", { workspaceId: "w1", origin: "https://c.example", path: "/", pendingCount: 1, total: 3 });
    });
    expect(sent.map((e) => e.message)).toEqual(["NAVSTALL b.example", "LOADSTALL c.example 1 of 3 resources pending"]);
    unmount();
    await waitFor(() => expect(shell.listenerCount("stall-telemetry")).toBe(0));
  });
});
