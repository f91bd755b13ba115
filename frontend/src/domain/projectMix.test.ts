import { describe, expect, it } from "vitest";
import { entry } from "../test/timeEntryFixture";
import { projectMix } from "./projectMix";

describe("the project mix", () => {
  it("groups the project mix with unknown projects apart and no project last", () => {
    const names = new Map([
      ["p1", "Site"],
      ["p2", "Site"],
    ]);
    const rows = projectMix(
      [entry({ projectId: null, durationSeconds: 9000 }), entry({ projectId: "p1" }), entry({ projectId: "p2", durationSeconds: 7200 }), entry({ projectId: "gone", durationSeconds: 60 })],
      (e) => e.durationSeconds,
      names,
    );
    expect(rows.map((r) => [r.label, r.seconds, r.unknown])).toEqual([
      ["Site", 7200, false],
      ["Site (2)", 3600, false],
      ["Unknown project", 60, true],
      ["No project", 9000, false],
    ]);
  });
});
