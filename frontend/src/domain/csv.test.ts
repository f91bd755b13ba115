import { describe, expect, it } from "vitest";
import { csvCell, csvRow } from "./csv";

describe("CSV cells", () => {
  it.each([
    ["INV-7", "INV-7"],
    ["", ""],
    ["Zürich ₹ 東京 «Ltd»", "Zürich ₹ 東京 «Ltd»"],
    ["a,b", '"a,b"'],
    ["a\rb", '"a\rb"'],
    ['Smith, "Jones"\nand Co', '"Smith, ""Jones""\nand Co"'],
    // Cells a spreadsheet would run: a single quote first, inside quotes.
    ['=HYPERLINK("http://x.test","Click")', `"'=HYPERLINK(""http://x.test"",""Click"")"`],
    ["=1+1-0003", `"'=1+1-0003"`],
    ["+44 20 7946 0000", `"'+44 20 7946 0000"`],
    ["-2+3", `"'-2+3"`],
    ["@SUM(A1:A9)", `"'@SUM(A1:A9)"`],
    ["\tcmd", `"'\tcmd"`],
    ["\r=1", `"'\r=1"`],
    ["-", `"'-"`],
    // Plain numbers are data, negative ones too.
    ["-12.50", "-12.50"],
    ["-0.01", "-0.01"],
    ["1440.00", "1440.00"],
  ])("cell %j is written %j", (value, written) => expect(csvCell(value)).toBe(written));

  it("joins a row's cells with commas", () => {
    expect(csvRow(["=A1", "x,y", "-3.00"])).toBe(`"'=A1","x,y",-3.00`);
  });
});
