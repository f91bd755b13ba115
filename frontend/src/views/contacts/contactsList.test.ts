import { describe, expect, it } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { contactsList, type ContactsWalk, type ListChoices } from "./contactsList";

function contact(i: number, tags: string | null, archived = false): Contact {
  return {
    id: `c${i}`,
    workspaceId: "w1",
    name: `Person ${i}`,
    role: null,
    company: null,
    email: null,
    phone: null,
    links: null,
    notes: null,
    createdBy: null,
    updatedAt: 0,
    tags,
    dnd: false,
    firstName: null,
    lastName: null,
    createdAt: 0,
    archivedAt: archived ? 100 : null,
  };
}

const BILLING = '["Billing"]';
const BOTH = '["Accounts","Billing"]';
// 14 contacts: key contacts among the others, two archived (one of them tagged).
const people = [
  contact(0, null),
  contact(1, BILLING),
  contact(2, null),
  contact(3, BOTH),
  contact(4, null, true),
  contact(5, null),
  contact(6, BILLING, true),
  contact(7, null),
  contact(8, '["Accounts"]'),
  contact(9, null),
  contact(10, null),
  contact(11, BILLING),
  contact(12, null),
  contact(13, null),
];
const all = people.map(() => true);
const choose = (over: Partial<ListChoices> = {}): ListChoices => ({ archived: false, tag: null, search: "", recent: null, ...over });
const drawn = (list: ReturnType<typeof contactsList>["list"]) =>
  list.rows.map((r) => (r.kind === "heading" ? r.text : `${r.key}=${r.contacts.map((c) => c.id).join(",")}`));

describe("the contacts page's list worked out page by page", () => {
  it("lays out key contacts two a row under their heading, then everyone else three a row, with the counts", () => {
    const { list } = contactsList(null, people, all, choose());
    expect(drawn(list)).toEqual(["Key contacts", "k:c1=c1,c3", "k:c8=c8,c11", "Everyone else", "r:c0=c0,c2,c5", "r:c7=c7,c9,c10", "r:c12=c12,c13"]);
    expect(list).toMatchObject({ keyCount: 5, inView: 12, untagged: 8, shown: 12, counts: [["Billing", 3], ["Accounts", 2]] });
  });

  const hitsOf = (ids: number[]) => people.map((_, i) => ids.includes(i));
  it.each([
    ["active contacts", choose(), all],
    ["archived contacts", choose({ archived: true }), all],
    ["a tag", choose({ tag: "Billing" }), all],
    ["untagged contacts", choose({ tag: "none" }), all],
    ["a search", choose({ search: "x" }), hitsOf([1, 2, 3, 7, 8, 13])],
    ["a search and a tag", choose({ search: "x", tag: "Accounts" }), hitsOf([3, 7, 8])],
    ["the most recently e-mailed first", choose({ recent: { c2: 50, c8: 70, c11: 60, c13: 10 } }), all],
  ])("shows %s the same whether the contacts came in pages or at once", (_, choices, hits) => {
    const whole = contactsList(null, people, hits, choices).list;
    for (const pages of [[1], [3, 7], [5, 1, 2, 6], [13]]) {
      let walk: ContactsWalk | null = null;
      let read = 0;
      let list = contactsList(null, [], [], choices).list;
      for (const size of [...pages, people.length]) {
        read = Math.min(people.length, read + size);
        const got = contactsList(walk, people.slice(0, read), hits.slice(0, read), choices);
        walk = got.walk;
        list = got.list;
      }
      expect(list).toEqual(whole);
    }
  });

  it("walks only the contacts of the page that arrived, and the whole list again when it changed otherwise", () => {
    let reads = 0;
    const counted = (c: Contact) => {
      const tags = c.tags;
      return Object.defineProperty({ ...c }, "tags", {
        get: () => {
          reads++;
          return tags;
        },
      }) as Contact;
    };
    const long = Array.from({ length: 400 }, (_, i) => counted(contact(i, i % 20 === 0 ? BILLING : null)));
    const ones = long.map(() => true);
    const step = (walk: ContactsWalk | null, list: Contact[], choices = choose()) => {
      reads = 0;
      const got = contactsList(walk, list, ones.slice(0, list.length), choices);
      return { walk: got.walk, reads, list: got.list };
    };
    const first = step(null, long.slice(0, 300));
    expect(first.reads).toBe(300);
    const page = step(first.walk, long.slice(0, 400));
    expect(page.reads).toBe(100);
    expect(page.list.keyCount).toBe(20);
    // Nothing new: nothing is walked.
    expect(step(page.walk, long.slice(0, 400)).reads).toBe(0);
    // Another choice, a contact replaced (read again and changed), a shorter list: walked whole.
    expect(step(page.walk, long, choose({ tag: "Billing" })).reads).toBe(400);
    const edited = long.map((c, i) => (i === 150 ? counted(contact(150, BILLING)) : c));
    const again = step(page.walk, edited);
    expect([again.reads, again.list.keyCount]).toEqual([400, 21]);
    expect(step(page.walk, long.slice(0, 350)).reads).toBe(350);
  });
});
