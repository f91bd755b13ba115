// What each role and access level lets an invited person do, as the team's rules enforce it: a
// level the owner never set is R/W, so a Reporting only member changes the calendar, the board
// and the files until the owner sets those to Read or None under the member's Access.
import { roleLabel } from "../../domain/teams";

export const ROLE_ALLOWS: Record<string, string> = {
  member:
    "Works in the workspace: its tabs, bookmarks and Stickies, and the calendar, board and files (R/W). No contacts, pipeline, e-mails or shared passwords unless you grant them under Access; never its rates or settings.",
  admin: "Does everything you can - settings, rates, members and invitations - except delete the workspace or take it over.",
  reporting_only:
    "Sees the workspace and its reports. Until you set them to Read or None under Access, the calendar, board and files are R/W for them too; no bookmarks or Stickies, and no contacts, pipeline, e-mails or shared passwords unless granted.",
};

export const LEVEL_ALLOWS: ReadonlyArray<readonly [string, string]> = [
  ["None", "hidden from them"],
  ["Read", "they see it, change nothing"],
  ["R/W", "they see and change it"],
  ["Create", "projects only: they also add and delete projects"],
];

/** The chosen role's sentence, and the access levels the owner can set later, under the role picker. */
export function RoleHelp({ role }: { role: string }) {
  return (
    <div aria-label="What this role allows" className="space-y-1 text-xs text-ink-2">
      <p>
        <span className="font-medium">{`${roleLabel(role)}: `}</span>
        {ROLE_ALLOWS[role] ?? "Access as the owner sets it."}
      </p>
      <p>
        {"Access levels: "}
        {LEVEL_ALLOWS.map(([level, allows]) => `${level} - ${allows}`).join("; ")}.
      </p>
    </div>
  );
}
