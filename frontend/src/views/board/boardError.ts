/** The text the board shows for a refused call. */
export function errorText(e: unknown): string {
  return typeof e === "string" ? e : String(e);
}
