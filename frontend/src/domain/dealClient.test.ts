import { describe, expect, it } from "vitest";
import { ownerText, workspaceNamed } from "./dealClient";

const workspaces = [
  { id: "org", name: "Studio", parentId: null, archivedAt: null },
  { id: "a", name: "Åsa & Co", parentId: null, archivedAt: null },
  { id: "old", name: "Nordwind", parentId: null, archivedAt: 1_700_000_000 },
];

describe("the workspace a name already belongs to", () => {
  it.each([
    ["the same name", "Åsa & Co", "a"],
    ["another letter case, spaces around", "  åsa & co ", "a"],
    ["an archived workspace's name", "Nordwind", null],
    ["the pipeline's own workspace", "Studio", null],
    ["a name that only begins the same", "Åsa", null],
    ["an empty name", "  ", null],
  ])("%s", (_, name, want) => {
    expect(workspaceNamed(workspaces, name, "org")?.id ?? null).toBe(want);
  });
});

describe("the owner a card names", () => {
  const roster = [
    { accountId: "acc-jo", name: "Jo Park", email: "jo@x.example" },
    { accountId: "acc-kim", name: null, email: "kim@x.example" },
  ];
  it.each([
    ["nobody", null, null],
    ["the user", "acc-me", null],
    ["an outside address", "pat@partner.example", "pat@partner.example"],
    ["a member by name", "acc-jo", "Jo Park"],
    ["a member without a name by e-mail", "acc-kim", "kim@x.example"],
    ["someone no longer on the roster", "acc-gone", "assigned"],
  ])("%s", (_, assignee, want) => {
    expect(ownerText(assignee, roster, "acc-me")).toBe(want);
  });
});
