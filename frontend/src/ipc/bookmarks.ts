// Library bookmark commands the workspace toolbar calls: the star button and the bookmarks bar.
import { z } from "zod/mini";
import { invoke } from "./bridge";

/** True when the call added a bookmark, false when it removed one or refused the address. */
export const toggleBookmark = (workspaceId: string, url: string, title: string) =>
  invoke("toggle_bookmark", { workspaceId, url, title }, z.boolean());

export const isBookmarked = (workspaceId: string, url: string) => invoke("is_bookmarked", { workspaceId, url }, z.boolean());
