// A member's access grants: what the role gives, with the owner's choices laid over it. Each
// change writes the whole stored object back with that one entry changed, so entries this
// editor does not show (a default time category) are kept.
import { effectiveAccess, type Access, type Role } from "../../domain/teams";

const SWITCHES: ReadonlyArray<readonly [keyof Access, string]> = [
  ["kpi", "KPIs"],
  ["contacts", "Contacts"],
  ["funnel", "Pipeline"],
  ["emails", "E-mails"],
  ["shareCreds", "Shared passwords"],
  ["filesNoCopy", "No copying of files"],
];

const LEVELS: ReadonlyArray<readonly [keyof Access, string, readonly string[]]> = [
  ["files", "Files", ["none", "read", "rw"]],
  ["calendar", "Calendar", ["none", "read", "rw"]],
  ["projects", "Projects", ["none", "read", "rw", "create"]],
];

const LEVEL_LABELS: Record<string, string> = { none: "None", read: "Read", rw: "R/W", create: "Create" };

const storedObject = (permissions: unknown): Record<string, unknown> =>
  typeof permissions === "object" && permissions !== null && !Array.isArray(permissions) ? (permissions as Record<string, unknown>) : {};

export interface AccessEditorProps {
  who: string;
  role: Role;
  permissions: unknown;
  onSave: (permissions: Record<string, unknown>) => void;
}

export function AccessEditor({ who, role, permissions, onSave }: AccessEditorProps) {
  const access = effectiveAccess(role, permissions);
  const change = (key: keyof Access, value: boolean | string) => onSave({ ...storedObject(permissions), [key]: value });
  return (
    <details className="mt-1 text-xs">
      <summary className="cursor-pointer text-ink-2">Access</summary>
      <fieldset aria-label={`Access of ${who}`} className="mt-1 grid grid-cols-2 gap-x-3 gap-y-1">
        {SWITCHES.map(([key, label]) => (
          <label key={key} className="flex items-center gap-1">
            <input type="checkbox" checked={access[key] as boolean} onChange={(e) => change(key, e.target.checked)} />
            {label}
          </label>
        ))}
        {LEVELS.map(([key, label, levels]) => (
          <label key={key} className="flex items-center gap-1">
            {label}
            <select aria-label={label} value={access[key] as string} onChange={(e) => change(key, e.target.value)}>
              {levels.map((level) => (
                <option key={level} value={level}>
                  {LEVEL_LABELS[level]}
                </option>
              ))}
            </select>
          </label>
        ))}
      </fieldset>
    </details>
  );
}
