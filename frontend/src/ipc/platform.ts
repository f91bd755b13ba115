import { z } from "zod/mini";
import { invoke } from "./bridge";
import { billingOpenWindow } from "./billing_window";

export const PlatformFactsSchema = z.object({
  arch: z.string(),
  model: z.nullable(z.string()),
  os: z.string(),
  osBuild: z.nullable(z.string()),
  osVersion: z.string(),
});
export type PlatformFacts = z.infer<typeof PlatformFactsSchema>;

export async function platformFacts(): Promise<PlatformFacts> {
  return invoke("platform_facts", {}, PlatformFactsSchema);
}

/** The text used to name a web address: its host without a leading "www.". */
export function hostLabel(address: string): string {
  try {
    const host = new URL(address).host;
    if (!host) return "the page";
    return host.replace(/^www\./i, "");
  } catch {
    return "the page";
  }
}

/**
 * Opens an address. Web addresses open in the application's connection window
 * (so the user stays inside the product); anything else goes to the system.
 */
export async function openExternal(address: string, title?: string): Promise<null> {
  if (/^https?:\/\//i.test(address)) {
    const label = title ?? hostLabel(address);
    return billingOpenWindow(address, label, true, label);
  }
  return invoke("open_external", { url: address }, z.null());
}
