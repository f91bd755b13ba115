// No module of the front end may reach itself through its imports: a cycle makes what a module sees
// at load time depend on which module was loaded first. Type-only imports are erased by the
// compiler and do not count. ESLint checks the same with import/no-cycle (npm run lint); this test keeps
// the check inside the test run.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../src");
const EXTENSIONS = [".ts", ".tsx"];

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return EXTENSIONS.some((ext) => name.endsWith(ext)) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

function resolveImport(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  const candidates = [base, ...EXTENSIONS.map((ext) => base + ext), ...EXTENSIONS.map((ext) => join(base, "index" + ext))];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null;
}

/** The modules `file` imports at run time (type-only imports and re-exports left out). */
export function runtimeImports(file, text) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found = [];
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      const clause = statement.importClause;
      if (clause?.isTypeOnly) continue;
      const named = clause?.namedBindings;
      // `import { type A, type B } from` is erased as a whole.
      if (clause && !clause.name && named && ts.isNamedImports(named) && named.elements.length > 0 && named.elements.every((e) => e.isTypeOnly))
        continue;
      found.push(statement.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(statement) && statement.moduleSpecifier && !statement.isTypeOnly) {
      found.push(statement.moduleSpecifier.text);
    }
  }
  return found.map((specifier) => resolveImport(file, specifier)).filter((path) => path !== null);
}

/** Every cycle of the graph, each once, as a list of files starting at its first member. */
export function cyclesOf(graph) {
  const cycles = [];
  const state = new Map(); // file -> "active" | "done"
  const stack = [];
  const visit = (file) => {
    state.set(file, "active");
    stack.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === "active") cycles.push(stack.slice(stack.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

describe("imports of the front end", () => {
  it("form no cycle", () => {
    const graph = new Map(sourceFiles(SRC).map((file) => [file, runtimeImports(file, readFileSync(file, "utf8"))]));
    const cycles = cyclesOf(graph).map((cycle) => [...cycle, cycle[0]].map((file) => relative(SRC, file)).join(" -> "));
    expect(cycles).toEqual([]);
  });

  it("finds a cycle and ignores type-only imports", () => {
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a"]],
      ["d", ["a"]],
    ]);
    expect(cyclesOf(graph)).toEqual([["a", "b", "c"]]);
    expect(runtimeImports("/x/m.ts", 'import type { A } from "./a";\nimport { type B } from "./b";\nimport { c } from "./nowhere";')).toEqual([]);
  });
});

/** Every file `roots` load through their static imports: what the view's page parses before it shows. */
export function reachedFrom(roots, importsOf) {
  const seen = new Set();
  const walk = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    importsOf(file).forEach(walk);
  };
  roots.forEach(walk);
  return seen;
}

// The folders of views/ that hold a page the router loads on its own, and Home (the main window's
// screen). A workspace window's toolbar and side strip are two thin views of their own; what they
// share with a screen belongs in components/ or hooks/, or each would load that screen's chunk.
function screenFolders() {
  const router = readFileSync(join(SRC, "frame/Router.tsx"), "utf8");
  const folders = [...router.matchAll(/import\(\s*"\.\.\/(views\/[^/"]+)\//g)].map((m) => m[1]);
  return new Set([...folders, "views/home"]);
}

describe("the toolbar and the side strip", () => {
  const importsOf = (file) => runtimeImports(file, readFileSync(file, "utf8"));

  it("know the screens they must not reach", () => {
    const folders = screenFolders();
    for (const folder of ["views/home", "views/downloads", "views/library", "views/toolbar", "views/rail"]) expect(folders).toContain(folder);
  });

  it.each([
    ["views/toolbar/WorkspaceToolbar.tsx", "views/toolbar"],
    ["views/rail/StickiesRail.tsx", "views/rail"],
  ])("%s loads no module of Home or of another screen", (entry, own) => {
    const reached = [...reachedFrom([join(SRC, entry)], importsOf)].map((file) => relative(SRC, file));
    const others = [...screenFolders()].filter((folder) => folder !== own);
    expect(reached.filter((file) => others.some((folder) => file.startsWith(folder + "/")))).toEqual([]);
  });
});

describe("a shared chunk's file name", () => {
  it.each([
    [["/w/frontend/src/ipc/home.ts"], "assets/ipc-[name]-[hash].js"],
    [["/w/frontend/src/ipc/events.ts", "/w/frontend/src/ipc/timer.ts"], "assets/ipc-[name]-[hash].js"],
    [["/w/frontend/node_modules/zod/v4/core/core.js", "/w/frontend/src/ipc/bridge.ts"], "assets/[name]-[hash].js"],
    [["/w/frontend/src/views/home/Icons.tsx"], "assets/[name]-[hash].js"],
    [["/w/frontend/src/domain/ipc/x.ts"], "assets/[name]-[hash].js"],
  ])("of %j is %s", async (moduleIds, expected) => {
    const { chunkFileName } = await import("../vite.config");
    expect(chunkFileName({ name: "x", moduleIds })).toBe(expected);
  });
});
