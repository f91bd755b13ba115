import { act, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { DEFAULT_APP_SETTINGS } from "../../ipc";
import { HomeScreen } from "./HomeScreen";
import { workspaceRecord } from "../../test/homeFixtures";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});


// Each answer arrives on its own, some milliseconds apart, as the program's answers do.
const later = <T,>(ms: number, value: () => T) => () => new Promise<T>((resolve) => setTimeout(() => resolve(value()), ms));

// What the program holds; a test changes it "elsewhere" between readings.
function homeState() {
  const held = { names: { a: "Acme", b: "Beta" } as Record<string, string>, audible: [] as string[] };
  const shell = installFakeShell({
    list_workspaces: later(3, () => Object.entries(held.names).map(([id, name]) => workspaceRecord(id, name))),
    get_time_today: later(5, () => 60),
    list_pending_workspaces: later(7, () => []),
    calendar_due_counts: later(9, () => [{ workspaceId: "a", count: 1 }]),
    team_memberships: later(11, () => []),
    list_open_workspaces: later(2, () => []),
    audio_state: later(13, () => held.audible),
    media_state: later(15, () => []),
    account_pref_get: ({ key }) => (key === "org_workspace_id" ? "a" : null),
    account_pref_set: () => null,
    get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, firstName: "Ada" }),
    sync_first_round_done: () => true,
  });
  return { held, shell };
}

const READ_ON_FOCUS = ["list_workspaces", "list_pending_workspaces", "calendar_due_counts", "team_memberships", "audio_state", "media_state"];

// A millisecond at a time, each in its own act: React renders what each answer changed before the
// next one arrives, as in the program (one act around all of it would batch every answer).
async function settle(ms = 100) {
  for (let i = 0; i < ms; i++) await act(async () => vi.advanceTimersByTimeAsync(1));
}

describe("Home on focus", () => {
  it.each([
    { name: "one focus", focuses: 1 },
    { name: "two focus events close together", focuses: 2 },
  ])("$name: reads each thing once and shows a change made elsewhere in one render", async ({ focuses }) => {
    vi.useFakeTimers();
    const { held, shell } = homeState();
    let commits = 0;
    render(
      <Profiler id="home" onRender={() => void commits++}>
        <HomeScreen onSessionExpired={() => undefined} />
      </Profiler>,
    );
    await settle();
    expect(screen.getByRole("group", { name: "Beta" })).toBeInTheDocument();

    held.names.b = "Beta Renamed";
    held.audible = ["b"];
    shell.calls.length = 0;
    commits = 0;
    for (let i = 0; i < focuses; i++) {
      fireEvent.focus(window);
      await settle(1);
    }
    await settle();

    expect(screen.getByRole("group", { name: "Beta Renamed" })).toBeInTheDocument();
    for (const cmd of READ_ON_FOCUS) expect(shell.commands().filter((c) => c === cmd), cmd).toHaveLength(1);
    expect(shell.commands().filter((c) => c === "get_time_today")).toHaveLength(2);
    // The workspaces' answers make one render and the badges' one; nothing else re-reads.
    expect(commits).toBeLessThanOrEqual(2);

    // Nothing changed since: a later focus (after the window lost it) reads again and renders nothing.
    fireEvent.blur(window);
    commits = 0;
    shell.calls.length = 0;
    fireEvent.focus(window);
    await settle();
    expect(shell.commands().filter((c) => c === "list_workspaces")).toHaveLength(1);
    expect(commits).toBe(0);
  });

  it("a change announced while a reading runs is read once more after it", async () => {
    vi.useFakeTimers();
    const { held, shell } = homeState();
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await settle();

    shell.calls.length = 0;
    fireEvent.focus(window);
    await settle(4); // the list was answered; the rest of the reading still runs
    held.names.a = "Acme Moved";
    act(() => {
      shell.fire("calendar-changed", null);
      shell.fire("calendar-changed", null);
    });
    await settle();

    expect(screen.getByRole("group", { name: "Acme Moved" })).toBeInTheDocument();
    expect(shell.commands().filter((c) => c === "list_workspaces")).toHaveLength(2);
  });

  it("reads once for what one sync round announces together, and shows the change", async () => {
    vi.useFakeTimers();
    const { held, shell } = homeState();
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await settle();

    shell.calls.length = 0;
    held.names.b = "Beta Pulled";
    act(() => {
      shell.fire("sync-applied", 2);
      shell.fire("calendar-changed", null);
    });
    await settle();

    expect(screen.getByRole("group", { name: "Beta Pulled" })).toBeInTheDocument();
    expect(shell.commands().filter((c) => c === "list_workspaces")).toHaveLength(1);
  });
});
