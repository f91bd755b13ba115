import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { commandNamesModule, commandNamesOf } from "./gen-command-names.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const table = readFileSync(resolve(here, "../../app/core/command_table.cpp"), "utf8");

const fixture = (entries, size) =>
  [
    "constexpr std::array TABLE = {",
    ...entries.map((entry) => `    ${entry}`),
    "};",
    "",
    `static_assert(TABLE.size() == ${size});`,
  ].join("\n");

describe("the command names generated from the back end's table", () => {
  it("reads every name of the real table in its order", () => {
    const names = commandNamesOf(table);
    // The compiler checks the table's own size assertion, so the names read must be that many.
    const asserted = Number(/static_assert\(TABLE\.size\(\) == (\d+)\)/.exec(table)?.[1]);
    expect(asserted).toBeGreaterThan(400);
    expect(names).toHaveLength(asserted);
    expect(names).toContain("core_version");
    expect([...names].sort()).toEqual(names);
    expect(new Set(names).size).toBe(names.length);
  });

  it.each([
    ["a line of another form", fixture(['TableEntry { "a_name", Immediate },', "TableEntry { oops },"], 2), /unreadable command table line/],
    ["a count the table does not assert", fixture(['TableEntry { "a_name", Task },'], 2), /read 1 command names, the table holds 2/],
    ["no table at all", "int main() {}", /command table not found/],
    ["no size assertion", 'constexpr std::array TABLE = {\n    TableEntry { "a_name", Task },\n};', /size assertion not found/],
  ])("refuses %s", (_name, source, message) => {
    expect(() => commandNamesOf(source)).toThrow(message);
  });

  it("writes a module whose type is the union of the names", () => {
    const text = commandNamesModule(["a_name", "b_name"]);
    expect(text).toContain('export const COMMAND_NAMES = [\n  "a_name",\n  "b_name",\n] as const;');
    expect(text).toContain("export type CommandName = (typeof COMMAND_NAMES)[number];");
  });
});
