import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, recordingTransport, removeFakeShell } from "../test/fakeShell";

afterEach(() => {
  vi.doUnmock("react");
  vi.doUnmock("react-dom/client");
  removeFakeShell();
  window.history.replaceState(null, "", "/");
});

const at = Math.floor(Date.now() / 1000);
const STANDUP = { id: "e1", title: "Standup", type: "event", startUnix: at, endUnix: at + 1800, dueUnix: null, plannedDate: null, allDay: false, occurrenceUnix: null };

function pageShell() {
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_holder: () => "me",
    list_workspaces: () => [{ id: "w1", name: "Acme", archivedAt: null }],
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_list: () => ({ folders: [], files: [{ id: "f1", name: "report.pdf", size: 10 }] }),
    cfm_usage: () => ({ bytesStored: 0, cap: 1 }),
    list_entries: () => [STANDUP],
  });
}

const SCREENS = [
  ["the calendar week's", "?view=calendar&ws=w1", ["list_entries"], "Standup"],
  ["the calendar month's", "?view=calendar&ws=w1&mode=month", ["list_entries"], "Standup"],
  ["the files screen's", "?view=files&ws=w1", ["get_workspace", "cfm_holder", "list_workspaces"], "report.pdf"],
] as const;

describe("a screen started before the frame's code", () => {
  // The page's first module runs before React and the frame are fetched: what it asks must not
  // wait for them. Here React cannot be loaded at all.
  it.each(SCREENS)("asks %s first reads without React", async (_, search, ahead) => {
    const shell = pageShell();
    vi.resetModules();
    const noReact = () => {
      throw new Error("React is not here yet");
    };
    vi.doMock("react", noReact);
    vi.doMock("react-dom/client", noReact);
    const { startScreen } = await import("./screenStart");
    await startScreen(search);
    expect(shell.commands()).toEqual(expect.arrayContaining([...ahead]));
  });

  // The page has one thread, which parses every script sent to it in the order they come: the
  // screen's code and the frame are fetched once its reads are out, not beside them.
  it.each([
    ["the calendar week's", "?view=calendar&ws=w1", "../views/calendar/CalendarView", ["list_entries"]],
    ["the files screen's", "?view=files&ws=w1", "../views/files/FilesScreen", ["get_workspace", "cfm_holder", "list_workspaces"]],
  ] as const)("asks %s first reads before its code and the frame are fetched", async (_, search, code, ahead) => {
    const shell = pageShell();
    vi.resetModules();
    let askedBeforeCode: string[] | null = null;
    vi.doMock(code, () => {
      askedBeforeCode = shell.commands();
      return {};
    });
    const askedBeforeFrame: string[][] = [];
    const { startScreen } = await import("./screenStart");
    await startScreen(search, () => askedBeforeFrame.push(shell.commands()));
    vi.doUnmock(code);
    expect(askedBeforeCode).toEqual(expect.arrayContaining([...ahead]));
    expect(askedBeforeFrame).toEqual([expect.arrayContaining([...ahead])]);
  });

  it("fetches the frame when the screen's reads cannot be asked", async () => {
    const shell = pageShell();
    vi.resetModules();
    vi.doMock("../views/calendar/firstRead", () => {
      throw new Error("the chunk could not be fetched");
    });
    const next = vi.fn();
    const { startScreen } = await import("./screenStart");
    await startScreen("?view=calendar&ws=w1", next);
    vi.doUnmock("../views/calendar/firstRead");
    expect(next).toHaveBeenCalledTimes(1);
    expect(shell.commands()).toEqual([]);
  });

  it.each(SCREENS)("hands %s reads to the frame, whose screen draws them and asks none again", async (_, search, ahead, text) => {
    const shell = pageShell();
    window.history.replaceState(null, "", `/${search}`);
    vi.resetModules();
    const { startScreen } = await import("./screenStart");
    const started = startScreen(search);
    const router = await import("./Router");
    const { ReporterProvider } = await import("../reporting/ReporterContext");
    const { Reporter } = await import("../reporting/reporter");
    const reporter = new Reporter(recordingTransport().transport);
    await router.preloadScreen(search, started);
    const { unmount } = render(
      <ReporterProvider reporter={reporter}>
        <router.Router search={search} />
      </ReporterProvider>,
    );
    try {
      expect(await screen.findByText(new RegExp(text))).toBeInTheDocument();
      for (const cmd of ahead) expect(shell.commands().filter((c) => c === cmd)).toHaveLength(1);
    } finally {
      unmount();
    }
  });

  it("starts nothing for a page without a screen of its own", async () => {
    const shell = pageShell();
    vi.resetModules();
    const { startScreen } = await import("./screenStart");
    const next = vi.fn();
    for (const search of ["", "?view=nothing&ws=w1", "?view=calendar"]) await expect(startScreen(search, next)).resolves.toBeUndefined();
    expect(shell.calls).toEqual([]);
    // The frame is fetched for each of them all the same.
    expect(next).toHaveBeenCalledTimes(3);
  });
});
