import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

/** "core_version": the version text "{version} · {build stamp}"; empty in browser mode. */
export async function coreVersion(): Promise<string> {
  if (!inShell()) return "";
  return invoke("core_version", {}, z.string());
}
