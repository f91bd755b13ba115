import { describe, expect, it } from "vitest";
import {
  composeBcc,
  emailedLabel,
  gmailComposeLink,
  outlookComposeLink,
  initials,
  matchesSearch,
  mailtoLink,
  normaliseTags,
  ownerEmailOk,
  quietBadge,
  safeLink,
  shouldNotify,
  storedTags,
  tagCounts,
  tagTint,
  totalLine,
  totalsCurrency,
  valueMinorOf,
  isEmailShape,
  DEFAULT_TAGS,
  daysUntil,
  dueLabel,
  nextAction,
  searchKey,
  searchText,
} from "./contactsView";
import { SearchIndex } from "./searchIndex";

const NOW = 1_800_000_000;
const H = 3600;
const D = 86400;

describe("contact cards", () => {
  it.each([
    ["Ada Lovelace King", "AL"],
    ["  ada ", "A"],
    ["Élodie über", "ÉÜ"],
    ["", "?"],
  ])("initials of %j are %s", (name, want) => expect(initials(name)).toBe(want));

  it.each([
    [undefined, "Never emailed"],
    [NOW - 59 * 60, "Emailed just now"],
    [NOW - 90 * 60, "Emailed 1h ago"],
    [NOW - 23 * H, "Emailed 23h ago"],
    [NOW - D - H, "Emailed yesterday"],
    [NOW - 13 * D, "Emailed 13 days ago"],
    [NOW - 45 * D, "Emailed 6 weeks ago"], // 45 / 7 = 6.4
    [NOW - 61 * D, "Emailed 2 months ago"], // 61 / 30 = 2.03
    [NOW - 200 * D, "Emailed 6 months ago"], // 200 / 30 = 6.7
  ])("last e-mail at %s reads %s", (at, want) => expect(emailedLabel(at, NOW)).toBe(want));

  it("shows how long a contact has been quiet only with the heat map and an address", () => {
    const contact = { email: "a@x.com", updatedAt: NOW - 40 * D };
    expect(quietBadge(contact, NOW - 20 * D, NOW, true)).toEqual({ text: "Quiet for 20d", warn: false });
    expect(quietBadge(contact, undefined, NOW, true)).toEqual({ text: "Quiet for 40d", warn: true });
    expect(quietBadge(contact, NOW - 13 * D, NOW, true)).toBeNull();
    expect(quietBadge({ ...contact, email: null }, undefined, NOW, true)).toBeNull();
    expect(quietBadge(contact, undefined, NOW, false)).toBeNull();
  });

  it("searches names, fields and tags in any script", () => {
    const c = { name: "Пётр Иванов", role: null, company: "Café ☕", email: null, phone: "+81 3", tags: '["Billing"]' };
    for (const q of ["пётр", " CAFÉ ", "bill", "+81"]) expect(matchesSearch(c, q)).toBe(true);
    expect(matchesSearch(c, "acme")).toBe(false);
    expect(matchesSearch(c, "acme", ["Acme Ltd"])).toBe(true);
  });

  it("counts tags most used first and ignores tag texts that are not lists", () => {
    expect(tagCounts([{ tags: '["B","A"]' }, { tags: '["A"]' }, { tags: "A" }, { tags: null }, { tags: '["C"]' }])).toEqual([
      ["A", 2],
      ["B", 1],
      ["C", 1],
    ]);
  });
});

describe("offered tags", () => {
  it("normalises entries and stores null for the defaults exactly", () => {
    expect(normaliseTags([" VIP ", "vip", "", "x".repeat(45)])).toEqual(["VIP", "x".repeat(40)]);
    expect(storedTags([...DEFAULT_TAGS])).toBeNull();
    expect(storedTags([...DEFAULT_TAGS].reverse())).toBe(JSON.stringify([...DEFAULT_TAGS].reverse()));
  });

  it("tints a default tag by its place and any other by the hash", () => {
    expect(DEFAULT_TAGS.map(tagTint)).toEqual([0, 1, 2, 3, 4]);
    // "ab": h = 97, then 97 * 31 + 98 = 3105; 3105 mod 5 = 0
    expect(tagTint("ab")).toBe(0);
    // "zz": h = 122, then 122 * 31 + 122 = 3904; 3904 mod 5 = 4
    expect(tagTint("zz")).toBe(4);
  });
});

