// The files screen's own pieces in the finished screens' style: its menus, the icon buttons of
// its toolbar and the pressed state of the view switch.
export { inputClass, plainButton, primaryButton, smallButton } from "../../components/controls";
/** A menu card: the entries stacked on the finished screens' card colours. */
export const MENU = "flex flex-col rounded-md border border-line bg-card p-1 text-sm text-ink shadow-lg";
export const MENU_ITEM = "rounded px-3 py-1 text-left hover:bg-raise";
// A toolbar button holding one sign: as tall as the search field beside it, and square.
const SIGN_BUTTON =
  "flex h-[34px] w-[34px] shrink-0 items-center justify-center rounded-md border border-line bg-card leading-none text-ink hover:bg-raise disabled:opacity-50 aria-pressed:border-primary aria-pressed:text-primary";
/** The view switch (☰, ▦). */
export const iconButton = `${SIGN_BUTTON} text-base`;
/** Back and forward: the angle quotes are drawn small, so they get a larger size to read as arrows. */
export const arrowButton = `${SIGN_BUTTON} text-2xl`;
/** A destructive choice: the finished screens' red on the plain button's frame. */
export const dangerButton = "rounded-md border border-line bg-card px-3 py-1.5 text-sm text-red-700 hover:bg-raise disabled:opacity-50";
export const dangerSmallButton = "rounded-md border border-line bg-card px-2 py-1 text-xs text-red-700 hover:bg-raise disabled:opacity-50";
