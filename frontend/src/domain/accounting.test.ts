import { describe, expect, it } from "vitest";
import { accountingErrorText, emptyMapping, mappingComplete, parseMapping, providerDisplayName, type Mapping } from "./accounting";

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
