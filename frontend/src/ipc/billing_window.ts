import { z } from "zod/mini";
import { invoke } from "./bridge";

/** Opens the connection window on `url`, showing the loading page with `note` first. */
export async function billingOpenWindow(url: string, title: string, wide = false, note: string | null = null): Promise<null> {
  return invoke("billing_open_window", { url, title, wide, note }, z.unknown()).then(() => null);
}

/** Closes the connection window, if one is open. */
export async function billingCloseWindow(): Promise<null> {
  return invoke("billing_close_window", {}, z.unknown()).then(() => null);
}
