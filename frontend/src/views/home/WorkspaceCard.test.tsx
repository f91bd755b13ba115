import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { WorkspaceCard, type CardProps } from "./WorkspaceCard";

function props(over: Partial<CardProps> = {}): CardProps {
  const noop = () => undefined;
  return {
    workspace: { id: "w", name: "Acme", colour: "#534AB7", timeTodaySeconds: 3660 },
    archived: false,
    open: false,
    openSubs: [],
    subs: [],
    due: { own: 0, subs: [] },
    chat: 0,
    mail: 0,
    live: null,
    audible: false,
    starred: false,
    isDefault: false,
    ownActions: true,
    detail: true,
    canArchive: true,
    onOpen: vi.fn(),
    onToggleStar: noop,
    onFocusSubs: vi.fn(),
    onGoLive: noop,
    onTurnOffLive: noop,
    onDismissLive: noop,
    onBringForward: noop,
    onTile: noop,
    onClose: noop,
    onTimesheets: noop,
    onCalendar: noop,
    onSettings: noop,
    onArchive: noop,
    onRestore: noop,
    onDelete: noop,
    onRepair: async () => undefined,
    ...over,
  };
}

const buttons = () => screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("workspace card", () => {
  it.each([
    ["closed", {}, "1h 01m today", ["Make this a Priority Workspace", "Timesheets", "Calendar", "Workspace settings", "Archive workspace"]],
    ["open", { open: true }, "Open now · 1h 01m today", ["Make this a Priority Workspace", "Timesheets", "Calendar", "Workspace settings", "Bring windows forward", "Tile all windows", "Close workspace"]],
    ["archived", { archived: true }, "1h 01m today", ["Timesheets", "Restore", "Delete forever"]],
    ["shared, no details", { ownActions: false, detail: false, canArchive: false }, "1h 01m today", ["Timesheets", "Calendar"]],
    ["without time tracking", { workspace: { id: "w", name: "Acme", timeTodaySeconds: null } }, null, null],
  ] as const)("%s", (_, over, line, controls) => {
    render(<WorkspaceCard {...props(over as Partial<CardProps>)} />);
    if (line) expect(screen.getByText(line)).toBeInTheDocument();
    else expect(screen.queryByText(/today/)).toBeNull();
    if (controls) expect(buttons()).toEqual(controls);
  });

  it("the card's \"Open\" tooltip stays on the card and off the buttons that do something else", () => {
    render(<WorkspaceCard {...props()} />);
    // A browser shows the title of the nearest element that has one; an empty one shows none.
    const tooltipOf = (el: HTMLElement) => el.closest("[title]")?.getAttribute("title");
    expect(tooltipOf(screen.getByRole("group", { name: "Acme" }))).toBe("Open Acme");
    for (const name of ["Timesheets", "Calendar", "Workspace settings", "Archive workspace"]) expect(tooltipOf(screen.getByRole("button", { name })), name).toBe("");
  });

  it("open sub-workspaces, badges and a live capture", async () => {
    const p = props({
      openSubs: [
        { id: "s1", name: "One" },
        { id: "s2", name: "Two" },
      ],
      due: { own: 1, subs: [{ name: "One", count: 2 }] },
      chat: 1,
      mail: 1,
      audible: true,
      live: { cam: true, mic: false, since: Date.now() - 125 * 60000, dismissed: false },
    });
    render(<WorkspaceCard {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "2 sub-workspaces open" }));
    expect(p.onFocusSubs).toHaveBeenCalledTimes(1);
    expect(p.onOpen).not.toHaveBeenCalled();
    expect(screen.getByTitle("4 items need your attention: 1 due in this Workspace, 2 due in One, 1 unread in chat")).toBeInTheDocument();
    expect(screen.getByTitle("1 new email since you last looked")).toBeInTheDocument();
    expect(screen.queryByTitle("Playing audio")).toBeNull();
    expect(screen.getByText("Camera is live")).toBeInTheDocument();
    expect(screen.getByText("Recording this workspace · 2h 5m")).toBeInTheDocument();
    expect(screen.getByRole("group", { name: "Acme" })).toHaveAttribute("title", "Open Acme");
  });
});
