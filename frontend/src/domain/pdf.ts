// The least PDF writer the invoice document needs: A4 pages of Helvetica text, grey levels, rules
// and one JPEG or plain PNG image. Coordinates are PDF points from the top left of the page, as the
// layout thinks of them; the writer turns them into PDF's bottom-left space when it writes.

export type FontName = "normal" | "bold";

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;

// Advance widths (per 1000 units of the font size) of the standard Helvetica faces, characters 32 to 126.
const HELVETICA = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556,
  278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,
  611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,
  556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,
];
const HELVETICA_BOLD = [
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556,
  333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667,
  611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889,
  611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,
];

// Characters beyond ASCII that the documents use, by their WinAnsi code and widths (normal, bold).
const EXTRA: ReadonlyMap<string, [number, number, number]> = new Map([
  ["€", [0x80, 556, 556]],
  ["‚", [0x82, 222, 278]],
  ["…", [0x85, 1000, 1000]],
  ["‘", [0x91, 222, 278]],
  ["’", [0x92, 222, 278]],
  ["“", [0x93, 333, 500]],
  ["”", [0x94, 333, 500]],
  ["•", [0x95, 350, 350]],
  ["–", [0x96, 556, 556]],
  ["—", [0x97, 1000, 1000]],
  ["›", [0x9b, 333, 333]],
  ["\u00a0", [0xa0, 278, 278]],
  ["£", [0xa3, 556, 556]],
  ["¥", [0xa5, 556, 556]],
  ["·", [0xb7, 278, 278]],
  ["×", [0xd7, 584, 584]],
  ["\u2212", [0x2d, 333, 333]],
  ["\u202f", [0x20, 278, 278]],
]);

/** The WinAnsi code of a character and its width in thousandths; other characters become "?". */
function glyph(ch: string, font: FontName): [number, number] {
  const code = ch.codePointAt(0)!;
  const table = font === "bold" ? HELVETICA_BOLD : HELVETICA;
  if (code >= 32 && code <= 126) return [code, table[code - 32]!];
  const extra = EXTRA.get(ch);
  if (extra) return [extra[0], font === "bold" ? extra[2] : extra[1]];
  // Latin-1 letters share their codes with WinAnsi; their widths are near enough to an "a" or an "A".
  if (code >= 0xc0 && code <= 0xff) return [code, code < 0xe0 ? table[33]! : table[65]!];
  return [63, table[63 - 32]!];
}

export function textWidth(text: string, font: FontName, size: number): number {
  let sum = 0;
  for (const ch of text) sum += glyph(ch, font)[1];
  return (sum * size) / 1000;
}

/** Splits at line breaks, then wraps each piece at spaces to `width`; a word longer than the width stays whole. */
export function wrapText(text: string, width: number, font: FontName, size: number): string[] {
  const rows: string[] = [];
  for (const piece of text.split(/\r?\n/)) {
    let row = "";
    for (const word of piece.split(" ")) {
      const next = row === "" ? word : `${row} ${word}`;
      if (row !== "" && textWidth(next, font, size) > width) {
        rows.push(row);
        row = word;
      } else {
        row = next;
      }
    }
    rows.push(row);
  }
  return rows;
}

export type DrawOp =
  | { op: "text"; x: number; y: number; text: string; font: FontName; size: number; grey: number }
  | { op: "line"; x1: number; y1: number; x2: number; y2: number; grey: number }
  | { op: "image"; x: number; y: number; width: number; height: number };

export interface PdfImage {
  width: number;
  height: number;
  /** The image's stream dictionary entries and its data. */
  dict: string;
  data: Uint8Array;
}

const fmt = (n: number) => (Math.round(n * 100) / 100).toString();

function escapeText(text: string, font: FontName): string {
  let out = "";
  for (const ch of text) {
    const code = glyph(ch, font)[0];
    if (code === 0x28 || code === 0x29 || code === 0x5c) out += `\\${String.fromCharCode(code)}`;
    else if (code < 32 || code > 126) out += `\\${code.toString(8).padStart(3, "0")}`;
    else out += String.fromCharCode(code);
  }
  return out;
}

export class PdfDocument {
  readonly pages: DrawOp[][] = [[]];
  image: PdfImage | null = null;

  get page(): DrawOp[] {
    return this.pages[this.pages.length - 1]!;
  }

  addPage(): void {
    this.pages.push([]);
  }

  /** Text with its baseline at y; `align` "right" puts its end at x. */
  text(x: number, y: number, text: string, font: FontName, size: number, grey: number, align: "left" | "right" = "left"): void {
    const left = align === "right" ? x - textWidth(text, font, size) : x;
    this.page.push({ op: "text", x: left, y, text, font, size, grey });
  }

  line(x1: number, y1: number, x2: number, y2: number, grey: number): void {
    this.page.push({ op: "line", x1, y1, x2, y2, grey });
  }

  /** Draws the document's one image with its top left at (x, y). */
  drawImage(image: PdfImage, x: number, y: number, width: number, height: number): void {
    this.image = image;
    this.page.push({ op: "image", x, y, width, height });
  }

  /** The texts drawn on every page, in drawing order. */
  texts(): string[] {
    return this.pages.flatMap((p) => p.flatMap((o) => (o.op === "text" ? [o.text] : [])));
  }

