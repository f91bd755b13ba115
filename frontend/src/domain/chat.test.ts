import { describe, expect, it } from "vitest";
import {
  EMOJI,
  PALETTE,
  avatarInitials,
  calendarWritable,
  cardFileName,
  colourFor,
  conversationName,
  formatSize,
  formatTime,
  initialsOf,
  isOfflineText,
  linkPieces,
  listed,
  meetingPeople,
  meetingWorkspace,
  seenBy,
  type ChatContact,
} from "./chat";

const contacts = new Map<string, ChatContact>([
  ["bob", { accountId: "bob", name: "", email: "bob@x.test", sharedWorkspaceIds: ["w1"] }],
  ["cat", { accountId: "cat", name: "Cat Ng", email: "cat@x.test", sharedWorkspaceIds: ["w1", "w2"] }],
  ["old", { accountId: "old", name: "Olga Din", email: "o@x.test", former: true, sharedWorkspaceIds: [] }],
]);
const workspaces = new Map([["w1", "Acme"]]);

describe("chat names and looks", () => {
  it("hashes a key over its UTF-16 units to one of eight colours", () => {
    // "a" = 97 → 97 mod 8 = 1; "ab" = 97×31 + 98 = 3105 → 3105 mod 8 = 1; "" → 0.
    expect(colourFor("a")).toBe(PALETTE[1]);
    expect(colourFor("ab")).toBe(PALETTE[1]);
    expect(colourFor("")).toBe(PALETTE[0]);
    // "ba" = 98×31 + 97 = 3135 → 3135 mod 8 = 7.
    expect(colourFor("ba")).toBe(PALETTE[7]);
    // Long keys wrap at 2^32 instead of losing precision: the answer is stable and in the palette.
    const long = "x".repeat(200);
    expect(PALETTE).toContain(colourFor(long));
    expect(colourFor(long)).toBe(colourFor("x".repeat(200)));
  });

  it.each([
    ["Launch crew", "LC"],
    ["solo", "SO"],
    ["", "?"],
    ["  élan  vital ", "ÉV"],
  ])("initials of %j are %j", (name, want) => expect(initialsOf(name)).toBe(want));

  it.each([
    ["Ann Marie Lee", "a@x", "AL"],
    ["Ann", "a@x", "A"],
    ["", "zed@x.test", "Z"],
    ["", "", "?"],
  ])("avatar initials of %j / %j are %j", (name, email, want) => expect(avatarInitials(name, email)).toBe(want));

  it.each([
    [{ id: "t", kind: "team", workspaceId: "w1" }, "Acme"],
    [{ id: "t", kind: "team", workspaceId: "w9" }, "Team chat"],
    [{ id: "g", kind: "group", title: "Launch", memberIds: ["me", "bob"] }, "Launch"],
    [{ id: "g", kind: "group", title: "", memberIds: ["me", "bob", "cat"] }, "bob@x.test, Cat Ng"],
    [{ id: "g", kind: "group", memberIds: ["me"] }, "Group"],
    [{ id: "d", kind: "dm", memberIds: ["me", "cat"] }, "Cat Ng"],
    [{ id: "d", kind: "dm", memberIds: ["me", "old"] }, "OD"],
    [{ id: "d", kind: "dm", memberIds: ["me", "gone"] }, "Former member"],
    [{ id: "d", kind: "dm", memberIds: ["me"] }, "Direct message"],
  ])("names conversation %j %j", (conv, want) => expect(conversationName(conv, "me", contacts, workspaces)).toBe(want));
});

