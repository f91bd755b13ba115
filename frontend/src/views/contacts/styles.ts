// The contacts screens' controls, in the style of the other finished screens.
export const primaryButton = "rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-white hover:opacity-90 disabled:opacity-50";
export const plainButton = "rounded-md border border-line bg-card px-3 py-1.5 text-sm text-ink hover:bg-raise disabled:opacity-50";
export const smallButton = "rounded-md border border-line bg-card px-2 py-1 text-xs text-ink hover:bg-raise disabled:opacity-50";
export const inputClass = "rounded-md border border-line bg-card px-3 py-1.5 text-sm text-ink";
/** A filter chip: pressed when its filter is on. */
export const chipClass =
  "rounded-full border border-line px-3 py-1 text-xs text-ink-2 hover:bg-raise aria-pressed:border-primary aria-pressed:bg-primary aria-pressed:text-white";
