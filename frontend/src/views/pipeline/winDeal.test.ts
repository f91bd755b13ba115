import { describe, expect, it } from "vitest";
import type { Deal } from "../../ipc/contacts";
import { clientLink, initialForm, inviteError, linkText } from "./winDeal";

const deal = (over: Partial<Deal>): Deal => ({
  id: "d1",
  workspaceId: "org",
  title: "Site rebuild",
  contactId: null,
  company: null,
  valueMinor: null,
  currency: null,
  stage: "proposal",
  stageChangedAt: 1,
  nextStep: null,
  nextStepDate: null,
  source: null,
  notes: null,
  lostReason: null,
  clientWorkspaceId: null,
  updatedAt: 1,
  assignee: null,
  valueCadence: "one_off",
  ...over,
});

const workspaces = [
  { id: "acme", name: "Acme «Ltd»", parentId: null, archivedAt: null },
  { id: "old", name: "Old & Co", parentId: null, archivedAt: 1_700_000_000 },
];

describe("where a won deal goes", () => {
  it.each([
    [
      "a linked, unarchived workspace",
      "acme",
      'This deal is for an existing client - winning it attaches it to "Acme «Ltd»". Everything below is optional.',
    ],
    [
      "a linked, archived workspace",
      "old",
      'This deal was linked to "Old & Co", which is archived, so winning it creates a fresh client Workspace. To attach to the old one instead, restore it from the Archive first.',
    ],
    ["a linked workspace that is gone", "deleted", "This deal was linked to a Workspace that no longer exists, so winning it creates a fresh client Workspace."],
    [
      "no linked workspace",
      null,
      "A won deal becomes a client Workspace - born configured, before the kickoff call exists. Everything below is optional and changeable later.",
    ],
  ])("%s", (_, linked, want) => {
    expect(linkText(clientLink(deal({ clientWorkspaceId: linked }), workspaces))).toBe(want);
  });

  it.each([
    // 500.00 a month: 50000 minor units are 500 whole units
    ["a monthly deal", { company: " Nordlicht GmbH ", valueMinor: 50000, valueCadence: "monthly", contactId: "c1" }, null, { name: "Nordlicht GmbH", retainer: "500", copyContact: true }],
    ["a one-off deal without a company", { valueMinor: 50000, contactId: "c1" }, null, { name: "Site rebuild", retainer: "", copyContact: true }],
    ["a deal without a contact", { company: "Café Ñ" }, null, { name: "Café Ñ", retainer: "", copyContact: false }],
    ["a deal for an existing client", { contactId: "c1", clientWorkspaceId: "acme", valueMinor: 12345, valueCadence: "monthly" }, "acme", { retainer: "123.45", copyContact: false }],
  ] as const)("the form of %s", (_, over, linked, want) => {
    const d = deal({ ...over, clientWorkspaceId: linked });
    expect(initialForm(d, clientLink(d, workspaces))).toMatchObject(want);
  });
});

describe("a refused invitation", () => {
  it.each([
    ["an invalid address", "invalid email address", '"pat@x" doesn\'t look like an email address.'],
    ["a member who may not invite", "team error: not_a_member", "Only the Workspace's owner or an admin can invite people to it."],
    ["no write permission", "no_write_permission", "Only the Workspace's owner or an admin can invite people to it."],
    ["a failure with a detail", '{"error":"seat_limit","detail":"Your plan has no free seats."}', "Your plan has no free seats."],
    ["a plain failure", "error sending request", "error sending request"],
  ])("%s", (_, failure, want) => expect(inviteError("pat@x", failure)).toBe(want));
});
