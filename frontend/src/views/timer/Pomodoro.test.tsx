import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { OnboardingScreen } from "../onboarding/OnboardingScreen";
import { SignInScreen } from "../signin/SignInScreen";
import { PomodoroButton, PomodoroDoneNotice, PomodoroPill } from "./Pomodoro";
import { untilNextSecond } from "./usePomodoro";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

const idle = {
  focusMin: 25,
  breakMin: 5,
  reps: 4,
  running: false,
  paused: false,
  phase: "focus",
  currentRep: 1,
  endsAtMs: null,
  remainingSec: 1500,
  breakPrompt: "",
};

describe("pomodoro views", () => {
  it("starts a run from the header's dialog with the steppers' values", async () => {
    const shell = installFakeShell({ pomodoro_get: () => idle, pomodoro_start: () => ({ ...idle, running: true }) });
    render(<PomodoroButton />);
    await waitFor(() => expect(shell.commands()).toContain("pomodoro_get"));
    fireEvent.click(screen.getByRole("button", { name: "Pomodoro focus timer" }));
    const dialog = await screen.findByRole("dialog", { name: "Start a Pomodoro" });
    expect(dialog.textContent).toContain("Focus, break, repeat - timed for you.");
    await waitFor(() => expect(dialog.textContent).toContain("1h 55m total"));
    const fewer = screen.getByRole("button", { name: "Less stints" });
    for (let i = 0; i < 3; i++) fireEvent.click(fewer);
    expect((fewer as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.textContent).toContain("x 1");
    expect(dialog.textContent).toContain("25m total");
    const more = screen.getByRole("button", { name: "More focus time" });
    for (let i = 0; i < 20; i++) fireEvent.click(more);
    expect((more as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.textContent).toContain("90 min");
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "pomodoro_start")?.args).toEqual({ focusMin: 90, breakMin: 5, reps: 1 }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the pill only while a run is under way, frozen while paused, with the panel's controls", async () => {
    const shell = installFakeShell({ pomodoro_get: () => idle, pomodoro_pause: () => idle, pomodoro_skip: () => idle, pomodoro_end: () => idle });
    const opened: boolean[] = [];
    const { container } = render(<PomodoroPill onOpenChange={(o) => opened.push(o)} />);
    await waitFor(() => expect(shell.commands()).toContain("pomodoro_get"));
    expect(container.textContent).toBe("");
    act(() => shell.fire("pomodoro", { ...idle, running: true, paused: true, remainingSec: 91, phase: "break", currentRep: 2 }));
    const pill = await screen.findByRole("button", { name: /1:31/ });
    expect(pill.getAttribute("title")).toBe("Pomodoro - click for controls");
    expect(pill.style.background).toBe("rgb(201, 198, 214)");
    fireEvent.click(pill);
    const panel = screen.getByRole("dialog", { name: "Pomodoro" });
    expect(panel.textContent).toContain("PAUSED");
    expect(panel.textContent).toContain("Session 2 of 4");
    expect(opened).toEqual([true]);
    // Running in a break: the suggestion with a capital, and Pause instead of Resume.
    act(() => shell.fire("pomodoro", { ...idle, running: true, phase: "break", endsAtMs: Date.now() + 60_000, remainingSec: 300, breakPrompt: "drink some water!" }));
    expect(panel.textContent).toContain("BREAK");
    expect(panel.textContent).toContain("Drink some water!");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(shell.commands().slice(-3)).toEqual(["pomodoro_pause", "pomodoro_skip", "pomodoro_end"]));
    expect(opened).toEqual([true, false]);
    act(() => shell.fire("pomodoro", idle));
    expect(container.textContent).toBe("");
  });

  it("counts down while running and says when a run is complete for seven seconds", async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ pomodoro_get: () => ({ ...idle, running: true, endsAtMs: Date.now() + 10_000 }) });
    render(
      <>
        <PomodoroPill />
        <PomodoroDoneNotice />
      </>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(screen.getByRole("button", { name: /0:10/ })).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(screen.getByRole("button", { name: /0:0[67]/ })).toBeTruthy();
    act(() => shell.fire("pomodoro-complete", null));
    expect(screen.getByRole("status").textContent).toContain("All sessions done - nice work.");
    await act(async () => void (await vi.advanceTimersByTimeAsync(7000)));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("the running pill's redraws", () => {
  it("wakes once for each second it shows, when that second begins, and not after the end", async () => {
    vi.useFakeTimers();
    // Half a second short of a whole count, so every change falls between two whole seconds.
    const started = Date.now();
    const shell = installFakeShell({ pomodoro_get: () => ({ ...idle, running: true, endsAtMs: started + 3_500 }) });
    render(<PomodoroPill />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(shell.commands()).toContain("pomodoro_get");
    expect(screen.getByRole("button", { name: /0:04/ })).toBeTruthy();
    // Each wake-up redraws the pill (and, in the program, every window sharing its web process).
    const wakes: string[] = [];
    while (vi.getTimerCount() > 0 && Date.now() < started + 10_000) {
      await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
      wakes.push(`${Date.now() - started} ${screen.getByRole("button").textContent}`);
    }
    expect(wakes).toEqual(["500 0:03", "1500 0:02", "2500 0:01", "3500 0:00"]);
  });

  it("moves the header's ring only when its arc moves by half a pixel, and keeps it that close", async () => {
    vi.useFakeTimers();
    const started = Date.now();
    // A 25 minute focus phase: the header's ring of 34 pixels moves a fifteenth of a pixel a second.
    installFakeShell({ pomodoro_get: () => ({ ...idle, running: true, endsAtMs: started + 1_500_000, remainingSec: 1500 }) });
    const { container } = render(<PomodoroButton />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    const arc = () => container.querySelectorAll("[data-pomodoro-ring] circle")[1] as SVGCircleElement;
    const length = Number(arc().getAttribute("stroke-dasharray"));
    const drawn = new Set<string>();
    for (let second = 1; second <= 30; second++) {
      await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
      const offset = arc().getAttribute("stroke-dashoffset") as string;
      drawn.add(offset);
      const exact = length * (1 - (Date.now() - started) / 1_500_000);
      expect(Math.abs(Number(offset) - exact)).toBeLessThanOrEqual(0.3);
    }
    // Thirty seconds move the arc two pixels: four half-pixel steps, not thirty redraws.
    expect(drawn.size).toBeLessThanOrEqual(5);
    expect(drawn.size).toBeGreaterThanOrEqual(3);
  });

  it.each<[string, number, number, number | null]>([
    ["half a second before a whole count", 10_500, 0, 500],
    ["on a whole count", 10_000, 0, 1000],
    ["a moment after a whole count", 10_000, 1, 999],
    ["in the last millisecond", 10_000, 9_999, 1],
    ["at the end", 10_000, 10_000, null],
    ["after the end", 10_000, 12_345, null],
  ])("waits until the next shown second %s", (_case, endsAt, now, wait) => {
    expect(untilNextSecond(endsAt, now)).toBe(wait);
  });
});

describe("the pill on the screens before Home", () => {
  const ELIGIBLE = { eligible: true, alreadyMigrated: false, workspaces: 3, workspacesActive: 2, workspacesArchived: 1 };
  it.each<[string, () => ReactElement, string, (() => void) | null]>([
    ["sign-in", () => <SignInScreen onSignedIn={() => undefined} />, "Sign in", null],
    ["password reset", () => <SignInScreen onSignedIn={() => undefined} />, "Reset your password", () => fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }))],
    ["onboarding", () => <OnboardingScreen onDone={() => undefined} />, "Bring your data across?", null],
  ])("the %s screen shows the run's pill at the top right, with its panel, and nothing without a run", async (_name, ui, heading, reach) => {
    const shell = installFakeShell({
      pomodoro_get: () => idle,
      pomodoro_pause: () => idle,
      account_pref_get: () => null,
      migration_self_status: () => ELIGIBLE,
    });
    const { container } = renderWithReporter(ui());
    await screen.findByRole("heading", { name: heading === "Reset your password" ? "Sign in" : heading });
    reach?.();
    await screen.findByRole("heading", { name: heading });
    await waitFor(() => expect(shell.commands()).toContain("pomodoro_get"));
    expect(container.querySelector("[data-pomodoro-pill]")).toBeNull();

    act(() => shell.fire("pomodoro", { ...idle, running: true, endsAtMs: Date.now() + 90_000, currentRep: 2 }));
    const corner = container.querySelector("[data-title-bar-pill]") as HTMLElement;
    const pill = within(corner).getByRole("button", { name: /1:(29|30)/ });
    expect(corner.className).toContain("right-3");
    fireEvent.click(pill);
    const panel = within(corner).getByRole("dialog", { name: "Pomodoro" });
    expect(panel.textContent).toContain("FOCUS SESSION");
    expect(panel.textContent).toContain("Session 2 of 4");
    fireEvent.click(within(panel).getByRole("button", { name: "Pause" }));
    await waitFor(() => expect(shell.commands()).toContain("pomodoro_pause"));
    // The screen itself is untouched by the pill.
    expect(screen.getByRole("heading", { name: heading })).toBeInTheDocument();

    act(() => shell.fire("pomodoro", idle));
    expect(container.querySelector("[data-pomodoro-pill]")).toBeNull();
    expect(screen.queryByRole("dialog", { name: "Pomodoro" })).toBeNull();
  });
});
