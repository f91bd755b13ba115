import { describe, expect, it } from "vitest";
import {
  accountingErrorText,
  connectedProvider,
  contactOptions,
  emptyMapping,
  mappingComplete,
  parseMapping,
  proposedContactName,
  providerDisplayName,
  rememberedContact,
  safeDeepLink,
  viewInTitle,
  taxRateNote,
  withCreatedFirst,
  type Mapping,
} from "./accounting";

describe("accounting packages", () => {
  it("takes the first active connection to a known package", () => {
    expect(connectedProvider([{ provider: "sage", status: "active" }, { provider: "xero", status: "error" }, { provider: "zoho", status: "active" }])).toBe("zoho");
    expect(connectedProvider([{ provider: "xero", status: "expired" }])).toBeNull();
  });

  it("reads the remembered contact only for the package it was stored with", () => {
    const stored = JSON.stringify({ provider: "xero", id: "c-9", name: "Acme" });
    expect(rememberedContact(stored, "xero")).toBe("c-9");
    expect(rememberedContact(stored, "quickbooks")).toBeNull();
    expect(rememberedContact("{oops", "xero")).toBeNull();
    expect(rememberedContact(JSON.stringify({ provider: "xero", id: "" }), "xero")).toBeNull();
  });

  it("proposes the client company, else the client name, else the workspace", () => {
    expect(proposedContactName("  Acme Ltd ", "Jo", "WS")).toBe("Acme Ltd");
    expect(proposedContactName(" ", " Jo ", "WS")).toBe("Jo");
    expect(proposedContactName("", "", "WS")).toBe("WS");
  });

  const taxed = (label: string) => ({ ...emptyMapping(), taxTaxable: { id: "T", label } });
  it.each([
    // The package's stated percentage first, else the one the label names; same rate, no note.
    [2500, true, taxed("20% (VAT on Income)"), 20, "25% tax", "(20%)"],
    [2500, true, taxed("20% (VAT on Income)"), null, "25% tax", "(20%)"],
    [1750, true, taxed("Standard"), 20, "17.5% tax", "(20%)"],
    [2000, true, taxed("20% (VAT on Income)"), null, null, null],
    [2000, true, taxed("Standard 20,0 %"), 20, null, null],
    // Nothing taxed, no rate on the invoice, nothing mapped, no percentage known: nothing to compare.
    [2500, false, taxed("20%"), 20, null, null],
    [0, true, taxed("20%"), 20, null, null],
    [2500, true, emptyMapping(), 20, null, null],
    [2500, true, taxed("Standard"), null, null, null],
  ])("tax at %i bps (taxed %s) against the mapping: %j", (bps, isTaxed, m, percent, says, mapped) => {
    const note = taxRateNote(bps, isTaxed, m, percent, "Xero");
    if (says === null) expect(note).toBeNull();
    else {
      expect(note).toContain(`charges ${says}`);
      expect(note).toContain(`"${m.taxTaxable!.label}" ${mapped}`);
    }
  });

  it("filters only a long list, keeps the selected contact and puts a created one first", () => {
    const many = Array.from({ length: 13 }, (_, i) => ({ id: `c${i}`, name: i === 4 ? "Bright Sparks" : `Client ${i}`, email: null }));
    expect(contactOptions(many.slice(0, 12), "spark", null)).toHaveLength(12);
    expect(contactOptions(many, "SPARK", "c7").map((c) => c.id)).toEqual(["c4", "c7"]);
    expect(withCreatedFirst(many.slice(0, 3), { id: "c1", name: "New", email: null }).map((c) => c.name)).toEqual(["New", "Client 0", "Client 2"]);
  });

  it("opens only secure links and gives the QuickBooks sign-in hint while QuickBooks is connected", () => {
    expect(safeDeepLink("https://go.example/x?id=1")).toBe("https://go.example/x?id=1");
    expect(safeDeepLink("javascript:alert(1)")).toBeNull();
    expect(safeDeepLink("file:///etc/passwd")).toBeNull();
    expect(viewInTitle("quickbooks", "quickbooks")).toMatch(/^Opens the invoice in QuickBooks - sign in to the right company/);
    expect(viewInTitle("quickbooks", "xero")).toBe("Opens the invoice in QuickBooks");
  });
});

const pick = (id: string) => ({ id, label: id });
const kinds: Mapping = { ...emptyMapping(), time: pick("t"), retainer: pick("r"), expense: pick("e"), manual: pick("m") };

describe("mapping text", () => {
  it("reads stored text over the six empty choices and gives none for no text or not JSON", () => {
    expect(parseMapping(null)).toBeNull();
    expect(parseMapping("")).toBeNull();
    expect(parseMapping("{time:")).toBeNull();
    expect(parseMapping("{}")).toEqual(emptyMapping());
    expect(parseMapping('{"time":{"id":"200","label":"200 · Sales"},"noTax":true,"later":1}')).toMatchObject({
      time: { id: "200", label: "200 · Sales" },
      retainer: null,
      noTax: true,
    });
  });
});

describe("mapping completeness", () => {
  it.each([
    ["no mapping", null, true, false],
    ["a line kind missing", { ...kinds, manual: null }, false, false],
    ["kinds only, no tax needed", kinds, false, true],
    ["kinds only, tax needed", kinds, true, false],
    ["kinds and no-tax flag", { ...kinds, noTax: true }, true, true],
    ["one tax rate", { ...kinds, taxTaxable: pick("s") }, true, false],
    ["both tax rates", { ...kinds, taxTaxable: pick("s"), taxExempt: pick("z") }, true, true],
  ] as const)("%s", (_name, mapping, needsTax, complete) => {
    expect(mappingComplete(mapping, needsTax)).toBe(complete);
  });
});

describe("wording", () => {
  it("rewords the broker's codes and drops an Error: prefix", () => {
    expect(accountingErrorText("broker_not_configured")).toBe("Connecting isn't switched on for this server yet.");
    expect(accountingErrorText("Error:   Not signed in.")).toBe("Sign in to connect an accounting package.");
    expect(accountingErrorText("Error: HTTP 502")).toBe("HTTP 502");
    expect(providerDisplayName("zoho")).toBe("Zoho Books");
    expect(providerDisplayName("sage")).toBe("sage");
  });
});
