import { afterEach, describe, expect, it, vi } from "vitest";
import { withPrintableLogo } from "./printableLogo";
import type { PdfInvoice } from "../domain/invoicePdf";

const loadImage = vi.hoisted(() => vi.fn());
vi.mock("./imageReader", () => ({ loadImage }));

const JPEG = `data:image/jpeg;base64,${btoa(String.fromCharCode(0xff, 0xd8, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0x03))}`;
// A PNG signature and a header saying 8-bit RGBA, 2 by 2: the printer draws it with its transparency.
const RGBA_PNG = `data:image/png;base64,${btoa(
  String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0, 0, 0, 0, 0),
)}`;
// The start of a GIF: a kind the printer does not draw.
const GIF = `data:image/gif;base64,${btoa("GIF89a\x02\x00\x02\x00\x80\x00\x00")}`;

const inv = (logo: string): PdfInvoice => ({
  number: null,
  issueDate: null,
  dueDate: null,
  periodStart: null,
  periodEnd: null,
  currency: "GBP",
  subtotalMinor: 0,
  taxLabel: null,
  taxRateBps: 0,
  taxAmountMinor: 0,
  totalMinor: 0,
  notes: null,
  businessSnapshot: JSON.stringify({ name: "Studio", logo }),
  clientSnapshot: null,
  lines: [],
});

afterEach(() => {
  vi.restoreAllMocks();
  loadImage.mockReset();
});

describe("printable logo", () => {
  it.each([
    ["JPEG", JPEG],
    ["transparent PNG", RGBA_PNG],
  ])("leaves a %s logo, which the printer draws, alone", async (_kind, logo) => {
    const given = inv(logo);
    expect(await withPrintableLogo(given)).toBe(given);
    expect(loadImage).not.toHaveBeenCalled();
  });

  it("flattens a GIF onto white as a JPEG", async () => {
    loadImage.mockResolvedValue({ naturalWidth: 2, naturalHeight: 2 });
    const ctx = { fillStyle: "", fillRect: vi.fn(), drawImage: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as RenderingContext);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue(JPEG);
    const out = await withPrintableLogo(inv(GIF));
    expect(JSON.parse(out.businessSnapshot!)).toEqual({ name: "Studio", logo: JPEG });
    expect(ctx.fillStyle).toBe("#ffffff");
    expect(ctx.fillRect).toHaveBeenCalledWith(0, 0, 2, 2);
  });

  it("redraws a JPEG logo as a PNG for the preview's page pictures, and leaves a PNG alone there", async () => {
    loadImage.mockResolvedValue({ naturalWidth: 2, naturalHeight: 2 });
    const ctx = { fillStyle: "", fillRect: vi.fn(), drawImage: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as RenderingContext);
    const toDataURL = vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue(RGBA_PNG);
    const out = await withPrintableLogo(inv(JPEG), true);
    expect(JSON.parse(out.businessSnapshot!)).toEqual({ name: "Studio", logo: RGBA_PNG });
    expect(toDataURL).toHaveBeenCalledWith("image/png", 0.92);
    const png = inv(RGBA_PNG);
    expect(await withPrintableLogo(png, true)).toBe(png);
  });

  it("keeps the invoice as it was when the image cannot be read", async () => {
    loadImage.mockRejectedValue("That file could not be read as an image.");
    const given = inv(GIF);
    expect(await withPrintableLogo(given)).toBe(given);
  });
});
