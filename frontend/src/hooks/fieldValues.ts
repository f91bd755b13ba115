/**
 * What the named text fields of a form hold at this moment, read from the page itself. A submit
 * reads these rather than the component's state: under load the click that submits can be handled
 * before the render that takes in the last keys typed, and the text sent would lose them.
 * Check boxes, radio buttons and unnamed fields are left out.
 */
export function fieldValues(form: HTMLFormElement | null | undefined): Record<string, string> {
  const values: Record<string, string> = {};
  if (!form) return values;
  for (const element of Array.from(form.elements)) {
    if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)) continue;
    if (!element.name || (element instanceof HTMLInputElement && (element.type === "checkbox" || element.type === "radio"))) continue;
    values[element.name] = element.value;
  }
  return values;
}

/** `state` with each of `keys` replaced by the form's field of that name, where the form has one. */
export function withFieldValues<T extends object, K extends keyof T & string>(state: T, form: HTMLFormElement | null | undefined, keys: readonly K[]): T {
  const typed = fieldValues(form);
  const merged = { ...state };
  for (const key of keys) {
    const value = typed[key];
    if (value !== undefined) (merged as Record<string, unknown>)[key] = value;
  }
  return merged;
}

/** What a field holds now (see `fieldValues`); `fallback` while the field is not on the page. */
export function valueOf(field: { value: string } | null | undefined, fallback: string): string {
  return field ? field.value : fallback;
}

// When the page last saw a key or a change of a text field (performance.now()).
let lastTypingAt = -Infinity;

/**
 * Before a press acts, the focused text field tells the page's components what it holds: a field
 * whose last keys the components have not taken in yet gets an input event, so their state (and
 * every handler of the click that follows) sees the whole text. A field they are up to date with
 * is not reported again. A press on the submit button of the field's own form leaves the keyboard
 * in the field: the engine hands keys to the page one at a time, so under load a click can arrive
 * before keys typed ahead of it, and those must still land in the field (see `typingSettled`).
 * Answers the function that removes the listeners.
 */
export function flushTypedTextOnPress(doc: Document = document): () => void {
  const textField = () => {
    const field = doc.activeElement;
    return field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement ? field : null;
  };
  const flush = () => textField()?.dispatchEvent(new Event("input", { bubbles: true }));
  const keepFocus = (event: MouseEvent) => {
    flush();
    const field = textField();
    const target = event.target instanceof Element ? event.target.closest("button[type=submit], input[type=submit]") : null;
    if (field?.form && target && (target as HTMLButtonElement).form === field.form) event.preventDefault();
  };
  const typed = () => {
    lastTypingAt = performance.now();
  };
  doc.addEventListener("pointerdown", flush, true);
  doc.addEventListener("mousedown", keepFocus, true);
  doc.addEventListener("keydown", typed, true);
  doc.addEventListener("input", typed, true);
  return () => {
    doc.removeEventListener("pointerdown", flush, true);
    doc.removeEventListener("mousedown", keepFocus, true);
    doc.removeEventListener("keydown", typed, true);
    doc.removeEventListener("input", typed, true);
  };
}

/**
 * The keys the window system gave this page and the keys the page has seen, both since the
 * document started: the program's script counts the page's real key presses from the document's
 * start, and the window sets the number it gave just before it hands a mouse press over (both
 * travel to the page in order). None where either is missing (a page outside the program).
 */
type KeyCounts = { given: number; seen: number };
type CountedWindow = Window & { __tovelinKeysGiven?: unknown; __tovelinKeysSeen?: unknown };

function keyCounts(win: CountedWindow): KeyCounts | null {
  const given = win.__tovelinKeysGiven;
  const seen = win.__tovelinKeysSeen;
  return typeof given === "number" && typeof seen === "number" ? { given, seen } : null;
}

/**
 * Resolves once every key the window gave the page before the last press has reached it (and the
 * text it typed has landed), or after `countedLimitMs` at most, so a count that is off can never
 * hold a submit for good. Where the page has no counts, it resolves once no key has reached the
 * page for `quietMs` since this call (and since the last key), or after `limitMs` at most. A
 * submit of typed text waits for it before reading the fields.
 */
export async function typingSettled(quietMs = 250, limitMs = 2000, countedLimitMs = 10_000, win: Window = window): Promise<void> {
  if (keyCounts(win)) return keysArrived(win, countedLimitMs);
  return quietTyping(quietMs, limitMs);
}

// Checked one turn after each key: a key's text lands in its field after its keydown listeners ran.
function keysArrived(win: CountedWindow, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const pending = new Set<ReturnType<typeof setTimeout>>();
    const finish = () => {
      clearTimeout(limit);
      for (const timer of pending) clearTimeout(timer);
      win.removeEventListener("keydown", check, true);
      resolve();
    };
    function check() {
      const timer = setTimeout(() => {
        pending.delete(timer);
        const counts = keyCounts(win);
        if (!counts || counts.seen >= counts.given) finish();
      }, 0);
      pending.add(timer);
    }
    const limit = setTimeout(finish, limitMs);
    win.addEventListener("keydown", check, true);
    check();
  });
}

async function quietTyping(quietMs: number, limitMs: number): Promise<void> {
  const start = performance.now();
  for (;;) {
    const now = performance.now();
    const quietSince = Math.max(start, lastTypingAt);
    if (now - quietSince >= quietMs || now - start >= limitMs) return;
    await new Promise((resolve) => setTimeout(resolve, Math.min(quietMs - (now - quietSince), limitMs - (now - start))));
  }
}
