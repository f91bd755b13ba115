// Keys typed into a page before it can take them. A new window's toolbar needs a moment to start;
// a person who pressed Ctrl+L and typed an address at once has the window's keyboard focus on
// that page while nothing in it can hold text yet, and the engine gives those keys to the bare
// document, which drops them. They are kept here, in order, and handed to the field that takes
// the focus first.

/** A typed character; "\b" stands for Backspace and "\n" for Enter. */
export type TypedKey = string;

interface Catcher {
  keys: TypedKey[];
  onKey: (() => void) | null;
  stop: () => void;
}

let catcher: Catcher | null = null;

declare global {
  interface Window {
    /** The shell hands over what was typed before the page could run (see catchTypeAhead). */
    __tovelinTypeAhead?: (text: string) => void;
  }
}

function isBareDocument(doc: Document, target: EventTarget | null): boolean {
  return target === null || target === doc || target === doc.body || target === doc.documentElement;
}

/** Starts keeping the keys typed at the bare document of `doc`, until `takeTypeAhead`. */
export function catchTypeAhead(doc: Document): void {
  stopTypeAhead();
  const keys: TypedKey[] = [];
  const onKeyDown = (e: KeyboardEvent) => {
    if (!isBareDocument(doc, e.target) || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    const key = e.key === "Backspace" ? "\b" : e.key === "Enter" ? "\n" : e.key.length === 1 ? e.key : null;
    if (key === null) return;
    e.preventDefault();
    keys.push(key);
    current.onKey?.();
  };
  // Keys typed before the page's scripts ran at all were held by the shell; they come first.
  const view = doc.defaultView;
  const handOver = (text: string) => {
    for (const ch of text) keys.push(ch === "\r" ? "\n" : ch);
    if (text) current.onKey?.();
  };
  if (view) view.__tovelinTypeAhead = handOver;
  doc.addEventListener("keydown", onKeyDown, true);
  const current: Catcher = {
    keys,
    onKey: null,
    stop: () => {
      doc.removeEventListener("keydown", onKeyDown, true);
      if (view?.__tovelinTypeAhead === handOver) delete view.__tovelinTypeAhead;
    },
  };
  catcher = current;
}

/** Whether keys are waiting for a field. */
export function typeAheadWaiting(): boolean {
  return (catcher?.keys.length ?? 0) > 0;
}

/** Called when a key is kept (the page's field is ready to take the focus then). */
export function onTypeAhead(listener: (() => void) | null): void {
  if (catcher) catcher.onKey = listener;
}

/** The kept keys, in order; keeping stops, as a field has the focus now. */
export function takeTypeAhead(): TypedKey[] {
  const keys = catcher?.keys ?? [];
  stopTypeAhead();
  return keys;
}

export function stopTypeAhead(): void {
  catcher?.stop();
  catcher = null;
}

/**
 * The text a field shows after `keys` were typed over its whole (selected) text, and whether an
 * Enter came; keys after the first Enter are not text of that entry.
 */
export function typedText(keys: readonly TypedKey[]): { text: string; entered: boolean } {
  let text = "";
  for (const key of keys) {
    if (key === "\n") return { text, entered: true };
    text = key === "\b" ? text.slice(0, -1) : text + key;
  }
  return { text, entered: false };
}
