// Small local-storage flags the screens keep. Storage can be refused (private
// modes, quotas), so every access is guarded.

export const START_ON_HOME_KEY = "tovelin.home.startOnHome";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** "Always start on the Home screen": on unless the flag is exactly "0". */
export function readStartOnHome(): boolean {
  try {
    return storage()?.getItem(START_ON_HOME_KEY) !== "0";
  } catch {
    return true;
  }
}

export function writeStartOnHome(on: boolean): void {
  try {
    storage()?.setItem(START_ON_HOME_KEY, on ? "1" : "0");
  } catch {
    // The switch still works for this session.
  }
}

/** The document element and storage, as the theme needs them. */
export function documentThemeTarget() {
  return { root: document.documentElement, storage: storage() };
}
