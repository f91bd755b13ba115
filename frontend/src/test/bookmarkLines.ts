import { pagedAnswer } from "./pagedList";

/** A bookmark tree node as the back end holds it. */
export type Node = { id: string; kind: string; parentId: string; title: string; url: string | null; position: number };

// "list_bookmark_tree" as the back end answers it: the whole tree without a limit, else a page of
// the lines shown (open folders followed by their children; with a search, the matching bookmarks).
export function bookmarkLines(tree: readonly Node[], args: Record<string, unknown>) {
  if (typeof args.limit !== "number") return tree;
  const open = new Set((args.expanded as string[] | undefined) ?? []);
  const search = String(args.search ?? "").toLowerCase();
  // Children by parent, made once a call: a lookup per line over thousands of lines would make
  // the stand-in, not the screen, what the test waits for.
  const byParent = new Map<string, Node[]>();
  for (const n of tree) {
    const siblings = byParent.get(n.parentId);
    if (siblings) siblings.push(n);
    else byParent.set(n.parentId, [n]);
  }
  for (const list of byParent.values()) list.sort((a, b) => a.position - b.position);
  const kids = (parent: string) => byParent.get(parent) ?? [];
  const lines: object[] = [];
  let barLines = 0;
  const walk = (parent: string, depth: number, root: string) =>
    kids(parent).forEach((n, index) => {
      const hit = !search || (n.kind === "bookmark" && (n.title.toLowerCase().includes(search) || (n.url ?? "").includes(search)));
      if (hit) {
        lines.push({ ...n, depth: search ? 0 : depth, index, childCount: kids(n.id).length, root });
        if (root === "bar") barLines += 1;
      }
      if (n.kind === "folder" && (search || open.has(n.id))) walk(n.id, depth + 1, root);
    });
  walk("bar", 0, "bar");
  walk("other", 0, "other");
  const counts = { barLines, barChildren: kids("bar").length, otherChildren: kids("other").length };
  // After a line still there, the page starts right after it; any other page by its offset.
  const after = (args.after as { id?: string } | undefined)?.id;
  const from = after === undefined ? -1 : lines.findIndex((line) => (line as Node).id === after);
  if (from >= 0) return { rows: lines.slice(from + 1, from + 1 + args.limit), total: lines.length, ...counts };
  return pagedAnswer(lines, args, counts);
}
