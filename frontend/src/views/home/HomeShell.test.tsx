import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { HomeShell } from "./HomeShell";

afterEach(removeFakeShell);

describe("home shell frame", () => {
  it("reports timer and sync telemetry, opens the report dialog on request and signs out", async () => {
    const shell = installFakeShell({ updater_status: () => null, core_version: () => "", sync_session: () => null });
    const onSignOut = vi.fn();
    const { sent } = renderWithReporter(
      <HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={onSignOut} onSessionExpired={() => undefined} />,
    );
    await waitFor(() => expect(shell.listenerCount("timer-healed")).toBe(1));
    act(() => {
      shell.fire("timer-healed", { stoppedSecs: 600 });
      shell.fire("timer-healed", null);
      shell.fire("sync-rejected-telemetry", { items: [] });
    });
    expect(sent.map((e) => e.message)).toEqual(["TIMER-HEAL resumed after ~10m stopped"]);

    act(() => shell.fire("open-report-problem", null));
    expect(screen.getByRole("dialog", { name: "Report a problem" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));

    await userEvent.click(screen.getByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});
