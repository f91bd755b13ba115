import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PENDING_CONSENTS_KEY } from "../../domain/account";
import { HomeNotices, sendSignUpConsents, useNotices, usePendingConsentsRetry } from "./HomeNotices";

function Harness({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { notices, dismiss } = useNotices();
  usePendingConsentsRetry();
  return <HomeNotices notices={notices} onDismiss={dismiss} onOpenSettings={onOpenSettings} />;
}

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("home notices", () => {
  it("reads the notices at once and every 20 seconds, ignores failures, and dismisses one", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let reply: unknown = { notices: [{ id: "n1", kind: "mail_bounce", body: "Mail to bob bounced", createdAt: 1700000000000 }] };
    const shell = installFakeShell({
      notices_list: () => {
        if (reply instanceof Error) throw "Not signed in.";
        return reply;
      },
      notice_dismiss: () => ({}),
    });
    const onOpenSettings = vi.fn();
    render(<Harness onOpenSettings={onOpenSettings} />);
    expect(await screen.findByText("Mail to bob bounced")).toBeInTheDocument();
    screen.getByRole("button", { name: "Open settings" }).click();
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
    const polls = () => shell.commands().filter((c) => c === "notices_list").length;
    expect(polls()).toBe(1);

    reply = new Error("down");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(19_000);
    });
    expect(polls()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(polls()).toBe(2);
    expect(screen.getByText("Mail to bob bounced")).toBeInTheDocument();

    reply = { notices: [{ id: "n1", kind: "mail_bounce", body: "Mail to bob bounced" }, { id: "n2", kind: "email_changed", body: "You now sign in as x" }] };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(await screen.findByText("You now sign in as x")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: "Open settings" })).toHaveLength(1);
    screen.getByRole("button", { name: "Dismiss notice: Mail to bob bounced" }).click();
    await waitFor(() => expect(screen.queryByText("Mail to bob bounced")).toBeNull());
    expect(shell.calls.find((c) => c.cmd === "notice_dismiss")?.args).toEqual({ id: "n1" });
  });

  it("sends consents left by a failed sign-up call and forgets them only once the server took them", async () => {
    let up = false;
    const shell = installFakeShell({
      notices_list: () => ({ notices: [] }),
      consents_set: () => {
        if (!up) throw "HTTP status server error (503 Service Unavailable)";
        return null;
      },
    });
    const payload = { onboarding: true, marketing: false, terms: true, termsVersion: "2026-01-01", source: "desktop-signup", sector: "Design" };
    await sendSignUpConsents(payload);
    expect(JSON.parse(window.localStorage.getItem(PENDING_CONSENTS_KEY) ?? "null")).toEqual(payload);

    const first = render(<Harness onOpenSettings={() => undefined} />);
    await waitFor(() => expect(shell.commands().filter((c) => c === "consents_set")).toHaveLength(2));
    expect(window.localStorage.getItem(PENDING_CONSENTS_KEY)).not.toBeNull();
    first.unmount();

    up = true;
    render(<Harness onOpenSettings={() => undefined} />);
    await waitFor(() => expect(window.localStorage.getItem(PENDING_CONSENTS_KEY)).toBeNull());
    expect(shell.calls.filter((c) => c.cmd === "consents_set").at(-1)?.args).toEqual({ payload });
  });
});
