// CSV cells and rows for every CSV file the program writes. The files are opened in spreadsheets,
// which run a cell that starts with "=", "+", "-" or "@" (and, in some, a tab or carriage return)
// as a formula; names and numbers typed by people or received from shared workspaces must never
// do that.

const PLAIN_NUMBER = /^-?\d+(?:\.\d+)?$/;
const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

/**
 * One cell: a text that could start a formula gets a leading single quote, which spreadsheets
 * show as text and do not run, inside double quotes; a plain number such as -12.50 is data and
 * stays as it is. A cell holding a double quote, comma or line break is enclosed in double quotes
 * with each double quote doubled; any other cell is written as it is.
 */
export function csvCell(text: string): string {
  if (FORMULA_START.test(text) && !PLAIN_NUMBER.test(text)) return `"'${text.replace(/"/g, '""')}"`;
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** A row of cells joined with commas. */
export const csvRow = (cells: readonly string[]): string => cells.map(csvCell).join(",");
