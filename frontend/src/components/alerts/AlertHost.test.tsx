import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { AlertHost } from "./AlertHost";
import { ChimePlayer } from "./chimePlayer";

interface ToneRecord {
  frequency: number;
  start: number;
  stop: number;
  ramps: Array<[string, number, number]>;
}

/** Records what a chime schedules instead of playing it. */
function fakeAudio(currentTime = 10) {
  const tones: ToneRecord[] = [];
  let created = 0;
  class FakeContext {
    state = "suspended";
    currentTime = currentTime;
    destination = {};
    constructor() {
      created += 1;
    }
    resume() {
      this.state = "running";
      return Promise.resolve();
    }
    createOscillator() {
      const tone: ToneRecord = { frequency: 0, start: -1, stop: -1, ramps: [] };
      tones.push(tone);
      return {
        type: "",
        frequency: {
          set value(v: number) {
            tone.frequency = v;
          },
        },
        connect: () => undefined,
        start: (t: number) => (tone.start = t),
        stop: (t: number) => (tone.stop = t),
        tone,
      };
    }
    createGain() {
      const ramps = () => tones[tones.length - 1]!.ramps;
      return {
        gain: {
          setValueAtTime: (v: number, t: number) => ramps().push(["set", v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => ramps().push(["exp", v, t]),
        },
        connect: () => undefined,
      };
    }
  }
  return { tones, created: () => created, ctor: FakeContext as unknown as new () => AudioContext };
}

afterEach(removeFakeShell);

describe("alert host", () => {
  it.each([
    ["complete", [660, 880, 1174]],
    ["mystery", [880, 1174]],
  ])("plays %s as %j, 0.17 s apart", (name, frequencies) => {
    const shell = installFakeShell();
    const audio = fakeAudio();
    render(<AlertHost player={new ChimePlayer(() => audio.ctor)} />);
    act(() => shell.fire("tovelin-chime", name));
    expect(audio.tones.map((t) => t.frequency)).toEqual(frequencies);
    audio.tones.forEach((t, k) => {
      const start = 10 + 0.17 * k;
      expect(t.start).toBeCloseTo(start);
      expect(t.stop).toBeCloseTo(start + 0.95);
      expect(t.ramps.map(([kind, v]) => [kind, v])).toEqual([["set", 0.0001], ["exp", 0.075], ["exp", 0.0001]]);
      expect(t.ramps[1]![2]).toBeCloseTo(start + 0.07);
      expect(t.ramps[2]![2]).toBeCloseTo(start + 0.9);
    });
  });

  it("creates one audio context, on the first gesture, and stays silent without audio", () => {
    const shell = installFakeShell();
    const audio = fakeAudio();
    render(<AlertHost player={new ChimePlayer(() => audio.ctor)} />);
    fireEvent.pointerDown(window);
    fireEvent.keyDown(window);
    act(() => shell.fire("tovelin-chime", "alert"));
    expect(audio.created()).toBe(1);

    const silent = new ChimePlayer(() => null);
    expect(() => silent.play("alert")).not.toThrow();
  });

  it("lists held alerts, replaces a shown list, ignores an empty one and closes on OK", async () => {
    const shell = installFakeShell();
    render(<AlertHost player={new ChimePlayer(() => null)} />);
    act(() => shell.fire("focus-held-alerts", []));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    act(() =>
      shell.fire("focus-held-alerts", [
        { workspace: null, title: "Due soon", body: "" },
        { workspace: "Acme", title: "New invite", body: "From Bo" },
      ]),
    );
    expect(screen.getByText("While you were busy")).toBeInTheDocument();
    expect(screen.getByText("we kept the following alerts from disturbing you:")).toBeInTheDocument();
    const rows = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toEqual(["TovelinDue soon", "AcmeNew inviteFrom Bo"]);

    act(() => shell.fire("focus-held-alerts", [{ workspace: "Zed", title: "Later one", body: "" }]));
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});
