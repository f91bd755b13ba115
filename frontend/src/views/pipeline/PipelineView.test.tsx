import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import type { Deal } from "../../ipc/contacts";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PipelineView } from "./PipelineView";

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

const deal = (over: Partial<Deal>): Deal => ({
  id: "d1",
  workspaceId: "org",
  title: "Site rebuild",
  contactId: null,
  company: null,
  valueMinor: 120000,
  currency: "GBP",
  stage: "lead",
  stageChangedAt: 1,
  nextStep: "Call",
  nextStepDate: "2099-01-01",
  source: null,
  notes: null,
  lostReason: null,
  clientWorkspaceId: null,
  updatedAt: 1,
  assignee: null,
  valueCadence: "one_off",
  ...over,
});

function world(deals: Deal[], memberships: unknown[] = []) {
  const saves: Array<Record<string, unknown>> = [];
  const shell = installFakeShell({
    deals_list: () => deals,
    contacts_list: () => [],
    team_memberships: () => memberships,
    get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
    get_app_settings: () => DEFAULT_APP_SETTINGS,
    deal_save: (args) => {
      const input = (args as { input: Record<string, unknown> }).input;
      saves.push(input);
      return { ...deal({}), ...input, id: (input.id as string | null) ?? "new" };
    },
    crm_notify_action: () => null,
  });
  return { shell, saves };
}

// jsdom has no PointerEvent; a mouse event carries the coordinates the page reads.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventShim extends MouseEvent {}
  window.PointerEvent = PointerEventShim as unknown as typeof PointerEvent;
}

// jsdom has no layout: the column under the pointer is named here.
function pointAt(stage: string | null) {
  const target = stage ? document.querySelector(`[data-stage="${stage}"]`) : null;
  document.elementFromPoint = () => target;
}

function dragCard(title: string, dx: number, to: string | null) {
  const card = screen.getByRole("article", { name: title });
  pointAt(to);
  fireEvent.pointerDown(card, { clientX: 100, clientY: 100 });
  fireEvent.pointerMove(card, { clientX: 100 + dx, clientY: 100 });
  fireEvent.pointerUp(card, { clientX: 100 + dx, clientY: 100 });
}

describe("the pipeline page", () => {
  it("shows only the opt-in notice to a member without the funnel grant", async () => {
    world([deal({})], [{ workspaceId: "org", role: "member", permissions: { contacts: true } }]);
    render(<PipelineView workspaceId="org" />);
    expect(await screen.findByText("The Funnel is opt-in here")).toBeTruthy();
  });

  it("adds the one-off and monthly values of open deals in play", async () => {
    world([deal({ id: "a" }), deal({ id: "b", title: "Retainer", valueMinor: 30000, valueCadence: "monthly" })]);
    render(<PipelineView workspaceId="org" />);
    // 1,200.00 one-off and 300.00 monthly, in whole pounds
    expect(await screen.findByText(`In play £${(1200).toLocaleString()} + £300/mo`)).toBeTruthy();
  });

  it("opens the editor for a press that moves under 6 pixels and the lost dialog for a drop on Lost", async () => {
    const { saves } = world([deal({})]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 4, "lost");
    expect(screen.getByText("Edit deal", { selector: "h2" })).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel"));

    dragCard("Site rebuild", 40, "lost");
    expect(screen.getByText('Mark "Site rebuild" as lost')).toBeTruthy();
    expect(saves).toEqual([]);
    fireEvent.click(screen.getByText("Price"));
    fireEvent.click(screen.getByText("Mark as lost"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ id: "d1", stage: "lost", lostReason: "Price", title: "Site rebuild", nextStep: "Call" });
  });

  it("moves a deal to another open stage by dragging, keeping its fields", async () => {
    const { saves } = world([deal({})]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 50, "proposal");
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ id: "d1", stage: "proposal", valueMinor: 120000, nextStepDate: "2099-01-01" });
  });

  it("tells an outside owner about a new open deal once, and not on an unchanged save", async () => {
    const { shell } = world([]);
    render(<PipelineView workspaceId="org" />);
    fireEvent.click(await screen.findByText("New deal"));
    fireEvent.change(screen.getByLabelText("Deal"), { target: { value: " Audit " } });
    fireEvent.change(screen.getByLabelText("Next step * required"), { target: { value: "Send quote" } });
    fireEvent.change(screen.getByLabelText("By when *"), { target: { value: "2099-02-03" } });
    fireEvent.change(screen.getByLabelText("Next step owner"), { target: { value: "outside" } });
    fireEvent.change(screen.getByLabelText("Owner email"), { target: { value: " pat@partner.example " } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(shell.commands().filter((c) => c === "crm_notify_action")).toHaveLength(1));
    const notice = shell.calls.find((c) => c.cmd === "crm_notify_action");
    expect(notice?.args).toEqual({ email: "pat@partner.example", dealTitle: "Audit", nextStep: "Send quote", due: "2099-02-03", company: null, notes: null });
  });

  it("does not notify again when an outside owner's deal is saved unchanged", async () => {
    const { shell, saves } = world([deal({ assignee: "pat@partner.example" })]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 0, null);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(shell.commands()).not.toContain("crm_notify_action");
  });
});
