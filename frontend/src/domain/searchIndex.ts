// Between two rows' texts in the index; no search key holds it (see searchKey).
const ROW_BREAK = "\u0002";
// Rows whose texts one new piece of the index holds at most: an edited row makes no more than
// this many texts again.
const PIECE_ROWS = 1000;

interface Piece<T> {
  rows: readonly T[];
  text: string;
  starts: number[];
}

function piece<T>(rows: readonly T[], textOf: (row: T) => string): Piece<T> {
  const texts = rows.map(textOf);
  const starts: number[] = [];
  let at = 0;
  for (const t of texts) {
    starts.push(at);
    at += t.length + 1;
  }
  return { rows, text: texts.join(ROW_BREAK), starts };
}

// Whether `rows` holds the piece's very rows (the same objects) from `from` on.
function holds<T>(rows: readonly T[], from: number, p: Piece<T>): boolean {
  if (from + p.rows.length > rows.length) return false;
  for (let i = 0; i < p.rows.length; i++) if (rows[from + i] !== p.rows[i]) return false;
  return true;
}

/**
 * The search texts of a list, kept in pieces, so a keystroke scans a few long texts instead of one
 * per row, and a list that grows by a page (or has a row replaced) makes the texts of those rows
 * alone: `update` keeps every piece whose rows are the same objects at the same places.
 */
export class SearchIndex<T> {
  private constructor(
    private readonly pieces: readonly Piece<T>[],
    /** How many rows the index holds. */
    readonly size: number,
  ) {}

  static over<T>(rows: readonly T[], textOf: (row: T) => string): SearchIndex<T> {
    return new SearchIndex<T>([], 0).update(rows, textOf);
  }

  /** The index of `rows`, from this one's pieces where the rows are the ones it was made of. */
  update(rows: readonly T[], textOf: (row: T) => string): SearchIndex<T> {
    const pieces: Piece<T>[] = [];
    let at = 0;
    for (const old of this.pieces) {
      if (at >= rows.length) break;
      if (holds(rows, at, old)) {
        pieces.push(old);
        at += old.rows.length;
        continue;
      }
      // A row changed in this piece's span: the span alone is made again while the list keeps
      // its length there; the rest is matched piece by piece again.
      const span = rows.slice(at, Math.min(rows.length, at + old.rows.length));
      pieces.push(piece(span, textOf));
      at += span.length;
    }
    for (; at < rows.length; at += PIECE_ROWS) pieces.push(piece(rows.slice(at, at + PIECE_ROWS), textOf));
    return new SearchIndex(pieces, rows.length);
  }

  /** Which rows (by position) hold the key; every one for "". */
  matches(key: string): boolean[] {
    const found = new Array<boolean>(this.size).fill(key === "");
    if (key === "" || key.includes(ROW_BREAK)) return found;
    let base = 0;
    for (const p of this.pieces) {
      let from = 0;
      let row = 0;
      for (;;) {
        const hit = p.text.indexOf(key, from);
        if (hit < 0) break;
        while (row + 1 < p.starts.length && (p.starts[row + 1] ?? Infinity) <= hit) row++;
        found[base + row] = true;
        // Go on from the next row's text: one hit per row is enough.
        from = p.starts[row + 1] ?? p.text.length;
      }
      base += p.rows.length;
    }
    return found;
  }
}
