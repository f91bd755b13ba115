// Rules of the passwords screen that need no back end: the typed-password meter, the texts with
// counts, the recovery key's file, and how the vault's error messages read to the user.

export const MASTER_MIN_LENGTH = 10;

/** Labels of the typed-password score, and of a saved row's strength. */
export const SCORE_LABELS = ["Too short", "Strong", "Very Strong", "Immensely Strong", "Fort Knox"] as const;

const hasLower = (t: string) => /[a-z]/.test(t);
const hasUpper = (t: string) => /[A-Z]/.test(t);
const hasDigit = (t: string) => /[0-9]/.test(t);
const hasOther = (t: string) => /[^A-Za-z0-9]/.test(t);

/** Characters as a person counts them (an emoji is one, not two code units). */
export const charCount = (text: string) => [...text].length;

/** 0 under 10 characters; otherwise 1, plus one each for mixed case, a digit and anything else. */
export function passwordScore(text: string): number {
  if (charCount(text) < MASTER_MIN_LENGTH) return 0;
  return 1 + (hasLower(text) && hasUpper(text) ? 1 : 0) + (hasDigit(text) ? 1 : 0) + (hasOther(text) ? 1 : 0);
}

/** The four chips under a new master password, in the order shown, with whether each is met. */
export function passwordChips(text: string): Array<{ label: string; met: boolean }> {
  return [
    { label: "10+ characters", met: charCount(text) >= MASTER_MIN_LENGTH },
    { label: "Upper & lower", met: hasLower(text) && hasUpper(text) },
    { label: "A number", met: hasDigit(text) },
    { label: "A symbol", met: hasOther(text) },
  ];
}

/** The line under the meter. */
export function meterHint(text: string): string {
  if (text === "") return "10 characters minimum. A short sentence beats a scrambled word.";
  if (passwordScore(text) === 0) return "Too short - 10 characters minimum";
  return `${charCount(text)} characters`;
}

/** "{n} {word}{s}": the plural ending left out for exactly 1. */
export const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const RECOVERY_WARNING = "Anyone with this key can reset your Master Password. Keep it in a safe place.";

/** The downloaded file: every line ends in CR LF, as the file is meant to open anywhere. */
export function recoveryKeyFile(key: string): string {
  return ["Tovelin vault recovery key", "", key, "", RECOVERY_WARNING].map((line) => `${line}\r\n`).join("");
}

export const recoveryKeyGroups = (key: string) => key.split("-").filter((g) => g !== "");
/** The key's length as typed without its dashes. */
export const recoveryKeyLength = (key: string) => key.replace(/-/g, "").length;

/** Set-up: why the typed master password cannot be used yet, or null. */
export function setupProblem(password: string, confirm: string): string | null {
  if (passwordScore(password) === 0) return "Use at least 10 characters.";
  if (password !== confirm) return "Passwords don't match.";
  return null;
}

/** Reset with the recovery key: why the new master password cannot be used yet, or null. */
export function recoveryProblem(password: string, again: string): string | null {
  if (charCount(password) < MASTER_MIN_LENGTH) return "New master password must be at least 10 characters.";
  if (password !== again) return "The two new passwords don't match.";
  return null;
}

/** Change of master password in the settings: why it cannot go ahead yet, or null. */
export function changeProblem(password: string, again: string): string | null {
  if (charCount(password) < MASTER_MIN_LENGTH) return "The new password must be at least 10 characters.";
  if (password !== again) return "The two new passwords don't match. Nothing was changed.";
  return null;
}

/** An unlock error as the unlock view shows it. */
export function unlockErrorText(error: string): string {
  if (error.includes("wrong password")) return "That master password didn't work.";
  if (error.includes("invalid recovery key")) return "That recovery key didn't work.";
  return error;
}

export function changeMasterErrorText(error: string): string {
  if (error.includes("wrong password")) return "That isn't your current master password. Nothing was changed.";
  return `The change didn't go through: ${error}. Nothing was changed.`;
}

export function regenerateErrorText(error: string): string {
  if (error.includes("wrong password")) return "That isn't your master password. Your recovery key is unchanged.";
  return `A new key wasn't made: ${error}. Your recovery key is unchanged.`;
}

export const resetErrorText = (error: string) => `The vault wasn't reset: ${error}. Your passwords are as they were.`;

/** The auto-lock choices of the settings, in minutes. */
export const AUTOLOCK_CHOICES = [1, 5, 15, 30, 60, 240] as const;
export const autolockLabel = (mins: number) => (mins < 60 ? `${mins} min` : `${Math.floor(mins / 60)} hr`);

/** The unlock view's note on auto-lock; empty when the vault stays unlocked on this device. */
export function autoLockedNote(lockByDefault: boolean, autolockMins: number | null): string {
  if (!lockByDefault || autolockMins === null) return "";
  return `Auto-locked after ${counted(autolockMins, "minute")} idle. `;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The settings' sync line, with the local hours and minutes of the last sync. */
/** The vault's one line about what the service sent that was set aside; "" when nothing was. */
export function setAsideLine(setAside: number): string {
  if (setAside <= 0) return "";
  const what = setAside === 1 ? "1 change from the sync service was" : `${setAside} changes from the sync service were`;
  return `${what} set aside: nothing shows they come from your devices or your team (or they wait for an unlock), so your copies here are kept.`;
}

const ASIDE_NAMES: Record<string, [string, string]> = {
  vault: ["vault", "vaults"],
  key: ["vault key", "vault keys"],
  entry: ["saved login", "saved logins"],
  identity: ["vault identity", "vault identities"],
};

/** What waits aside, one line per kind and reason: "2 saved logins: <why>". */
export function asideReasons(items: readonly { what: string; why: string }[]): string[] {
  const groups = new Map<string, { what: string; why: string; count: number }>();
  for (const item of items) {
    const key = `${item.what}\u0000${item.why}`;
    const group = groups.get(key) ?? { what: item.what, why: item.why, count: 0 };
    group.count += 1;
    groups.set(key, group);
  }
  return [...groups.values()].map(({ what, why, count }) => {
    const [one, many] = ASIDE_NAMES[what] ?? ["record", "records"];
    return `${count} ${count === 1 ? one : many}: ${why}`;
  });
}

/** Why "Stay unlocked" is off on a computer without a keyring. */
export const NO_KEYRING_NOTE =
  "This computer has no keyring (secret service) to hold Tovelin's device key, so the key would sit in a file in the data folder and a copy of that folder could open your passwords. Tovelin asks for your master password each time it starts.";

export function syncLine(lastSyncMs: number | null): string {
  if (lastSyncMs === null) return "Vault sync - waiting for the first sync.";
  const at = new Date(lastSyncMs);
  return `Vault sync on - last synced ${two(at.getHours())}:${two(at.getMinutes())}. Passwords travel only as sealed data we can't read.`;
}

/**
 * The site of a new login as saved: an http(s) address becomes its scheme and host (or stays as typed
 * when it cannot be read); anything else is taken as a host and gets "https://".
 */
export function normaliseSite(typed: string): string {
  const site = typed.trim();
  const lower = site.toLowerCase();
  try {
    if (lower.startsWith("http://") || lower.startsWith("https://")) {
      const url = new URL(site);
      return `${url.protocol}//${url.host}`;
    }
    return `https://${new URL(`https://${site}`).host}`;
  } catch {
    return site;
  }
}
