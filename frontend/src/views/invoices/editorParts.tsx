import type { ReactNode } from "react";

/** The look of the draft editor's fields. */
export const field = "rounded-md border border-line bg-raise px-2 py-1 text-sm";

/** A line of help under a field. */
export function Hint({ children }: { children: ReactNode }) {
  return <p className="mt-1 text-xs text-ink-3">{children}</p>;
}
