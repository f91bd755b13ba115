// Library bookmark commands the workspace toolbar calls.
import { z } from "zod";
import { invoke } from "./bridge";

export const toggleBookmark = (workspaceId: string, url: string, title: string) =>
  invoke("toggle_bookmark", { workspaceId, url, title }, z.unknown());