describe("chat formats", () => {
  it.each([
    [1536, "2 KB"],
    [2_097_152, "2.0 MB"],
    [900, "900 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
  ])("%d bytes read %j", (bytes, want) => expect(formatSize(bytes)).toBe(want));

  it("shows today's time alone and another day's with its date", () => {
    const now = new Date(2026, 4, 3, 15, 0);
    expect(formatTime(new Date(2026, 4, 3, 9, 5).getTime(), now)).toBe("09:05");
    expect(formatTime(new Date(2026, 3, 30, 23, 59).getTime(), now)).toBe("30 Apr 23:59");
  });

  it.each([
    ["error sending request: Couldn't connect to server", true],
    ["Operation timed out after 90001 milliseconds", true],
    ["no_access", false],
    ["HTTP 500", false],
  ])("%j is offline: %j", (text, want) => expect(isOfflineText(text)).toBe(want));

  it("takes the file name out of a file card", () => {
    expect(cardFileName("📎 report · final.pdf · 2 KB")).toBe("report · final.pdf");
    expect(cardFileName("📎  · 2 KB")).toBe("file");
  });

  it("has 64 emoji", () => expect(EMOJI).toHaveLength(64));
});

describe("links in message text", () => {
  it("makes links of http and https addresses only and keeps markup as text", () => {
    expect(linkPieces("see https://a.test/x?y=1, ok")).toEqual([
      { kind: "text", text: "see " },
      { kind: "link", text: "https://a.test/x?y=1", url: "https://a.test/x?y=1" },
      { kind: "text", text: ", ok" },
    ]);
    for (const text of ["javascript:alert(1)", "file:///etc/passwd", "tovelin://chat", "<a href=\"https://x.test\">x</a>"]) {
      const pieces = linkPieces(text);
      expect(pieces.filter((p) => p.kind === "link").every((p) => p.kind === "link" && /^https?:\/\//.test(p.url))).toBe(true);
      expect(pieces.map((p) => p.text).join("")).toBe(text);
    }
    expect(linkPieces("<b>bold</b>")).toEqual([{ kind: "text", text: "<b>bold</b>" }]);
  });
});

describe("receipts and the list", () => {
  const msgs = [
    { id: "1", seq: 1, senderId: "me", body: "a", createdAt: 0 },
    { id: "2", seq: 2, senderId: "bob", body: "b", createdAt: 0 },
    { id: "3", seq: 3, senderId: "me", body: "c", createdAt: 0 },
    { id: "outbox-1", seq: 0, senderId: "me", body: "queued", createdAt: 0 },
  ];
  const name = (id: string) => ({ bob: "Bob", cat: "Cat" })[id] ?? id;
  it("counts readers of the user's newest sent message", () => {
    expect(seenBy(msgs, new Map([["bob", 3], ["cat", 2]]), "me", 3, name)).toBe("Seen by Bob");
    expect(seenBy(msgs, new Map([["bob", 3], ["cat", 9]]), "me", 3, name)).toBe("Seen by all");
    expect(seenBy(msgs, new Map([["bob", 2], ["me", 3]]), "me", 3, name)).toBeNull();
  });

  it("hides team conversations of archived workspaces or without anyone to talk to", () => {
    const team = { id: "t", kind: "team", workspaceId: "w1", memberIds: ["me", "bob"] };
    expect(listed(team, "", "Acme", "me", contacts, new Set(["w1"]))).toBe(true);
    expect(listed(team, "", "Acme", "me", contacts, new Set(["w2"]))).toBe(false);
    expect(listed(team, "", "Acme", "me", contacts, null)).toBe(true);
    expect(listed({ ...team, workspaceId: "w3" }, "", "X", "me", contacts, null)).toBe(false);
    expect(listed(team, "cat", "Acme", "me", contacts, null)).toBe(true);
    expect(listed(team, " ACME ", "Acme", "me", contacts, null)).toBe(true);
    expect(listed(team, "zzz", "Acme", "me", contacts, null)).toBe(false);
  });
});

describe("finding a meeting time from a conversation", () => {
  // bob shares w1; cat shares w1 and w2; dan shares w2 and w3.
  const people = new Map<string, ChatContact>([
    ...contacts,
    ["dan", { accountId: "dan", name: "Dan", email: "d@x.test", sharedWorkspaceIds: ["w2", "w3"] }],
  ]);
  const memberships = [
    { workspaceId: "w1", role: "member", permissions: { calendar: "r" } },
    { workspaceId: "w2", role: "member", permissions: { files: "rw" } },
    { workspaceId: "w3", role: "admin", permissions: { calendar: "none" } },
    { workspaceId: "w4", role: "member", permissions: { calendar: "rw" } },
  ];

  it("knows which calendars the user may write", () => {
    expect([...calendarWritable(memberships)]).toEqual([
      ["w1", false],
      ["w2", true], // no calendar grant given: write assumed
      ["w3", true], // an admin writes whatever the grant says
      ["w4", true],
    ]);
  });

  const writable = calendarWritable(memberships);
  it.each([
    ["a team chat of a read-only calendar", { id: "t1", kind: "team", workspaceId: "w1", memberIds: ["me"] }, ["bob", "cat"], null],
    ["a team chat of a writable calendar", { id: "t2", kind: "team", workspaceId: "w2", memberIds: ["me"] }, ["cat", "dan"], "w2"],
    ["a team chat of the user's own workspace", { id: "t5", kind: "team", workspaceId: "w5", memberIds: ["me"] }, [], "w5"],
    ["a direct chat whose only shared workspace is read-only", { id: "d1", kind: "dm", memberIds: ["me", "bob"] }, ["bob"], null],
    ["a direct chat skipping a read-only shared workspace", { id: "d2", kind: "dm", memberIds: ["me", "cat"] }, ["cat"], "w2"],
    ["a group sharing one writable workspace", { id: "g1", kind: "group", memberIds: ["me", "cat", "dan"] }, ["cat", "dan"], "w2"],
    ["a group sharing nothing", { id: "g2", kind: "group", memberIds: ["me", "bob", "dan"] }, ["bob", "dan"], null],
    ["a conversation of the user alone", { id: "g3", kind: "group", memberIds: ["me"] }, [], null],
  ])("%s", (_, conv, wantPeople, wantWorkspace) => {
    expect(meetingPeople(conv, "me", people)).toEqual(wantPeople);
    expect(meetingWorkspace(conv, "me", people, writable)).toBe(wantWorkspace);
  });
});
