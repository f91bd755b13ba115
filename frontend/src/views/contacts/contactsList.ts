// What the contacts page shows of its contacts: the key contacts' and everyone else's rows of
// cards, the tag chips' counts and the header's counts. The list is read a page at a time behind
// its first rows, up to tens of thousands of contacts: each page that arrives adds its own
// contacts to what was worked out of the pages before it, so a page costs what its rows cost,
// not what the whole list costs.
import { countTags, sortedTagCounts, tagsOf } from "../../domain/contactsView";
import type { Contact } from "../../ipc/contacts";

// The list as drawn: section headings and rows of cards (two large key contacts, three others a row).
export type ListRow = { kind: "heading"; key: string; text: string } | { kind: "cards"; key: string; large: boolean; contacts: Contact[] };

/** What the person chose to see: archived or active contacts, a tag ("none": untagged), most recently e-mailed first. */
export interface ListChoices {
  archived: boolean;
  tag: string | null;
  /** The search as compared (searchKey); `hits` tells which contacts hold it. */
  search: string;
  /** Last e-mailed by contact id when sorted by it; null keeps the list's order. */
  recent: Readonly<Record<string, number>> | null;
}

export interface ContactsList {
  /** Contacts with a tag, archived or not. */
  keyCount: number;
  /** Contacts of the chosen kind (archived or active). */
  inView: number;
  counts: Array<[string, number]>;
  untagged: number;
  /** How many contacts the rows hold. */
  shown: number;
  rows: ListRow[];
}

const KEY_PER_ROW = 2;
const REST_PER_ROW = 3;

const NO_CONTACTS: readonly Contact[] = [];

// The walk over a list so far: its contacts up to `upTo`, taken with one set of choices.
export class ContactsWalk {
  upTo = 0;
  keyCount = 0;
  inView = 0;
  untagged = 0;
  shown = 0;
  private readonly tagged = new Map<string, number>();
  private readonly keyRows: ListRow[] = [];
  private readonly restRows: ListRow[] = [];

  constructor(
    public contacts: readonly Contact[],
    readonly choices: ListChoices,
  ) {}

  /** Whether `contacts` and `choices` go on from what this walk took (the same contacts in their places). */
  continues(contacts: readonly Contact[], choices: ListChoices): boolean {
    const c = this.choices;
    if (choices.recent !== null || c.archived !== choices.archived || c.tag !== choices.tag || c.search !== choices.search) return false;
    if (contacts.length < this.upTo) return false;
    for (let i = 0; i < this.upTo; i++) if (contacts[i] !== this.contacts[i]) return false;
    return true;
  }

  /** Takes the contacts after those already taken; `hits[i]` tells whether contact i holds the search. */
  take(contacts: readonly Contact[], hits: readonly boolean[]): void {
    const { archived, tag } = this.choices;
    for (let i = this.upTo; i < contacts.length; i++) {
      const c = contacts[i] as Contact;
      const tags = tagsOf(c.tags);
      if (tags.length > 0) this.keyCount++;
      if ((c.archivedAt !== null) !== archived) continue;
      this.inView++;
      if (tags.length === 0) this.untagged++;
      countTags(this.tagged, tags);
      if (hits[i] !== true) continue;
      if (tag !== null && (tag === "none" ? tags.length !== 0 : !tags.includes(tag))) continue;
      if (this.choices.recent === null) this.place(c, tags.length > 0);
      else this.shown++;
    }
    this.contacts = contacts;
    this.upTo = contacts.length;
  }

  /** Adds a contact at the end of its part: to the part's last row while it has room, else in a row of its own. */
  place(c: Contact, key: boolean): void {
    const rows = key ? this.keyRows : this.restRows;
    const per = key ? KEY_PER_ROW : REST_PER_ROW;
    const last = rows[rows.length - 1];
    // A row that grows is a new row (the same key): what is drawn of it is drawn again.
    if (last?.kind === "cards" && last.contacts.length < per) rows[rows.length - 1] = { ...last, contacts: [...last.contacts, c] };
    else rows.push({ kind: "cards", key: `${key ? "k" : "r"}:${c.id}`, large: key, contacts: [c] });
    this.shown++;
  }

  rows(): ListRow[] {
    const out: ListRow[] = [];
    if (this.keyRows.length > 0) out.push({ kind: "heading", key: "h:key", text: "Key contacts" });
    for (const r of this.keyRows) out.push(r);
    if (this.restRows.length > 0 && this.keyRows.length > 0) out.push({ kind: "heading", key: "h:rest", text: "Everyone else" });
    for (const r of this.restRows) out.push(r);
    return out;
  }

  counts(): Array<[string, number]> {
    return sortedTagCounts(this.tagged);
  }
}

/**
 * Works the list out for `contacts` and `choices`, going on from `from` (the walk of the list before
 * its latest page) when the list only grew and nothing was chosen anew; sorted by the last e-mail it
 * is worked out whole. Returns the list and the walk to go on from next time.
 */
export function contactsList(
  from: ContactsWalk | null,
  contacts: readonly Contact[],
  hits: readonly boolean[],
  choices: ListChoices,
): { list: ContactsList; walk: ContactsWalk } {
  const walk = from !== null && from.continues(contacts, choices) ? from : new ContactsWalk(NO_CONTACTS, choices);
  walk.take(contacts, hits);
  let rows: ListRow[];
  if (choices.recent === null) rows = walk.rows();
  else {
    const emailed = choices.recent;
    const shown = contacts.filter((c, i) => {
      const tags = tagsOf(c.tags);
      if ((c.archivedAt !== null) !== choices.archived || hits[i] !== true) return false;
      return choices.tag === null || (choices.tag === "none" ? tags.length === 0 : tags.includes(choices.tag));
    });
    shown.sort((a, b) => (emailed[b.id] ?? 0) - (emailed[a.id] ?? 0));
    const ordered = new ContactsWalk(NO_CONTACTS, choices);
    for (const c of shown) ordered.place(c, tagsOf(c.tags).length > 0);
    rows = ordered.rows();
  }
  return { list: { keyCount: walk.keyCount, inView: walk.inView, counts: walk.counts(), untagged: walk.untagged, shown: walk.shown, rows }, walk };
}
