import { describe, expect, it } from "vitest";
import {
  connectedProvider,
  contactOptions,
  mappingComplete,
  parseMapping,
  proposedContactName,
  rememberedContact,
  safeDeepLink,
  viewInTitle,
  withCreatedFirst,
} from "./accounting";

const choice = { id: "1", label: "One" };
const allKinds = { time: choice, retainer: choice, expense: choice, manual: choice };

describe("accounting packages", () => {
  it("takes the first active connection to a known package", () => {
    expect(connectedProvider([{ provider: "sage", status: "active" }, { provider: "xero", status: "error" }, { provider: "zoho", status: "active" }])).toBe("zoho");
    expect(connectedProvider([{ provider: "xero", status: "expired" }])).toBeNull();
  });

  it.each([
    [null, true, false],
    ["not json", true, false],
    [JSON.stringify(allKinds), false, true],
    [JSON.stringify(allKinds), true, false],
    [JSON.stringify({ ...allKinds, noTax: true }), true, true],
    [JSON.stringify({ ...allKinds, taxTaxable: choice }), true, false],
    [JSON.stringify({ ...allKinds, taxTaxable: choice, taxExempt: choice }), true, true],
    [JSON.stringify({ time: choice, expense: choice, manual: choice, noTax: true }), true, false],
  ])("mapping %s with needsTax %s is complete: %s", (text, needsTax, complete) => {
    expect(mappingComplete(parseMapping(text), needsTax)).toBe(complete);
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
