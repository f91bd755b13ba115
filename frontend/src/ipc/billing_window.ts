import { z } from "zod";
import { invoke } from "./bridge";

/** Opens the connection window on `url`, showing the loading page with `note` first. */
export async function billingOpenWindow(url: string, title: string, wide: boolean, note: string): Promise<null> {
  return invoke("billing_open_window", { url, title, wide, note }, z.unknown()).then(() => null);
}
