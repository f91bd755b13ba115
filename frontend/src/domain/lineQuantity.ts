// How an invoice line's quantity reads to a person: a time line's hours as hours and minutes, with
// its price per hour; any other line's quantity as it was typed. The stored quantity keeps its
// decimals, so quantity x unit price still gives the amount to the cent.

/** A time line's hours as a person reads them: "4 min", "1 h 15 min", "2 h". */
export function hoursAndMinutes(hours: number): string {
  const minutes = Math.round(hours * 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m} min`;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** The quantity cell of a printed or finalised line. */
export const quantityCell = (kind: string | undefined, quantity: number): string => (kind === "time" ? hoursAndMinutes(quantity) : String(quantity));

/** The unit price cell: a time line's price is per hour. */
export const unitPriceCell = (kind: string | undefined, price: string): string => (kind === "time" ? `${price}/h` : price);
