import { describe, expect, it } from "vitest";
import {
  INITIAL_ADDRESS,
  addressPlaceholder,
  addressReducer,
  moveHighlight,
  submitFor,
  type AddressEvent,
  type AddressState,
} from "./addressField";

const run = (events: AddressEvent[], from: AddressState = INITIAL_ADDRESS) => events.reduce(addressReducer, from);

describe("address field", () => {
  it("shows received addresses unless the user is typing, then holds them", () => {
    const cases: Array<{ name: string; events: AddressEvent[]; text: string; held: string | null }> = [
      { name: "plain receive", events: [{ type: "received", url: "https://a.test/" }], text: "https://a.test/", held: null },
      { name: "new-tab page shows empty", events: [{ type: "received", url: "tovelin://newtab" }], text: "", held: null },
      {
        name: "typing keeps the typed text",
        events: [{ type: "focus" }, { type: "typed", text: "exa" }, { type: "received", url: "https://b.test/" }],
        text: "exa",
        held: "https://b.test/",
      },
      {
        name: "typed but not focused any more",
        events: [{ type: "focus" }, { type: "typed", text: "exa" }, { type: "blur" }, { type: "received", url: "https://b.test/" }],
        text: "https://b.test/",
        held: null,
      },
      {
        name: "Escape restores the held address",
        events: [{ type: "focus" }, { type: "typed", text: "exa" }, { type: "received", url: "https://b.test/" }, { type: "escape" }],
        text: "https://b.test/",
        held: null,
      },
      {
        name: "Escape without a held address shows the last one shown",
        events: [{ type: "received", url: "https://a.test/" }, { type: "focus" }, { type: "typed", text: "zz" }, { type: "escape" }],
        text: "https://a.test/",
        held: null,
      },
      {
        name: "losing focus shows the held address",
        events: [{ type: "focus" }, { type: "typed", text: "exa" }, { type: "received", url: "https://b.test/" }, { type: "blur" }],
        text: "https://b.test/",
        held: null,
      },
      {
        name: "losing focus without one keeps the typed text",
        events: [{ type: "focus" }, { type: "typed", text: "exa" }, { type: "blur" }],
        text: "exa",
        held: null,
      },
      {
        name: "another active tab while typing, an address held: the typed text stays, the new tab's address is held",
        events: [{ type: "focus" }, { type: "typed", text: "x" }, { type: "received", url: "https://b.test/" }, { type: "activeChanged", url: "https://c.test/" }],
        text: "x",
        held: "https://c.test/",
      },
      {
        name: "another active tab while typing, nothing held: the typed text stays, the new tab's address is held",
        events: [{ type: "focus" }, { type: "typed", text: "x" }, { type: "activeChanged", url: "https://c.test/" }],
        text: "x",
        held: "https://c.test/",
      },
      {
        name: "another active tab while not typing shows the held address",
        events: [{ type: "focus" }, { type: "typed", text: "x" }, { type: "received", url: "https://b.test/" }, { type: "done" }, { type: "activeChanged", url: "https://c.test/" }],
        text: "https://b.test/",
        held: null,
      },
    ];
    for (const c of cases) {
      const state = run(c.events);
      expect(state.text, c.name).toBe(c.text);
      expect(state.held, c.name).toBe(c.held);
    }
  });

  it("ends editing on submit, Escape and blur", () => {
    const typing = run([{ type: "focus" }, { type: "typed", text: "x" }]);
    expect(typing.editing).toBe(true);
    for (const type of ["done", "escape", "blur"] as const) expect(addressReducer(typing, { type }).editing, type).toBe(false);
  });

  it("offers a placeholder from the active tab or the home page", () => {
    expect(addressPlaceholder("tovelin://newtab", "https://home.test/")).toBe("Search the web or enter a URL");
    expect(addressPlaceholder("https://a.test/", "https://home.test/")).toBe("https://a.test/");
    expect(addressPlaceholder(null, "https://home.test/")).toBe("https://home.test/");
    expect(addressPlaceholder(null, null)).toBe("Search the web or enter a URL");
  });

  it("sends internal pages to a tab of their own, text on an internal page into it, else navigates", () => {
    const cases: Array<[string, string, string | null, ReturnType<typeof submitFor>]> = [
      ["internal page", "  tovelin://calendar ", "https://a.test/", { command: "create_tab", url: "tovelin://calendar" }],
      ["any letter case", "TOVELIN://Bookmarks", "tovelin://newtab", { command: "create_tab", url: "TOVELIN://Bookmarks" }],
      ["on the new-tab page", "example.com", "tovelin://newtab", { command: "open_url_here", url: "example.com" }],
      ["on a web page", "example.com", "https://a.test/", { command: "navigate_workspace", url: "example.com" }],
      ["no active tab", "two words", null, { command: "navigate_workspace", url: "two words" }],
      ["javascript: is passed on for the back end to refuse", "javascript:alert(1)", "https://a.test/", { command: "navigate_workspace", url: "javascript:alert(1)" }],
      ["blank", "   ", "https://a.test/", null],
    ];
    for (const [name, text, active, expected] of cases) expect(submitFor(text, active), name).toEqual(expected);
  });

  it("moves the suggestion highlight between none and the last row", () => {
    expect(moveHighlight(-1, 1, 3)).toBe(0);
    expect(moveHighlight(2, 1, 3)).toBe(2);
    expect(moveHighlight(0, -1, 3)).toBe(-1);
    expect(moveHighlight(-1, -1, 3)).toBe(-1);
  });
});
