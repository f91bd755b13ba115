import { z } from "zod/mini";
import { invoke } from "./bridge";

/** Pulls once from the cloud; answers the number of changes applied. */
export async function syncPull(): Promise<number> {
  return invoke("sync_pull", {}, z.number());
}
