import { z } from "zod/mini";
import { invoke } from "./bridge";

export async function createTab(
  workspaceId: string,
  windowId: string | null,
  url: string | null,
  incognito: boolean | null = null,
): Promise<unknown> {
  return invoke("create_tab", { workspaceId, windowId, url, incognito }, z.unknown());
}

export const openCalendar = (workspaceId: string, windowId: string | null) =>
  createTab(workspaceId, windowId, "tovelin://calendar");
export const openBookmarksManager = (workspaceId: string, windowId: string | null) =>
  createTab(workspaceId, windowId, "tovelin://bookmarks");
export const openPasswordsManager = (workspaceId: string, windowId: string | null) =>
  createTab(workspaceId, windowId, "tovelin://passwords");
