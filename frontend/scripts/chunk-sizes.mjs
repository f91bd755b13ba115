// Prints, for each view's chunk, the bytes of script its page loads: the view's chunk and every
// chunk it imports, transitively, plus what index.html loads first. Reads dist/ as built.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2] ?? "dist/assets";
const html = readFileSync(join(dir, "..", "index.html"), "utf8");
const size = (f) => statSync(join(dir, f)).size;
const importsOf = (f) => [...readFileSync(join(dir, f), "utf8").matchAll(/from\s*["`]\.\/([^"`]+\.js)["`]/g)].map((m) => m[1]);
function closure(roots) {
  const seen = new Set();
  const walk = (f) => {
    if (seen.has(f)) return;
    seen.add(f);
    importsOf(f).forEach(walk);
  };
  roots.forEach(walk);
  return seen;
}
const dynamicImportsOf = (f) => [...readFileSync(join(dir, f), "utf8").matchAll(/import\(["`]\.\/([^"`]+\.js)["`]\)/g)].map((m) => m[1]);
const loaded = closure([...html.matchAll(/(?:src|href)="\.\/assets\/([^"]+\.js)"/g)].map((m) => m[1]));
const entry = [...loaded].find((f) => f.startsWith("index-"));
// The entry starts the frame (React with it) as its own import, beside the screen's reads: the
// frame is part of every page's first load all the same.
const first = closure([...loaded, ...dynamicImportsOf(entry).filter((f) => f.startsWith("pageStart-"))]);
const total = (set) => [...set].reduce((n, f) => n + size(f), 0);
const out = { entry: size(entry), first: total(first), views: {} };
for (const m of [...first].flatMap(dynamicImportsOf)) {
  const f = m;
  const name = f.replace(/-[A-Za-z0-9_-]{8}\.js$/, "");
  if (out.views[name] || first.has(f)) continue;
  const own = closure([f]);
  for (const g of first) own.delete(g);
  out.views[name] = total(own);
}
console.log(JSON.stringify(out, null, 1));
