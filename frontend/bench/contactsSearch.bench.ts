// The contacts screens filter every contact on each keystroke. Run with
//   npx vitest bench --run bench/contactsSearch.bench.ts
// Goal: one search over 50,000 contacts under 5 ms (median).
import { bench, describe } from "vitest";
import { searchKey, searchText } from "../src/domain/contactsView";
import { SearchIndex } from "../src/domain/searchIndex";

const FIRST = ["Ada", "Bo", "Chloé", "Дмитрий", "李", "Zoë", "Ólafur", "Priya"];
const LAST = ["Lovelace", "Smith", "Müller", "Иванов", "王", "O'Brien", "Nakamura", "Okafor"];
const COMPANIES = ["Acme Ltd", "Café ☕ & Co", "北京科技", "Engines plc", "Nordlicht GmbH"];

const contacts = Array.from({ length: 50_000 }, (_, i) => ({
  name: `${FIRST[i % FIRST.length]} ${LAST[(i * 7) % LAST.length]} ${i}`,
  role: i % 3 === 0 ? "Finance lead" : null,
  company: COMPANIES[i % COMPANIES.length] ?? null,
  email: `person${i}@example${i % 97}.com`,
  phone: i % 2 === 0 ? `+44 20 7946 ${String(i % 10_000).padStart(4, "0")}` : null,
  tags: i % 5 === 0 ? JSON.stringify(["Billing", "Decision maker"]) : null,
}));

// The screens make the search texts as the rows arrive, not per keystroke.
const index = SearchIndex.over(contacts, (c) => searchText(c));
const search = (typed: string) => {
  const hits = index.matches(searchKey(typed));
  return contacts.filter((_, i) => hits[i]);
};

describe("contact search over 50,000 contacts", () => {
  bench("a name fragment", () => {
    search("müll");
  });
  bench("a tag", () => {
    search("decision");
  });
  bench("no match", () => {
    search("zzzz-nothing");
  });
});
