// The contacts screens' controls: the finished screens' buttons and fields, and the filter chip.
export { inputClass, plainButton, primaryButton, selectClass, smallButton } from "../../components/controls";
/** A filter chip: pressed when its filter is on. */
export const chipClass =
  "rounded-full border border-line px-3 py-1 text-xs text-ink-2 hover:bg-raise aria-pressed:border-primary aria-pressed:bg-primary aria-pressed:text-white";
