// The address field of the workspace toolbar: what it shows while pages report new addresses
// and the user types, its placeholder, its suggestion highlight and where a submit goes.
import { isInternal, isNewTabPage } from "./tabStrip";

export interface AddressState {
  text: string;
  editing: boolean;
  focused: boolean;
  // The last address received while the user was editing.
  held: string | null;
  // The last address the field showed.
  shown: string;
}

export const INITIAL_ADDRESS: AddressState = { text: "", editing: false, focused: false, held: null, shown: "" };

export type AddressEvent =
  | { type: "received"; url: string }
  | { type: "typed"; text: string }
  | { type: "focus" }
  | { type: "blur" }
  | { type: "escape" }
  | { type: "done" }
  | { type: "activeChanged"; url: string | null };

/** The new-tab page shows as an empty field. */
export function displayAddress(url: string): string {
  return isNewTabPage(url) ? "" : url;
}

function show(state: AddressState, text: string): AddressState {
  return { ...state, text, shown: text, held: null };
}

export function addressReducer(state: AddressState, event: AddressEvent): AddressState {
  switch (event.type) {
    case "received": {
      const text = displayAddress(event.url);
      if (state.editing && state.focused) return { ...state, held: text };
      return show(state, text);
    }
    case "typed":
      return { ...state, text: event.text, editing: true };
    case "focus":
      return { ...state, focused: true };
    case "blur": {
      const left = { ...state, focused: false, editing: false };
      return state.held !== null ? show(left, state.held) : left;
    }
    case "escape":
      return show({ ...state, editing: false }, state.held ?? state.shown);
    case "done":
      return { ...state, editing: false };
    case "activeChanged": {
      // Another tab became active. While the user types, the typed text stays and that tab's
      // address is held for when they leave the field: a new window learns its first tab only
      // after it started, and a person who pressed Ctrl+L and typed at once lost the address typed
      // so far to the tab's. Otherwise a held address shows now, else that tab's address.
      if (state.editing && state.focused) return event.url !== null ? { ...state, held: displayAddress(event.url) } : state;
      if (state.held !== null) return show(state, state.held);
      if (event.url !== null) return show(state, displayAddress(event.url));
      return state;
    }
  }
}

export const NEW_TAB_PLACEHOLDER = "Search the web or enter a URL";

export function addressPlaceholder(activeUrl: string | null, homepage: string | null): string {
  if (activeUrl !== null && isNewTabPage(activeUrl)) return NEW_TAB_PLACEHOLDER;
  return activeUrl || homepage || NEW_TAB_PLACEHOLDER;
}

export type Submit =
  | { command: "create_tab"; url: string }
  | { command: "open_url_here"; url: string }
  | { command: "navigate_workspace"; url: string };

/** Where the workspace toolbar sends a submitted address; null for blank text. */
export function submitFor(text: string, activeUrl: string | null): Submit | null {
  const url = text.trim();
  if (url === "") return null;
  if (isInternal(url)) return { command: "create_tab", url };
  if (activeUrl !== null && isInternal(activeUrl)) return { command: "open_url_here", url };
  return { command: "navigate_workspace", url };
}

/** Moves the suggestion highlight one row (Arrow Down +1, Arrow Up -1), between -1 and the last row. */
export function moveHighlight(index: number, step: 1 | -1, rows: number): number {
  return Math.max(-1, Math.min(rows - 1, index + step));
}

// Time from the last keystroke to the suggestion request.
export const SUGGEST_DELAY_MS = 110;
