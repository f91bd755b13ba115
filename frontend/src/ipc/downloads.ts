// The download list of a workspace.
import { z } from "zod/mini";
import { invoke } from "./bridge";
import type { DownloadEntry } from "../domain/downloads";

export const DownloadEntrySchema = z.object({
  id: z.string(),
  url: z.string(),
  filename: z.string(),
  path: z.string(),
  totalBytes: z.number(),
  receivedBytes: z.number(),
  state: z.string(),
  startedAt: z.number(),
}) satisfies z.ZodMiniType<DownloadEntry>;

const done = z.unknown();

export const downloadsChangedEvent = (workspaceId: string) => `downloads-changed-${workspaceId}` as const;
export const listDownloads = (workspaceId: string) => invoke("list_downloads", { workspaceId }, z.array(DownloadEntrySchema));
export const clearDownloads = (workspaceId: string) => invoke("clear_downloads", { workspaceId }, done);
export const deleteDownload = (id: string) => invoke("delete_download", { id }, done);
export const openDownload = (path: string) => invoke("open_download", { path }, done);
export const revealDownload = (path: string) => invoke("reveal_download", { path }, done);