describe("addresses and links", () => {
  it.each([
    ["ada@x.com", true, true],
    ["ada.lovelace+crm@mail.example.co.uk", true, true],
    ["ada@x", false, false],
    ["a da@x.com", false, false],
    [".ada@x.com", true, false],
    ["ada..l@x.com", true, false],
    ["ada.@x.com", true, false],
  ])("%s: editor check %s, owner check %s", (text, editor, owner) => {
    expect(isEmailShape(text)).toBe(editor);
    expect(ownerEmailOk(text)).toBe(owner);
  });

  it.each([
    ["example.com", "https://example.com"],
    ["http://example.com/a", "http://example.com/a"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["tovelin://settings", null],
  ])("opens %s as %s", (link, want) => expect(safeLink(link)).toBe(want));

  it("keeps a crafted address from adding recipients to a mailto link", () => {
    expect(mailtoLink("a@b.co?bcc=evil@x.com&body=hi", "log@in.example", "Hello & bye")).toBe(
      "mailto:a@b.co%3Fbcc%3Devil@x.com%26body%3Dhi?bcc=log%40in.example&subject=Hello%20%26%20bye",
    );
  });
});

describe("pipeline money", () => {
  it.each([
    ["12.5", 1250],
    ["1200", 120000],
    ["0.015", 2],
    ["abc", null],
    ["", null],
  ])("value %s is %s minor units", (text, want) => expect(valueMinorOf(text)).toBe(want));

  it("joins the one-off and monthly totals and leaves out a zero part", () => {
    const once = { valueMinor: 120000, valueCadence: "one_off", currency: "GBP" };
    const monthly = { valueMinor: 30000, valueCadence: "monthly", currency: "GBP" };
    const deals = [once, monthly, { valueMinor: null, valueCadence: null, currency: "GBP" }];
    expect(totalsCurrency(deals, "EUR")).toBe("GBP");
    expect(totalLine(deals, "GBP")).toBe(`£${(1200).toLocaleString()} + £300/mo`);
    expect(totalLine([monthly], "GBP")).toBe("£300/mo");
    expect(totalsCurrency([{ ...once, currency: "USD" }, monthly], "EUR")).toBe("EUR");
  });

  it("tells an outside owner once per change of owner, step or date", () => {
    const open = { stage: "lead", assignee: "out@side.com", nextStep: "Call", nextStepDate: "2025-01-01" };
    expect(shouldNotify(null, open)).toBe(true);
    expect(shouldNotify(open, open)).toBe(false);
    expect(shouldNotify(open, { ...open, nextStepDate: "2025-01-02" })).toBe(true);
    expect(shouldNotify(null, { ...open, stage: "won" })).toBe(false);
    expect(shouldNotify(null, { ...open, assignee: "mate-1" })).toBe(false);
  });
});

describe("the next action", () => {
  const today = new Date(2025, 0, 10, 23, 30); // late on 10 January, local time
  it.each([
    ["2025-01-09", "overdue by 1d"],
    ["2025-01-10", "due today"],
    ["2025-01-11", "due tomorrow"],
    ["2025-02-01", "due in 22d"], // 21 days left in January + 1
  ])("%s reads %s", (day, label) => expect(dueLabel(daysUntil(day, today))).toBe(label));

  it("picks the open deal with a step and the earliest date", () => {
    const deal = (stage: string, nextStep: string | null, nextStepDate: string | null) => ({ stage, nextStep, nextStepDate });
    const early = deal("lead", "Call", "2025-01-05");
    expect(nextAction([deal("won", "x", "2024-01-01"), deal("lead", null, "2024-01-01"), deal("proposal", "Send", "2025-02-01"), early])).toBe(early);
    expect(nextAction([deal("lost", "x", "2024-01-01")])).toBeNull();
  });
});

describe("the search index", () => {
  it("finds the same contacts as a search of each contact, and never across two fields or contacts", () => {
    const people = [
      { name: "Ann Lee", role: null, company: "Acme", email: "ann@x.com", phone: null, tags: '["VIP"]' },
      { name: "Bo", role: "CFO", company: null, email: null, phone: "+1 555", tags: null },
      { name: "Leena", role: null, company: "Acme Co", email: null, phone: null, tags: "not a list" },
      { name: "", role: null, company: null, email: null, phone: null, tags: null },
    ];
    const index = SearchIndex.over(people, (p) => searchText(p));
    for (const typed of ["", "lee", "ACME", "vip", "acme ann", "bo", "555", "leeacme", "list", "ee"]) {
      const expected = people.map((p) => matchesSearch(p, typed));
      expect(index.matches(searchKey(typed))).toEqual(expected);
    }
    // "Ann Lee" then "Acme": the end of one field and the start of the next are not one text.
    expect(index.matches(searchKey("leeacme"))).toEqual([false, false, false, false]);
  });
});

describe("compose addresses", () => {
  const GMAIL = "https://mail.google.com/mail/?view=cm&fs=1&";
  const OUTLOOK = "https://outlook.office.com/mail/deeplink/compose?";
  // Percent-encodings worked out from the UTF-8 bytes: "+" 2B, "&" 26, "#" 23, "@" 40, space 20;
  // С D0 A1, ч D1 87, ё D1 91, т D1 82, № E2 84 96; 会 E4 BC 9A, 議 E8 AD B0, 🎉 F0 9F 8E 89; ü C3 BC.
  it.each([
    {
      name: "a plus address, a blind copy and a subject with &, #, + and spaces",
      to: "ann+news@acme.example",
      bcc: "log-7f@in.tovelin.example",
      subject: "Q3 & Q4 #1 + notes",
      gmail: `${GMAIL}to=ann%2Bnews%40acme.example&bcc=log-7f%40in.tovelin.example&su=Q3%20%26%20Q4%20%231%20%2B%20notes`,
      outlook: `${OUTLOOK}to=ann%2Bnews%40acme.example&bcc=log-7f%40in.tovelin.example&subject=Q3%20%26%20Q4%20%231%20%2B%20notes`,
      mailto: "mailto:ann+news@acme.example?bcc=log-7f%40in.tovelin.example&subject=Q3%20%26%20Q4%20%231%20%2B%20notes",
    },
    {
      name: "a Cyrillic subject without a blind copy",
      to: "ivan@example.ru",
      bcc: null,
      subject: "Счёт №5",
      gmail: `${GMAIL}to=ivan%40example.ru&su=%D0%A1%D1%87%D1%91%D1%82%20%E2%84%965`,
      outlook: `${OUTLOOK}to=ivan%40example.ru&subject=%D0%A1%D1%87%D1%91%D1%82%20%E2%84%965`,
      mailto: "mailto:ivan@example.ru?subject=%D0%A1%D1%87%D1%91%D1%82%20%E2%84%965",
    },
    {
      name: "a CJK and emoji subject",
      to: "kim@example.jp",
      bcc: "in@x.example",
      subject: "会議 🎉",
      gmail: `${GMAIL}to=kim%40example.jp&bcc=in%40x.example&su=%E4%BC%9A%E8%AD%B0%20%F0%9F%8E%89`,
      outlook: `${OUTLOOK}to=kim%40example.jp&bcc=in%40x.example&subject=%E4%BC%9A%E8%AD%B0%20%F0%9F%8E%89`,
      mailto: "mailto:kim@example.jp?bcc=in%40x.example&subject=%E4%BC%9A%E8%AD%B0%20%F0%9F%8E%89",
    },
    {
      name: "no subject and no blind copy",
      to: " a@b.co ",
      bcc: null,
      subject: null,
      gmail: `${GMAIL}to=a%40b.co`,
      outlook: `${OUTLOOK}to=a%40b.co`,
      mailto: "mailto:a@b.co",
    },
    {
      name: "an address outside ASCII",
      to: "müller@beispiel.de",
      bcc: null,
      subject: "",
      gmail: `${GMAIL}to=m%C3%BCller%40beispiel.de`,
      outlook: `${OUTLOOK}to=m%C3%BCller%40beispiel.de`,
      mailto: "mailto:m%C3%BCller@beispiel.de",
    },
    {
      name: "an address holding # and a space, which would cut the mailto link short",
      to: "x#y z@b.co",
      bcc: null,
      subject: "Hi",
      gmail: `${GMAIL}to=x%23y%20z%40b.co&su=Hi`,
      outlook: `${OUTLOOK}to=x%23y%20z%40b.co&subject=Hi`,
      mailto: "mailto:x%23y%20z@b.co?subject=Hi",
    },
  ])("$name", ({ to, bcc, subject, gmail, outlook, mailto }) => {
    expect(gmailComposeLink(to, bcc, subject)).toBe(gmail);
    expect(outlookComposeLink(to, bcc, subject)).toBe(outlook);
    expect(mailtoLink(to, bcc, subject)).toBe(mailto);
  });

  it.each([
    ["switched on with an address", { enabled: true, address: "files@in.example" }, "files@in.example"],
    ["switched off", { enabled: false, address: "files@in.example" }, null],
    ["switched on with an empty address", { enabled: true, address: "" }, null],
    ["switched on with a blank address", { enabled: true, address: "  " }, null],
    ["switched on without an address", { enabled: true }, null],
    ["not read", null, null],
  ])("the blind copy when the mail-in address is %s", (_, info, want) => expect(composeBcc(info)).toBe(want));
});
