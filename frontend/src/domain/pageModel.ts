// What a printed document puts on its A4 pages, as the back end's "render_pdf" takes it: text runs,
// rules and one image placed in PDF points from the top left, drawn in order with a cursor that
// starts at the top of the first page. Measuring, wrapping, shortening, right-aligning and font
// choice happen in the back end, which shapes every script with real fonts; the documents here
// decide only what is on the page and where.

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;

export type Align = "left" | "right";

/** A run of text with its baseline `y` below the cursor; with `align` "right", `x` is where it ends. */
export interface TextCell {
  x: number;
  y: number;
  text: string;
  size: number;
  /** 0 black to 255 white. */
  grey: number;
  bold?: boolean;
  align?: Align;
  /** Rows broken at this width, `leading` apart. */
  wrap?: number;
  leading?: number;
  /** Shortened with "…" to this width. */
  fit?: number;
}

export type PageItem =
  | ({ kind: "text" } & TextCell)
  | { kind: "line"; x1: number; y1: number; x2: number; y2: number; grey: number }
  | { kind: "image"; x: number; y: number; width: number; height: number; dataUrl: string }
  | { kind: "move"; by: number }
  | { kind: "break"; below: number; to: number }
  | { kind: "row"; cells: TextCell[]; minHeight: number; after: number }
  | ({ kind: "paragraph"; below: number; to: number } & TextCell);

export interface PageModel {
  items: PageItem[];
}

export type Font = "normal" | "bold";

/** Every text of a page model in drawing order. */
export function pageTexts(model: PageModel): string[] {
  return model.items.flatMap((item) => {
    if (item.kind === "text" || item.kind === "paragraph") return [item.text];
    if (item.kind === "row") return item.cells.map((c) => c.text);
    return [];
  });
}

const styled = (cell: Omit<TextCell, "bold">, font: Font): TextCell => (font === "bold" ? { ...cell, bold: true } : cell);

/** Collects a document's items in drawing order. */
export class PageBuilder {
  readonly items: PageItem[] = [];

  /** Text with its baseline `y` below the cursor. */
  text(x: number, y: number, text: string, font: Font, size: number, grey: number, align: Align = "left"): void {
    this.items.push({ kind: "text", ...styled({ x, y, text, size, grey, align }, font) });
  }

  line(x1: number, y1: number, x2: number, y2: number, grey: number): void {
    this.items.push({ kind: "line", x1, y1, x2, y2, grey });
  }

  /** The image with its top left at (x, y below the cursor), drawn at that size. */
  image(dataUrl: string, x: number, y: number, width: number, height: number): void {
    this.items.push({ kind: "image", x, y, width, height, dataUrl });
  }

  move(by: number): void {
    this.items.push({ kind: "move", by });
  }

  /** A new page, the cursor at `to`, when the cursor is lower than `below`. */
  breakBelow(below: number, to: number): void {
    this.items.push({ kind: "break", below, to });
  }

  /** Cells at the cursor; then the cursor moves down by the taller of minHeight and the wrapped rows, plus `after`. */
  row(cells: TextCell[], minHeight: number, after: number): void {
    this.items.push({ kind: "row", cells, minHeight, after });
  }

  /** Text wrapped at `wrap`, one row every `leading` from the cursor, each row starting a new page at `to` when the cursor is lower than `below`. */
  paragraph(x: number, text: string, size: number, grey: number, wrap: number, leading: number, below: number, to: number): void {
    this.items.push({ kind: "paragraph", x, y: 0, text, size, grey, wrap, leading, below, to });
  }

  /** Every text of the document in drawing order, as it is sent. */
  texts(): string[] {
    return pageTexts(this.model());
  }

  model(): PageModel {
    return { items: this.items };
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
function jpegSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1]!;
    const len = (bytes[i + 2]! << 8) | bytes[i + 3]!;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const height = (bytes[i + 5]! << 8) | bytes[i + 6]!;
      const width = (bytes[i + 7]! << 8) | bytes[i + 8]!;
      return width && height ? { width, height } : null;
    }
    i += 2 + len;
  }
  return null;
}

/** A PNG's size from its header. */
function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 24 || !sig.every((b, i) => bytes[i] === b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  return width && height ? { width, height } : null;
}

/** The pixel size of a PNG or JPEG base64 data URL, the two kinds the back end prints; null for anything else. */
export function printableImageSize(url: string): { width: number; height: number } | null {
  const m = /^data:image\/([a-z+]+);base64,(.*)$/is.exec(url.trim());
  if (!m) return null;
  const bytes = base64ToBytes(m[2]!.replace(/\s/g, ""));
  if (!bytes) return null;
  return jpegSize(bytes) ?? pngSize(bytes);
}
