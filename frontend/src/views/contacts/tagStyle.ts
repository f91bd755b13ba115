import { tagTint } from "../../domain/contactsView";

// The five tints a tag is drawn in, in the order of the tint numbers.
const TINTS = [
  "bg-blue-100 text-blue-800",
  "bg-emerald-100 text-emerald-800",
  "bg-amber-100 text-amber-800",
  "bg-violet-100 text-violet-800",
  "bg-rose-100 text-rose-800",
] as const;

/** The classes of a tag's chip: its tint, by its place among the defaults or by its text. */
export const tagClass = (tag: string) => TINTS[tagTint(tag)] ?? TINTS[0];

/** The classes of a contact's initials. */
export const INITIALS_CLASS = "bg-primary-pale text-primary-text font-semibold";
