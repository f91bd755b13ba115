import { z } from "zod/mini";
import { invoke } from "./bridge";

/** The preference's value, or null when the key has no row. */
export async function accountPrefGet(key: string): Promise<string | null> {
  return invoke("account_pref_get", { key }, z.nullable(z.string()));
}

/** Stores a preference; a null value clears it. */
export async function accountPrefSet(key: string, value: string | null): Promise<null> {
  return invoke("account_pref_set", { key, value }, z.null());
}
