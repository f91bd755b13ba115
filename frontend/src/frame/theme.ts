export const DARK_KEY = "tovelin.dark";

export interface ThemeTarget {
  root: { classList: { toggle(name: string, force: boolean): unknown } };
  storage: Pick<Storage, "getItem" | "setItem"> | null;
}

/** Applies a theme: the "dark" class on the document element and the remembered flag. */
export function applyTheme(dark: boolean, target: ThemeTarget): void {
  target.root.classList.toggle("dark", dark);
  try {
    target.storage?.setItem(DARK_KEY, dark ? "1" : "0");
  } catch {
    // A storage that refuses writes only costs the first paint of the next load.
  }
}

/** The remembered theme for the first paint: dark only when the flag is exactly "1". */
export function rememberedDark(storage: Pick<Storage, "getItem"> | null): boolean {
  try {
    return storage?.getItem(DARK_KEY) === "1";
  } catch {
    return false;
  }
}

/** A "theme-changed" payload means dark only when it is exactly the boolean true. */
export function darkFromPayload(payload: unknown): boolean {
  return payload === true;
}
