import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
import { ContactsView } from "./ContactsView";

// Every card drawn calls `initials` once with its contact's name: the names it was called with
// are the cards drawn.
// Every row of cards drawn asks for each card's e-mail label: the count of those is the cards of
// the rows drawn.
const drawn = vi.hoisted(() => ({ names: [] as string[], labels: 0 }));
vi.mock("../../domain/contactsView", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../domain/contactsView")>();
  return {
    ...real,
    initials: (name: string) => {
      drawn.names.push(name);
      return real.initials(name);
    },
    emailedLabel: (last: number | undefined, now: number) => {
      drawn.labels++;
      return real.emailedLabel(last, now);
    },
  };
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const NOW = 1_800_000_000;
const DAY = 86_400;

const person = (i: number, over: Partial<Contact> = {}): Contact => ({
  id: `c${i}`,
  workspaceId: "w1",
  name: `P ${String(i).padStart(3, "0")}`,
  role: null,
  company: null,
  email: `p${i}@x.test`,
  phone: null,
  links: null,
  notes: null,
  createdBy: null,
  updatedAt: NOW - 100 * DAY,
  tags: null,
  dnd: false,
  firstName: null,
  lastName: null,
  createdAt: NOW - 100 * DAY,
  archivedAt: null,
  ...over,
});

// The page's answers are chains of promises without timers: one task after the last answer
// everything they set off is done.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe("the cards on screen", () => {
  // 400 people, none tagged: the first page draws the first rows of cards and the pages after it
  // add rows below them. The clock moves on at every render, and each answer of the last
  // e-mails and meetings is a new object, as the program's answers are.
  it("are drawn again only when what they show changed", async () => {
    let list = Array.from({ length: 400 }, (_, i) => person(i));
    let emailed: Record<string, number> = {};
    const met: Record<string, number> = { c399: NOW - 20 * DAY };
    // The pages after the first wait until the first rows are drawn.
    let openRest = () => undefined as void;
    const rest = new Promise<void>((resolve) => (openRest = resolve));
    const shell = installFakeShell({
      contacts_list: (args) => (Number(args.offset) > 0 ? rest.then(() => pagedAnswer(list, args)) : pagedAnswer(list, args)),
      mail_last_emailed: () => ({ ...emailed }),
      contacts_last_touch: (args) => Object.fromEntries(((args.contactIds as string[]) ?? []).filter((id) => met[id] !== undefined).map((id) => [id, met[id]])),
      get_workspace: () => ({ id: "w1", name: "Acme", parentId: null, archivedAt: null }),
      list_workspaces: () => [{ id: "w1", name: "Acme", parentId: null, archivedAt: null }],
      team_memberships: () => [],
      get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, heatMapEnabled: true }),
      contacts_profile_get: () => ({ workspaceId: "w1", address: null, phone: null, notes: null }),
    });
    let tick = 0;
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW + tick++} />);
    await screen.findByText("P 000");
    const answered = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length;
    await waitFor(() => expect(answered("contacts_last_touch")).toBe(1));
    await settle();
    const cards = () => within(screen.getByRole("list", { name: "Acme contacts" })).getAllByRole("article");
    const onScreen = cards().map((c) => c.getAttribute("aria-label"));
    expect(onScreen.length).toBeGreaterThan(6);
    expect(onScreen).not.toContain("P 399");

    const reread = async () => {
      const lists = answered("contacts_list");
      const mails = answered("mail_last_emailed");
      act(() => shell.fire("contacts-changed-w1", null));
      await waitFor(() => expect([answered("contacts_list") > lists, answered("mail_last_emailed") > mails]).toEqual([true, true]));
    };
    const steps: Array<{ step: string; run: () => Promise<void>; redrawn: string[] }> = [
      {
        step: "the rest of the list arrives, with a last meeting of someone below the screen",
        run: async () => {
          openRest();
          await screen.findByRole("button", { name: "All 400" });
          await waitFor(() => expect(answered("contacts_last_touch")).toBe(2));
          await settle();
        },
        redrawn: [],
      },
      {
        step: "the list read again as it was",
        run: async () => {
          await reread();
          await settle();
          // Not a row was drawn again, not even to find its cards unchanged.
          expect(drawn.labels).toBe(0);
        },
        redrawn: [],
      },
      {
        step: "a last e-mail to someone below the screen",
        run: async () => {
          emailed = { c398: NOW - 3 * DAY };
          await reread();
          await settle();
        },
        redrawn: [],
      },
      {
        step: "one contact on screen renamed",
        run: async () => {
          list = list.map((c) => (c.id === "c4" ? { ...c, name: "P 004 renamed" } : c));
          await reread();
          await screen.findByText("P 004 renamed");
          await settle();
        },
        redrawn: ["P 004 renamed"],
      },
      {
        step: "a last e-mail to someone on screen",
        run: async () => {
          emailed = { ...emailed, c2: NOW - 3 * DAY };
          await reread();
          await waitFor(() => expect(within(cards()[2] as HTMLElement).getByText(/Emailed 3 days ago/)).toBeTruthy());
          await settle();
        },
        redrawn: ["P 002"],
      },
    ];
    for (const { step, run, redrawn } of steps) {
      drawn.names.length = 0;
      drawn.labels = 0;
      await run();
      expect({ step, redrawn: drawn.names }).toEqual({ step, redrawn });
    }
    // What the cards show is still the list's: the same people in the same places.
    expect(cards().map((c) => c.getAttribute("aria-label"))).toEqual(onScreen.map((n) => (n === "P 004" ? "P 004 renamed" : n)));
  });
});
