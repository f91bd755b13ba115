import { useEffect, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { teamMemberships, type Membership } from "../../ipc/teams";
import { workspaceGroups } from "../../domain/settings";
import { Card, Hint, inputClass } from "./controls";

const KEYS = ["org_workspace_id", "home_workspace_id", "template_workspace_id"] as const;
type Key = (typeof KEYS)[number];

/** The three workspace choices of the account; each saves at once. */
export function WorkspacesCard() {
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [memberships, setMemberships] = useState<Membership[]>([]);
  const [prefs, setPrefs] = useState<Record<Key, string>>({ org_workspace_id: "", home_workspace_id: "", template_workspace_id: "" });

  useEffect(() => {
    let live = true;
    listWorkspaces().then((w) => live && setWorkspaces(w), () => undefined);
    teamMemberships().then((m) => live && setMemberships(m), () => undefined);
    for (const key of KEYS) {
      accountPrefGet(key).then((v) => live && setPrefs((p) => ({ ...p, [key]: v ?? "" })), () => undefined);
    }
    return () => {
      live = false;
    };
  }, []);

  const { live, own, teams, topLevel } = workspaceGroups(workspaces, memberships);
  const choose = (key: Key, value: string, emptyAsNull: boolean) => {
    setPrefs((p) => ({ ...p, [key]: value }));
    accountPrefSet(key, value === "" && emptyAsNull ? null : value).catch(() => undefined);
  };
  const options = (list: Workspace[]) =>
    list.map((w) => (
      <option key={w.id} value={w.id}>
        {w.name}
      </option>
    ));

  return (
    <Card title="Workspaces">
      <label className="block text-sm">
        <span className="font-medium">Default Workspace</span>
        <select
          className={`${inputClass} mt-1`}
          value={prefs.org_workspace_id}
          onChange={(e) => {
            if (e.target.value !== "") choose("org_workspace_id", e.target.value, false);
          }}
        >
          {prefs.org_workspace_id === "" ? <option value="">Choose a Workspace…</option> : null}
          {own.length > 0 && teams.length > 0 ? (
            <>
              <optgroup label="Your Workspaces">{options(own)}</optgroup>
              <optgroup label="Teams you're in">{options(teams)}</optgroup>
            </>
          ) : (
            options([...own, ...teams])
          )}
        </select>
        <Hint>
          Where your contacts and anything else that doesn't belong to your clients lives. It sits first on the home screen and
          (when it's yours) can't be archived while set. If your day-to-day is inside someone else's team, you can choose that
          team - your sales Funnel then waits until you set a Default you own.
        </Hint>
      </label>
      <label className="block text-sm">
        <span className="font-medium">New Workspaces start like</span>
        <select className={`${inputClass} mt-1`} value={prefs.template_workspace_id} onChange={(e) => choose("template_workspace_id", e.target.value, true)}>
          <option value="">None - start empty</option>
          {options(topLevel)}
        </select>
        <Hint>
          A template for every Workspace you create: its extensions (and their pinned state) and its search engine are copied in
          at birth. Extensions live per Workspace, so sign in to them there if they need an account. Nothing is copied
          retroactively.
        </Hint>
      </label>
      <label className="block text-sm">
        <span className="font-medium">Where links open</span>
        <select className={`${inputClass} mt-1`} value={prefs.home_workspace_id} onChange={(e) => choose("home_workspace_id", e.target.value, true)}>
          <option value="">My Default Workspace</option>
          {options(live)}
        </select>
        <Hint>
          What opens when Tovelin isn't sure which Workspace you mean (links from other apps, in future). If you work in someone
          else's business, point this at their Workspace.
        </Hint>
      </label>
    </Card>
  );
}
