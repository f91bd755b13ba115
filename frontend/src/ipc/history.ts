// Library commands the workspace toolbar calls: address suggestions and the helper windows.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const OmniSuggestionSchema = z.object({
  kind: z.string(),
  title: z.optional(z.nullable(z.string())),
  url: z.string(),
  tabId: z.optional(z.nullable(z.string())),
  windowId: z.optional(z.nullable(z.string())),
});
export type OmniSuggestion = z.infer<typeof OmniSuggestionSchema>;

export const omniboxSuggest = (workspaceId: string, query: string) =>
  invoke("omnibox_suggest", { workspaceId, query }, z.array(OmniSuggestionSchema));
export const openHistory = (workspaceId: string) => invoke("open_history", { workspaceId }, z.unknown());
export const openDownloads = (workspaceId: string) => invoke("open_downloads", { workspaceId }, z.unknown());
