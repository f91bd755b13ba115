// The buttons and fields of the finished screens, one style across them.
export const primaryButton = "rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-white hover:opacity-90 disabled:opacity-50";
export const plainButton = "rounded-md border border-line bg-card px-3 py-1.5 text-sm text-ink hover:bg-raise disabled:opacity-50";
export const smallButton = "rounded-md border border-line bg-card px-2 py-1 text-xs text-ink hover:bg-raise disabled:opacity-50";
export const inputClass = "rounded-md border border-line bg-card px-3 py-1.5 text-sm text-ink";
/** A field inside a table row or a line of text, where the full-size field would stand out. */
export const smallInputClass = "rounded-md border border-line bg-card px-2 py-1 text-xs text-ink";
// WebKitGTK draws a select with the system theme's padding, taller than a field beside it: the
// select gets the fields' height and its text the room inside it.
export const selectClass = "h-[34px] rounded-md border border-line bg-card px-3 py-0 text-sm text-ink";
export const smallSelectClass = "h-7 rounded-md border border-line bg-card px-2 py-0 text-xs text-ink";
