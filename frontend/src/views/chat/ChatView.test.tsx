import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { ChatView } from "./ChatView";

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

const NOW = Date.now();

const msg = (over: Record<string, unknown>) => ({
  id: "m1",
  seq: 1,
  senderId: "bob",
  kind: null,
  body: "hello",
  createdAt: NOW,
  editedAt: null,
  deleted: false,
  ...over,
});

function world(
  options: {
    messages?: unknown[];
    send?: (args: Record<string, unknown>) => unknown;
    conversations?: unknown[];
    more?: Record<string, (args: Record<string, unknown>) => unknown>;
  } = {},
) {
  return installFakeShell({
    ...options.more,
    sync_session: () => ({ accountId: "me", email: "me@x.test" }),
    chat_prefs: () => ({ notificationsOn: true, muted: [] }),
    list_workspaces: () => [
      { id: "w1", name: "Acme", parentId: null, archivedAt: null },
      { id: "w2", name: "Old", parentId: null, archivedAt: 5 },
    ],
    chat_contacts: () => ({
      contacts: [
        { accountId: "bob", name: "Bob Stone", email: "bob@x.test", former: false, sharedWorkspaceIds: ["w1", "w2"] },
        { accountId: "old", name: "Olga", email: "o@x.test", former: true, sharedWorkspaceIds: [] },
      ],
    }),
    chat_conversations: () => ({
      conversations: options.conversations ?? [
        { id: "team-w1", kind: "team", workspaceId: "w1", memberIds: ["me", "bob"], lastMessage: { body: "hello", deleted: false }, lastMsgAt: NOW, unread: 1 },
        { id: "team-w2", kind: "team", workspaceId: "w2", memberIds: ["me", "bob"], lastMessage: null, lastMsgAt: null, unread: 0 },
      ],
    }),
    chat_messages: () => ({ messages: options.messages ?? [msg({})], hasMore: false }),
    chat_read: () => null,
    chat_receipts: () => ({ receipts: [] }),
    chat_set_active: () => null,
    chat_poll_now: () => 0,
    chat_search: () => ({ messages: [] }),
    chat_send: (args) => (options.send ? options.send(args) : { message: msg({ id: "m9", seq: 2, senderId: "me", body: args.body }) }),
    create_tab: () => null,
  });
}

