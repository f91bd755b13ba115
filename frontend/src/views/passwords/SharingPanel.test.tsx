import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import type { ShareStatus } from "../../ipc/pwshare";
import { SharingPanel } from "./SharingPanel";

afterEach(() => removeFakeShell());

const OWNER: ShareStatus = {
  vaultExists: true,
  iOwnIt: true,
  sharedEntries: 2,
  consentAcked: true,
  members: [
    { accountId: "ben", label: "Ben Ñandú", state: "granted" },
    { accountId: "cy", label: "cy@x.test", state: "blocked" },
    { accountId: "di", label: "Di", state: "waiting" },
  ],
  mode: "all",
  sharing: true,
  iManage: true,
  pendingMigration: 0,
};

const CARD = {
  id: "c1",
  workspaceId: "ws-1",
  memberLabel: "Ben Ñandú",
  items: [
    { site: "https://a.example", username: "bob" },
    { site: "https://b.example", username: "" },
  ],
  createdAt: 1_800_000_000_000,
};

describe("the team sharing card", () => {
  it("is not shown to someone who does not manage the team vault", async () => {
    const shell = installFakeShell({
      pwshare_status: () => ({ ...OWNER, iOwnIt: false, iManage: false, members: [] }),
      pwshare_cards: () => [],
    });
    render(<SharingPanel workspaceId="ws-1" />);
    await waitFor(() => expect(shell.commands()).toContain("pwshare_status"));
    expect(screen.queryByRole("region", { name: "Team sharing" })).toBeNull();
  });

  it("lists each member's access and confirms a changed key only after comparing its fingerprint", async () => {
    const user = userEvent.setup();
    let status = OWNER;
    const shell = installFakeShell({
      pwshare_status: () => status,
      pwshare_cards: () => [],
      pwshare_pending_key: ({ accountId }) => (accountId === "cy" ? "0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9" : "wrong member"),
      pwshare_confirm_member_key: ({ accountId }) => {
        status = { ...OWNER, members: OWNER.members.map((m) => (m.accountId === accountId ? { ...m, state: "granted" as const } : m)) };
        return null;
      },
    });
    render(<SharingPanel workspaceId="ws-1" />);
    const members = await screen.findByRole("list", { name: "Members" });
    expect(within(members).getByText("Has the shared passwords")).toBeInTheDocument();
    expect(within(members).getByText("Hasn't set up a password vault yet")).toBeInTheDocument();
    expect(screen.getByText("2 shared passwords")).toBeInTheDocument();
    // Hiding a password from a member is only a screen rule: the panel says so plainly.
    expect(screen.getByText(/who can fill a password can also obtain it/)).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Confirm new key" }));
    expect(shell.commands()).not.toContain("pwshare_confirm_member_key");
    const ask = screen.getByRole("group", { name: "Confirm cy@x.test's new key" });
    expect(await within(ask).findByLabelText("cy@x.test's new key fingerprint")).toHaveTextContent("0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9");
    await user.click(within(ask).getByRole("button", { name: "It matches - trust the new key" }));
    // The key trusted is the one whose fingerprint was shown.
    await waitFor(() =>
      expect(shell.calls.filter((c) => c.cmd === "pwshare_confirm_member_key").map((c) => c.args)).toEqual([
        { accountId: "cy", fingerprint: "0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9" },
      ]),
    );
    expect(await screen.findByText("cy@x.test's new key is trusted.")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Confirm new key" })).toBeNull());
  });

  it("shows why a key that changed again is not trusted", async () => {
    const user = userEvent.setup();
    installFakeShell({
      pwshare_status: () => OWNER,
      pwshare_cards: () => [],
      pwshare_pending_key: () => "0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9",
      pwshare_confirm_member_key: () => {
        throw "their key changed again: compare the new fingerprint";
      },
    });
    render(<SharingPanel workspaceId="ws-1" />);
    await user.click(await screen.findByRole("button", { name: "Confirm new key" }));
    const ask = screen.getByRole("group", { name: "Confirm cy@x.test's new key" });
    await within(ask).findByText("0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9");
    await user.click(within(ask).getByRole("button", { name: "It matches - trust the new key" }));
    expect(await screen.findByText(/their key changed again: compare the new fingerprint/)).toBeInTheDocument();
  });

  it.each([
    [{ wrapped: 0, rotated: 0, waiting: 1, blocked: 0, migrated: 0 }, "Sharing is up to date."],
    [{ wrapped: 1, rotated: 0, waiting: 0, blocked: 0, migrated: 3 }, "Done: 3 passwords moved into the team vault, shared with 1 new member."],
    [{ wrapped: 0, rotated: 1, waiting: 0, blocked: 2, migrated: 0 }, "Done: key changed in 1 vault, 2 members waiting for your confirmation."],
  ])("sharing at once reports %j as %s", async (report, text) => {
    const user = userEvent.setup();
    installFakeShell({ pwshare_status: () => OWNER, pwshare_cards: () => [], pwshare_reconcile_now: () => report });
    render(<SharingPanel workspaceId="ws-1" />);
    await user.click(await screen.findByRole("button", { name: "Share now" }));
    expect(await screen.findByRole("status")).toHaveTextContent(text);
  });

  it("shows the message of a run that failed", async () => {
    const user = userEvent.setup();
    installFakeShell({
      pwshare_status: () => OWNER,
      pwshare_cards: () => [],
      pwshare_reconcile_now: () => {
        throw "vault is locked";
      },
    });
    render(<SharingPanel workspaceId="ws-1" />);
    await user.click(await screen.findByRole("button", { name: "Share now" }));
    expect(await screen.findByRole("status")).toHaveTextContent("vault is locked");
  });

  it("previews the sites and usernames sharing would expose", async () => {
    const user = userEvent.setup();
    installFakeShell({
      pwshare_status: () => OWNER,
      pwshare_cards: () => [],
      pwshare_shared_preview: () => [
        { site: "A.example", username: "y" },
        { site: "a.example", username: "" },
      ],
    });
    render(<SharingPanel workspaceId="ws-1" />);
    await user.click(await screen.findByRole("button", { name: "What sharing exposes" }));
    const list = await screen.findByRole("list", { name: "Passwords that would be shared" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["A.example — y", "a.example — (no username)"]);
    await user.click(screen.getByRole("button", { name: "Hide preview" }));
    expect(screen.queryByRole("list", { name: "Passwords that would be shared" })).toBeNull();
  });

  it("shows this workspace's checklists, exports one and puts it away", async () => {
    const user = userEvent.setup();
    let cards = [CARD, { ...CARD, id: "other", workspaceId: "ws-2", memberLabel: "Elsewhere" }];
    const shell = installFakeShell({
      pwshare_status: () => OWNER,
      pwshare_cards: () => cards,
      pwshare_card_csv: () => 'Site,Username\r\n"https://a.example","bob"\r\n',
      contacts_export_csv: () => true,
      pwshare_dismiss_card: ({ id }) => {
        cards = cards.filter((c) => c.id !== id);
        return null;
      },
    });
    render(<SharingPanel workspaceId="ws-1" />);
    const card = await screen.findByRole("region", { name: "Checklist for Ben Ñandú" });
    expect(screen.queryByRole("region", { name: "Checklist for Elsewhere" })).toBeNull();
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["https://a.example — bob", "https://b.example — (no username)"]);
    await user.click(within(card).getByRole("button", { name: "Export CSV" }));
    await waitFor(() =>
      expect(shell.calls.find((c) => c.cmd === "contacts_export_csv")?.args).toEqual({
        suggested: "passwords-to-change.csv",
        csv: 'Site,Username\r\n"https://a.example","bob"\r\n',
      }),
    );
    expect(await screen.findByText("Checklist saved.")).toBeInTheDocument();
    await user.click(within(card).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Checklist for Ben Ñandú" })).toBeNull());
  });

  it("reloads when a sharing run announces a change", async () => {
    let cards: (typeof CARD)[] = [];
    const shell = installFakeShell({ pwshare_status: () => OWNER, pwshare_cards: () => cards });
    render(<SharingPanel workspaceId="ws-1" />);
    await screen.findByRole("region", { name: "Team sharing" });
    await waitFor(() => expect(shell.listenerCount("pwshare-cards-changed")).toBe(1));
    cards = [CARD];
    shell.fire("pwshare-cards-changed", 1);
    expect(await screen.findByRole("region", { name: "Checklist for Ben Ñandú" })).toBeInTheDocument();
  });
});
