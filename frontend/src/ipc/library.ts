// Typed wrappers of the library's commands that its screens call: history, bookmarks, the
// bookmark import and the pinned links (the toolbar's own calls are in history.ts).
import { z } from "zod/mini";
import { invoke } from "./bridge";
import { readOn } from "./readOn";
import { invokePage } from "./rows";

export const HistoryEntrySchema = z.object({ id: z.string(), url: z.string(), title: z.string(), visitedAt: z.number() });
export type HistoryEntry = z.infer<typeof HistoryEntrySchema>;

export const BookmarkSchema = z.object({ id: z.string(), url: z.string(), title: z.string() });
export type Bookmark = z.infer<typeof BookmarkSchema>;

export const BmNodeSchema = z.object({
  id: z.string(),
  kind: z.enum(["folder", "bookmark"]),
  parentId: z.string(),
  title: z.string(),
  url: z.nullable(z.string()),
  position: z.number(),
});
export type BmNode = z.infer<typeof BmNodeSchema>;

export const StickySchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  name: z.string(),
  url: z.string(),
  icon: z.nullable(z.string()),
  position: z.number(),
});
export type Sticky = z.infer<typeof StickySchema>;

export const BrowserProfileSchema = z.object({ browser: z.string(), dir: z.string(), name: z.string() });
export type BrowserProfile = z.infer<typeof BrowserProfileSchema>;

export const ImportSummarySchema = z.object({ folders: z.number(), bookmarks: z.number() });
export type ImportSummary = z.infer<typeof ImportSummarySchema>;

const done = z.unknown();

export const listHistory = (workspaceId: string) => invoke("list_history", { workspaceId }, z.array(HistoryEntrySchema));
/** A page of every visit of the workspace, newest first, those matching `search` when it is not blank, and how many there are. */
export const listHistoryPage = (workspaceId: string, search: string, offset: number, limit: number) =>
  readOn(
    `list_history ${workspaceId} ${search}`,
    offset,
    (row: { visitedAt: number; id: string }) => ({ visitedAt: row.visitedAt, id: row.id }),
    (after) => invoke("list_history", { workspaceId, search, offset, limit, ...(after && { after }) }, z.object({ rows: z.array(HistoryEntrySchema), total: z.number() })),
  );
export const clearHistory = (workspaceId: string) => invoke("clear_history", { workspaceId }, done);
export const deleteHistoryEntry = (id: string) => invoke("delete_history_entry", { id }, done);
export const listBookmarks = (workspaceId: string) => invoke("list_bookmarks", { workspaceId }, z.array(BookmarkSchema));
export const listBookmarkTree = (workspaceId: string) => invoke("list_bookmark_tree", { workspaceId }, z.array(BmNodeSchema));

/** One line of the bookmarks page: a node with its depth, index among its siblings, child count and root. */
export const BmLineSchema = z.extend(BmNodeSchema, { depth: z.number(), index: z.number(), childCount: z.number(), root: z.string() });
export type BmLine = z.infer<typeof BmLineSchema>;
// What a page of lines answers beside its rows.
const BmLinesCountsSchema = z.object({
  total: z.number(),
  /** How many of all the lines are the bar's (they come first). */
  barLines: z.number(),
  barChildren: z.number(),
  otherChildren: z.number(),
});
export type BmLinesPage = z.infer<typeof BmLinesCountsSchema> & { rows: BmLine[] };
// A line's place in the tree's order as the back end reads on after it.
const lineKeyOf = (line: BmLine) => ({ id: line.id, kind: line.kind, parentId: line.parentId, position: line.position, index: line.index });
/**
 * A page of the lines the bookmarks page shows: the bar's then the other bookmarks', each folder of
 * `expanded` followed by its children; with a search, the bookmarks anywhere that hold it.
 */
// The next page is read after the last line held: a page far down then costs the page, and a line
// written or deleted before it meanwhile neither repeats nor skips one. The key is a place in the
// tree's order, which opening a folder does not change (and the list read again from its top after
// one is opened ends its own pages), so the open folders are not part of the list's name.
export const listBookmarkLines = (workspaceId: string, expanded: readonly string[], search: string, offset: number, limit: number) =>
  readOn(`list_bookmark_tree ${workspaceId} ${search}`, offset, lineKeyOf, (after) =>
    invokePage("list_bookmark_tree", { workspaceId, expanded, search, offset, limit, ...(after && { after }) }, BmLineSchema, BmLinesCountsSchema),
  );
export const createBookmarkFolder = (workspaceId: string, parentId: string, title: string) =>
  invoke("create_bookmark_folder", { workspaceId, parentId, title }, BmNodeSchema);
export const renameFolder = (workspaceId: string, id: string, title: string) => invoke("rename_folder", { workspaceId, id, title }, done);
export const renameBookmark = (workspaceId: string, id: string, title: string) => invoke("rename_bookmark", { workspaceId, id, title }, done);
export const deleteFolder = (workspaceId: string, id: string) => invoke("delete_folder", { workspaceId, id }, done);
export const deleteBookmark = (workspaceId: string, id: string) => invoke("delete_bookmark", { workspaceId, id }, done);
export const moveNode = (workspaceId: string, id: string, kind: string, parentId: string, index: number) =>
  invoke("move_node", { workspaceId, id, kind, parentId, index }, done);

export const listBrowserProfiles = () => invoke("list_browser_profiles", {}, z.array(BrowserProfileSchema));
export const importBrowserBookmarks = (workspaceId: string, browser: string, dir: string) =>
  invoke("import_browser_bookmarks", { workspaceId, browser, dir }, ImportSummarySchema);

export const listStickies = (workspaceId: string) => invoke("list_stickies", { workspaceId }, z.array(StickySchema));
export const addSticky = (workspaceId: string, name: string, url: string, icon: string | null) =>
  invoke("add_sticky", { workspaceId, name, url, icon }, StickySchema);
export const updateSticky = (id: string, name: string, url: string, icon: string | null) =>
  invoke("update_sticky", { id, name, url, icon }, done);
export const deleteSticky = (id: string) => invoke("delete_sticky", { id }, done);
export const moveSticky = (id: string, targetWorkspaceId: string) => invoke("move_sticky", { id, targetWorkspaceId }, done);
export const reorderStickies = (workspaceId: string, orderedIds: string[]) => invoke("reorder_stickies", { workspaceId, orderedIds }, done);