describe("the chat screen", () => {
  it("opens the starting workspace's team chat, reads it and hides an archived workspace's", async () => {
    const shell = world();
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    render(<ChatView workspaceId="w1" />);
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "chat_messages")).toEqual([{ cmd: "chat_messages", args: { id: "team-w1" } }]));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "chat_read")?.args).toEqual({ id: "team-w1", seq: 1 }));
    await waitFor(() => expect(shell.emitted.map((e) => e.event)).toContain("chat-read"));
    expect(shell.calls.filter((c) => c.cmd === "chat_set_active").map((c) => c.args)).toContainEqual({ id: "team-w1" });
    await waitFor(() => expect(screen.getAllByText("Acme").length).toBeGreaterThan(0));
    expect(screen.queryByText("Old")).toBeNull();
    focused.mockRestore();
  });

  it("lets the open conversation alert while the window is in the background", async () => {
    const shell = world();
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    render(<ChatView workspaceId="w1" />);
    const active = () => shell.calls.filter((c) => c.cmd === "chat_set_active").map((c) => c.args.id);
    await waitFor(() => expect(active().at(-1)).toBe("team-w1"));
    focused.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event("blur")));
    await waitFor(() => expect(active().at(-1)).toBeNull());
    focused.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(active().at(-1)).toBe("team-w1"));
    focused.mockRestore();
  });

  it("opens a conversation whose newest message is still queued without a read mark", async () => {
    const shell = world({ messages: [msg({}), msg({ id: "outbox-1", seq: 0, senderId: "me", body: "queued" })] });
    render(<ChatView workspaceId="w1" />);
    expect(await screen.findByText("sending…")).toBeTruthy();
    expect(shell.commands()).not.toContain("chat_read");
  });

  it("shows markup as text and opens only web links, in a tab of the workspace", async () => {
    const shell = world({
      messages: [msg({ body: '<img src=x onerror="alert(1)"> go https://example.test/a?b=1 or javascript:alert(2)' })],
    });
    const { container } = render(<ChatView workspaceId="w1" />);
    const link = await screen.findByText("https://example.test/a?b=1");
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByText(/<img src=x onerror="alert\(1\)"> go/)).toBeTruthy();
    expect(container.querySelectorAll("a")).toHaveLength(1);
    fireEvent.click(link);
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "create_tab")?.args).toEqual({ workspaceId: "w1", url: "https://example.test/a?b=1" }));
  });

  it("sends the trimmed text on Enter and puts it back with the error when sending fails", async () => {
    let fail = false;
    const shell = world({
      send: (args) => {
        if (fail) throw "no_access";
        return { message: msg({ id: "m9", seq: 2, senderId: "me", body: args.body }) };
      },
    });
    render(<ChatView workspaceId="w1" />);
    const box = await screen.findByLabelText("Message");
    await waitFor(() => expect(screen.getAllByText("hello").length).toBe(2)); // in the list and in the conversation
    fireEvent.change(box, { target: { value: "  hi there \n" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "chat_send")?.args).toEqual({ id: "team-w1", body: "hi there" }));
    expect(await screen.findByText("hi there")).toBeTruthy();
    expect((box as HTMLTextAreaElement).value).toBe("");

    fail = true;
    fireEvent.change(box, { target: { value: "again" } });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(shell.commands().filter((c) => c === "chat_send")).toHaveLength(1);
    fireEvent.click(screen.getByText("Send"));
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByText("no_access")).toBeTruthy();
    expect((box as HTMLTextAreaElement).value).toBe("again");
  });

  it("shows the offline strip when the list cannot be reached", async () => {
    installFakeShell({
      sync_session: () => ({ accountId: "me" }),
      chat_prefs: () => ({ notificationsOn: true, muted: [] }),
      list_workspaces: () => [],
      chat_contacts: () => ({ contacts: [] }),
      chat_conversations: () => {
        throw "error sending request: Couldn't connect to server";
      },
    });
    render(<ChatView workspaceId={null} />);
    expect(await screen.findByText(/You're offline - anything you send is queued/)).toBeTruthy();
    expect(screen.getByText("Pick a conversation")).toBeTruthy();
  });

  it("searches messages only from two characters on, after a pause", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = world({ conversations: [] });
    render(<ChatView workspaceId={null} />);
    expect(await screen.findByText("No conversations yet - start one with New, or say hi in a team channel.")).toBeTruthy();
    const search = screen.getByLabelText("Search chats");
    fireEvent.change(search, { target: { value: "a" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(shell.commands()).not.toContain("chat_search");
    fireEvent.change(search, { target: { value: "ab" } });
    fireEvent.change(search, { target: { value: "abc" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(shell.calls.filter((c) => c.cmd === "chat_search").map((c) => c.args)).toEqual([{ q: "abc" }]);
  });

  it("uploads picked files into the workspace's Chat folder and announces each with a card", async () => {
    const shell = world({
      more: {
        cfm_ensure_root: () => ({ folder: { id: "chat-folder", name: "Chat" } }),
        cfm_upload_dialog: () => [{ id: "f1", name: "plan v2.pdf", size: 1536 }],
      },
    });
    render(<ChatView workspaceId="w1" />);
    fireEvent.click(await screen.findByLabelText("Send a file"));
    await waitFor(() =>
      expect(shell.calls.find((c) => c.cmd === "chat_send")?.args).toEqual({ id: "team-w1", body: "📎 plan v2.pdf · 2 KB", kind: "card:file:f1" }),
    );
    expect(shell.calls.find((c) => c.cmd === "cfm_upload_dialog")?.args).toEqual({ workspaceId: "w1", folderId: "chat-folder" });
  });

  it("answers the invitation of a shared calendar entry from its card", async () => {
    let pending = [{ id: "e7" }];
    const shell = world({
      messages: [msg({ kind: "card:entry:e7", body: '📅 Booked "Kick-off" - 4 May 10:00' }), msg({ id: "m2", seq: 2, kind: "card:entry:e8", body: "📅 other" })],
      more: {
        list_invites: () => pending,
        respond_invite: () => {
          pending = [];
          return null;
        },
      },
    });
    render(<ChatView workspaceId="w1" />);
    fireEvent.click(await screen.findByText("Accept"));
    expect(screen.getAllByText("Accept")).toHaveLength(1); // the other entry waits for no answer
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "respond_invite")?.args).toEqual({ id: "e7", accept: true }));
    await waitFor(() => expect(screen.queryByText("Accept")).toBeNull());
  });

  it("offers only current contacts in the new-conversation dialog", async () => {
    const shell = world({ conversations: [] });
    render(<ChatView workspaceId={null} />);
    fireEvent.click(await screen.findByText("New"));
    const start = await screen.findByText("Start chat");
    expect((start as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(screen.getByLabelText("Bob Stone")).toBeTruthy());
    expect(screen.queryByLabelText("Olga")).toBeNull();
    fireEvent.click(screen.getByLabelText("Bob Stone"));
    expect((screen.getByText("Start chat") as HTMLButtonElement).disabled).toBe(false);
    expect(shell.commands()).not.toContain("chat_create");
  });
});

describe("finding a time from a conversation", () => {
  // Monday 4 May 2026, 08:10 on the local clock; the finder starts at the next half hour, 08:30.
  const MONDAY = new Date(2026, 4, 4, 8, 10);
  const at = (hour: number) => new Date(2026, 4, 4, hour, 0).getTime() / 1000;
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const hours = { tz: zone, workStart: "09:00", workEnd: "17:00", workDays: [0, 1, 2, 3, 4, 5, 6] };

  function meetingWorld(more: Record<string, (args: Record<string, unknown>) => unknown> = {}, send?: (args: Record<string, unknown>) => unknown) {
    return world({
      ...(send ? { send } : {}),
      more: {
        team_memberships: () => [{ workspaceId: "w1", role: "member", permissions: { calendar: "rw" } }],
        // Everyone works 09:00-17:00; Bob is busy 09:00-10:00, so the first common time is 10:00.
        team_freebusy: (args) => ({
          people: (args.accountIds as string[]).map((id) => ({ accountId: id, availability: hours, busy: id === "bob" ? [[at(9), at(10)]] : [] })),
        }),
        create_entry: (args) => ({ ...(args.input as object), id: "e42", type: "event", allDay: false, dueUnix: null, plannedDate: null, occurrenceUnix: null, recurrenceRule: null, notes: null }),
        ...more,
      },
    });
  }

  async function pickFirstTime(shell: ReturnType<typeof world>) {
    vi.useFakeTimers({ toFake: ["Date"], now: MONDAY });
    render(<ChatView workspaceId="w1" />);
    await waitFor(() => expect(shell.commands()).toContain("team_memberships"));
    fireEvent.click(await screen.findByText("Find a time"));
    const people = await screen.findByRole("list", { name: "People" });
    expect(people.textContent).toBe("YouBob Stone");
    const times = await screen.findByRole("list", { name: "Free times" });
    expect(shell.calls.find((c) => c.cmd === "team_freebusy")?.args).toEqual({ workspaceId: "w1", accountIds: ["me", "bob"], fromUnix: at(8) + 1800, toUnix: at(8) + 1800 + 7 * 86400 });
    fireEvent.click(times.querySelector("button") as HTMLButtonElement);
    fireEvent.change(await screen.findByLabelText("Title"), { target: { value: " Kick-off «Q3» " } });
    fireEvent.click(screen.getByText("Book"));
  }

  it("books the picked time with the members, sends its card and reopens the conversation", async () => {
    const shell = meetingWorld();
    await pickFirstTime(shell);
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "chat_send")?.args).toEqual({ id: "team-w1", body: '📅 Booked "Kick-off «Q3»" - 10:00', kind: "card:entry:e42" }));
    expect(shell.calls.find((c) => c.cmd === "create_entry")?.args).toEqual({
      input: { workspaceId: "w1", type: "event", title: "Kick-off «Q3»", startUnix: at(10), endUnix: at(10) + 1800, attendees: ["bob"] },
    });
    // opened once at the start and once more after the card
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "chat_messages")).toHaveLength(2));
    expect(screen.queryByText("Book a meeting")).toBeNull();
    // The people were looked up once: the finder asks again only when the choice of people changes.
    expect(shell.commands().filter((c) => c === "team_freebusy")).toHaveLength(1);
  });

  it("keeps the booking dialog with the error and sends no card when the entry is not made", async () => {
    const shell = meetingWorld({
      create_entry: () => {
        throw "database is locked";
      },
    });
    await pickFirstTime(shell);
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(screen.getByText("Book a meeting")).toBeTruthy();
    expect(shell.commands()).not.toContain("chat_send");
  });

  it("asks again for the people chosen and invites only them", async () => {
    const shell = meetingWorld();
    vi.useFakeTimers({ toFake: ["Date"], now: MONDAY });
    render(<ChatView workspaceId="w1" />);
    await waitFor(() => expect(shell.commands()).toContain("team_memberships"));
    fireEvent.click(await screen.findByText("Find a time"));
    await screen.findByRole("list", { name: "Free times" });
    expect((screen.getByLabelText("You") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Bob Stone"));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "team_freebusy").map((c) => c.args.accountIds)).toEqual([["me", "bob"], ["me"]]));
    // Without Bob's 09:00-10:00 the first common time is 09:00.
    const times = await screen.findByRole("list", { name: "Free times" });
    fireEvent.click(times.querySelector("button") as HTMLButtonElement);
    fireEvent.click(await screen.findByText("Book"));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "create_entry")?.args.input).toMatchObject({ startUnix: at(9), attendees: [] }));
  });

  it("shows a refused card in the error strip and still reopens the conversation", async () => {
    const shell = meetingWorld({}, () => {
      throw "conversation_closed";
    });
    await pickFirstTime(shell);
    expect(await screen.findByRole("alert")).toHaveTextContent("conversation_closed");
    expect(shell.commands()).toContain("create_entry");
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "chat_messages")).toHaveLength(2));
  });

  it.each([
    ["a member with a read-only calendar grant", { role: "member", permissions: { calendar: "r" } }, false],
    ["a member without a calendar grant", { role: "member", permissions: {} }, true],
    ["an admin, whatever the grant says", { role: "admin", permissions: { calendar: "r" } }, true],
  ])("offers a time in the team chat to %s: %s", async (_, membership, shown) => {
    let answer: (list: unknown[]) => void = () => undefined;
    const shell = world({ more: { team_memberships: () => new Promise((resolve) => (answer = resolve)) } });
    render(<ChatView workspaceId="w1" />);
    await screen.findByRole("heading", { name: "Acme" });
    await waitFor(() => expect(shell.commands()).toContain("team_memberships"));
    // Until the memberships are read no calendar counts as writable.
    expect(screen.queryByText("Find a time")).toBeNull();
    await act(async () => answer([{ workspaceId: "w1", ...membership }]));
    expect(screen.queryByText("Find a time") !== null).toBe(shown);
  });
});
