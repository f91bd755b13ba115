// Writes src/ipc/generated/commandNames.ts from the back end's command table, so a command name the
// back end does not know fails the type check. Runs before every build, type check and test run.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const TABLE_SOURCE = resolve(here, "../../app/core/command_table.cpp");
const OUTPUT = resolve(here, "../src/ipc/generated/commandNames.ts");

/**
 * The command names of the table's source text, in table order. Throws when the table cannot be
 * found, an entry does not read as `TableEntry { "name", Kind }`, or the count differs from the
 * table's own size assertion.
 */
export function commandNamesOf(source) {
  const start = source.indexOf("constexpr std::array TABLE = {");
  if (start < 0) throw new Error("command table not found");
  const end = source.indexOf("\n};", start);
  if (end < 0) throw new Error("end of the command table not found");
  const names = [];
  const lines = source.slice(start, end).split("\n").slice(1);
  for (const line of lines) {
    const text = line.trim();
    if (text === "" || text.startsWith("//")) continue;
    const entry = /^TableEntry \{ "([a-z0-9_]+)", (Immediate|Task) \},$/.exec(text);
    if (!entry) throw new Error(`unreadable command table line: ${text}`);
    names.push(entry[1]);
  }
  const size = /static_assert\(TABLE\.size\(\) == (\d+)\);/.exec(source);
  if (!size) throw new Error("the command table's size assertion not found");
  if (names.length !== Number(size[1])) throw new Error(`read ${names.length} command names, the table holds ${size[1]}`);
  return names;
}

export function commandNamesModule(names) {
  const lines = names.map((name) => `  "${name}",`).join("\n");
  return (
    "// Generated from app/core/command_table.cpp by scripts/gen-command-names.mjs before every build;\n" +
    "// do not edit.\n\n" +
    `export const COMMAND_NAMES = [\n${lines}\n] as const;\n\n` +
    "/** A name the back end's command table holds. */\n" +
    "export type CommandName = (typeof COMMAND_NAMES)[number];\n"
  );
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const text = commandNamesModule(commandNamesOf(readFileSync(TABLE_SOURCE, "utf8")));
  mkdirSync(dirname(OUTPUT), { recursive: true });
  let previous = "";
  try {
    previous = readFileSync(OUTPUT, "utf8");
  } catch {
    // First run: nothing generated yet.
  }
  // Unchanged text is not rewritten, so a watcher or a build stamp sees no change.
  if (previous !== text) writeFileSync(OUTPUT, text);
}