  private content(ops: readonly DrawOp[]): string {
    const out: string[] = [];
    for (const o of ops) {
      if (o.op === "text") {
        const g = fmt(o.grey / 255);
        const f = o.font === "bold" ? "F2" : "F1";
        out.push(`BT ${g} g /${f} ${fmt(o.size)} Tf ${fmt(o.x)} ${fmt(PAGE_HEIGHT - o.y)} Td (${escapeText(o.text, o.font)}) Tj ET`);
      } else if (o.op === "line") {
        out.push(`${fmt(o.grey / 255)} G 0.75 w ${fmt(o.x1)} ${fmt(PAGE_HEIGHT - o.y1)} m ${fmt(o.x2)} ${fmt(PAGE_HEIGHT - o.y2)} l S`);
      } else {
        out.push(`q ${fmt(o.width)} 0 0 ${fmt(o.height)} ${fmt(o.x)} ${fmt(PAGE_HEIGHT - o.y - o.height)} cm /Im1 Do Q`);
      }
    }
    return out.join("\n");
  }

  /** The document as PDF 1.4 bytes with an exact cross-reference table. */
  toBytes(): Uint8Array {
    const chunks: Uint8Array[] = [];
    const offsets: number[] = [];
    let length = 0;
    const enc = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 0xff);
    const put = (bytes: Uint8Array) => {
      chunks.push(bytes);
      length += bytes.length;
    };
    const object = (n: number, body: string, stream?: Uint8Array) => {
      offsets[n] = length;
      put(enc(`${n} 0 obj\n${body}\n`));
      if (stream) {
        put(enc("stream\n"));
        put(stream);
        put(enc("\nendstream\n"));
      }
      put(enc("endobj\n"));
    };
    put(enc("%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n"));
    // 1 catalog, 2 page tree, 3 and 4 fonts, 5 image, then a page and its content per page.
    const firstPage = 6;
    const kids = this.pages.map((_, i) => `${firstPage + i * 2} 0 R`).join(" ");
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, `<< /Type /Pages /Kids [${kids}] /Count ${this.pages.length} >>`);
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    const img = this.image;
    if (img) object(5, `<< /Type /XObject /Subtype /Image /Width ${img.width} /Height ${img.height} ${img.dict} /Length ${img.data.length} >>`, img.data);
    else object(5, "null");
    const xobjects = img ? " /XObject << /Im1 5 0 R >>" : "";
    this.pages.forEach((ops, i) => {
      const n = firstPage + i * 2;
      object(
        n,
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] /Resources << /Font << /F1 3 0 R /F2 4 0 R >>${xobjects} >> /Contents ${n + 1} 0 R >>`,
      );
      const content = enc(this.content(ops));
      object(n + 1, `<< /Length ${content.length} >>`, content);
    });
    const count = firstPage + this.pages.length * 2;
    const xref = length;
    let table = `xref\n0 ${count}\n0000000000 65535 f \n`;
    for (let n = 1; n < count; n++) table += `${String(offsets[n]).padStart(10, "0")} 00000 n \n`;
    put(enc(`${table}trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
    const out = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }
}

function base64ToBytes(b64: string): Uint8Array | null {
  try {
    return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** A JPEG's size from its first frame header. */
function jpegImage(bytes: Uint8Array): PdfImage | null {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1]!;
    const len = (bytes[i + 2]! << 8) | bytes[i + 3]!;
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      const height = (bytes[i + 5]! << 8) | bytes[i + 6]!;
      const width = (bytes[i + 7]! << 8) | bytes[i + 8]!;
      const components = bytes[i + 9]!;
      const space = components === 1 ? "/DeviceGray" : components === 4 ? "/DeviceCMYK" : "/DeviceRGB";
      if (width === 0 || height === 0) return null;
      return { width, height, dict: `/ColorSpace ${space} /BitsPerComponent 8 /Filter /DCTDecode`, data: bytes };
    }
    i += 2 + len;
  }
  return null;
}

/**
 * A PNG whose compressed rows PDF can take as they are: 8-bit grey or RGB, not interlaced, no
 * alpha. Others (alpha, palettes) would need decompressing and are left out like unreadable images.
 */
function pngImage(bytes: Uint8Array): PdfImage | null {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!sig.every((b, i) => bytes[i] === b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let width = 0;
  let height = 0;
  let colours = 0;
  const idat: Uint8Array[] = [];
  while (at + 8 <= bytes.length) {
    const len = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      const depth = data[8];
      const colourType = data[9];
      const interlace = data[12];
      if (depth !== 8 || interlace !== 0) return null;
      if (colourType === 0) colours = 1;
      else if (colourType === 2) colours = 3;
      else return null;
    } else if (type === "IDAT") {
      idat.push(data);
    }
    at += 12 + len;
  }
  if (!width || !height || idat.length === 0) return null;
  const data = new Uint8Array(idat.reduce((s, d) => s + d.length, 0));
  let o = 0;
  for (const d of idat) {
    data.set(d, o);
    o += d.length;
  }
  const space = colours === 1 ? "/DeviceGray" : "/DeviceRGB";
  return {
    width,
    height,
    dict: `/ColorSpace ${space} /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors ${colours} /BitsPerComponent 8 /Columns ${width} >>`,
    data,
  };
}

/** The image of a base64 data URL, or null when it is not one the writer can embed. */
export function imageFromDataUrl(url: string): PdfImage | null {
  const m = /^data:image\/([a-z+]+);base64,(.*)$/is.exec(url.trim());
  if (!m) return null;
  const bytes = base64ToBytes(m[2]!.replace(/\s/g, ""));
  if (!bytes) return null;
  return jpegImage(bytes) ?? pngImage(bytes);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
