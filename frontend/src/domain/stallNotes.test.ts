import { describe, expect, it } from "vitest";
import { stallReducer, type StallEvent, type StallNotes } from "./stallNotes";

const run = (events: StallEvent[]) => events.reduce<StallNotes>(stallReducer, {});

describe("stall notes", () => {
  it("shows waiting, then stalled; a commit drops only a note that is still waiting", () => {
    expect(run([{ type: "waiting", tabId: "t", url: "https://a.test/" }, { type: "clear", tabId: "t" }])).toEqual({});
    const dead = run([
      { type: "waiting", tabId: "t", url: "https://a.test/" },
      { type: "stalled", tabId: "t", url: "https://a.test/" },
      { type: "clear", tabId: "t" },
    ]);
    expect(dead).toEqual({ t: { url: "https://a.test/", dead: true } });
    expect(stallReducer(dead, { type: "dismiss", tabId: "t" })).toEqual({});
  });

  it("drops the notes of tabs that left the window", () => {
    const notes = run([
      { type: "waiting", tabId: "a", url: "u" },
      { type: "stalled", tabId: "b", url: "v" },
      { type: "tabs", ids: ["a"] },
    ]);
    expect(Object.keys(notes)).toEqual(["a"]);
  });
});
