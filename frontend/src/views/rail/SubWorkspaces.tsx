import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_COLOUR, faviconUrl, hostOf, workspaceInitials } from "../../domain/library";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  archiveWorkspace,
  chatConversations,
  closeWorkspace,
  createSubWorkspace,
  dueCounts,
  listOpenWorkspaces,
  makeTopLevel,
  openWorkspace,
  renameWorkspace,
  repairWorkspaceNow,
  setArchivedRosterJson,
  teamRemoveMember,
  teamRoster,
  updateWorkspaceProps,
  type WorkspaceLook,
} from "../../ipc/workspace_window";
import { IconChoiceButtons, domainOfIcon } from "./IconChoice";
import { FallbackImage } from "../../components/library/shared";

/** Due items plus unread team messages of each sub-workspace, refreshed on events and every minute. */
export function useAlertCounts(subs: WorkspaceLook[]): Record<string, number> {
  const [counts, setCounts] = useState<Record<string, number>>({});
  const ids = subs.map((s) => s.id).join(",");
  const load = useCallback(async () => {
    if (!ids) return setCounts({});
    const [due, chat] = await Promise.all([dueCounts().catch(() => []), chatConversations().catch(() => ({ conversations: [] }))]);
    const next: Record<string, number> = {};
    for (const id of ids.split(",")) {
      const d = due.find((x) => x.workspaceId === id)?.count ?? 0;
      const c = chat.conversations.find((x) => x.kind === "team" && x.workspaceId === id)?.unread ?? 0;
      if (d + c > 0) next[id] = d + c;
    }
    setCounts(next);
  }, [ids]);
  useEffect(() => {
    void load();
    if (!ids) return undefined;
    const timer = window.setInterval(() => void load(), 60_000);
    return () => window.clearInterval(timer);
  }, [ids, load]);
  const enabled = ids !== "";
  useShellEvent("chat-updates", () => void load(), enabled);
  useShellEvent("chat-read", () => void load(), enabled);
  useShellEvent("calendar-changed", () => void load(), enabled);
  useShellEvent("sync-applied", () => void load(), enabled);
  return counts;
}

const ITEM = "block w-full rounded px-2 py-1.5 text-left hover:bg-neutral-100 disabled:opacity-40";

export function SubWorkspaceMenu({
  sub,
  y,
  canManage,
  onRename,
  onIcon,
  onArchive,
  onDone,
}: {
  sub: WorkspaceLook;
  y: number;
  canManage: boolean;
  onRename: () => void;
  onIcon: () => void;
  onArchive: () => void;
  onDone: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(260);
  useEffect(() => setHeight(box.current?.offsetHeight || 260), []);
  const top = Math.max(8, Math.min(y, window.innerHeight - height - 8));
  return (
    <div ref={box} role="menu" className="absolute left-2 w-[208px] rounded-lg bg-white p-1 text-sm text-neutral-900 shadow-xl" style={{ top }}>
      <div className="truncate px-2 py-1 text-xs font-semibold text-neutral-500">{sub.name}</div>
      <button type="button" role="menuitem" className={ITEM} onClick={onRename}>
        Rename
      </button>
      <button type="button" role="menuitem" className={ITEM} onClick={onIcon}>
        Change icon…
      </button>
      <button type="button" role="menuitem" className={ITEM} disabled title="Available when Teams launches">
        Sharing & team…
      </button>
      {canManage && (
        <button type="button" role="menuitem" className={ITEM} onClick={() => void makeTopLevel(sub.id).catch(() => undefined).then(onDone)}>
          Make top-level workspace
        </button>
      )}
      <button
        type="button"
        role="menuitem"
        className={ITEM}
        onClick={() => {
          repairWorkspaceNow(sub.id).catch(() => undefined);
          onDone();
        }}
      >
        Repair browser storage
      </button>
      {canManage && (
        <>
          <hr className="my-1" />
          <button type="button" role="menuitem" className={`${ITEM} text-red-600`} onClick={onArchive}>
            Archive sub-workspace
          </button>
        </>
      )}
    </div>
  );
}

function Centered({ width, label, children }: { width: number; label: string; children: React.ReactNode }) {
  return (
    <div className="absolute inset-0 flex items-center justify-center" onMouseDown={(e) => e.stopPropagation()}>
      <div role="dialog" aria-label={label} className="rounded-lg bg-white p-5 text-sm text-neutral-900 shadow-xl" style={{ width }}>
        {children}
      </div>
    </div>
  );
}

export function SubWorkspaceDialog({ parent, sub, onClose }: { parent: WorkspaceLook; sub: WorkspaceLook | null; onClose: () => void }) {
  const [name, setName] = useState(sub?.name ?? "");
  const colour = parent.colour ?? DEFAULT_COLOUR;
  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    if (sub) {
      await renameWorkspace(sub.id, trimmed).catch(() => undefined);
      onClose();
      return;
    }
    const made = await createSubWorkspace(trimmed, parent.id, colour).catch(() => null);
    onClose();
    if (made) openWorkspace(made.id).catch(() => undefined);
  };
  return (
    <Centered width={470} label={sub ? "Rename sub-workspace" : "New sub-workspace"}>
      <div className="flex items-start justify-between">
        <div>
          <div className="text-xs text-neutral-500 uppercase">Sub-workspace</div>
          <h2 className="text-lg font-semibold">{sub ? "Rename sub-workspace" : "New sub-workspace"}</h2>
        </div>
        <button type="button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="my-3 flex items-center gap-3 rounded border p-2">
        <FallbackImage
          sources={parent.logo ? [parent.logo] : []}
          size={32}
          fallback={
            <span className="flex h-8 w-8 items-center justify-center rounded text-xs font-bold text-white" style={{ background: colour }}>
              {workspaceInitials(parent.name)}
            </span>
          }
        />
        <div className="flex-1">
          <div className="font-medium">{parent.name}</div>
          <div className="text-xs text-neutral-500">Billing & settings roll up here</div>
        </div>
        <span className="rounded bg-neutral-100 px-1.5 text-[10px] font-semibold">PARENT</span>
      </div>
      {!sub && (
        <p className="mb-3 text-neutral-600">
          A Sub-Workspace lives inside its parent Workspace to help you organise your work. The timesheet is controlled by the parent
          Workspace.
        </p>
      )}
      <label className="block">
        Name
        <input
          autoFocus
          className="mt-1 w-full rounded border border-neutral-300 px-2 py-1"
          placeholder="e.g. Web, Brand"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void save();
            if (e.key === "Escape") onClose();
          }}
        />
      </label>
      <p className="mt-1 text-xs text-neutral-500">Pick something you'll recognise in the switcher.</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 hover:bg-neutral-100" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="rounded bg-neutral-900 px-3 py-1.5 text-white disabled:opacity-40" disabled={!name.trim()} onClick={() => void save()}>
          {sub ? "Save" : "Create"}
        </button>
      </div>
    </Centered>
  );
}

export function SubWorkspaceIconEditor({ sub, onClose }: { sub: WorkspaceLook; onClose: () => void }) {
  const logo = sub.logo ?? null;
  const [picture, setPicture] = useState<string | null>(logo?.startsWith("data:") ? logo : null);
  const [domain, setDomain] = useState(() => domainOfIcon(logo));
  const [saving, setSaving] = useState(false);
  const colour = sub.colour ?? DEFAULT_COLOUR;
  const host = domain.trim() ? hostOf(domain.trim()) : null;
  const chosen = picture ?? (host ? faviconUrl(host) : null);
  return (
    <div role="dialog" aria-label="Sub-workspace icon" className="absolute top-4 left-4 w-[320px] rounded-lg bg-white p-4 text-sm text-neutral-900 shadow-xl">
      <h2 className="font-semibold">Sub-workspace icon</h2>
      <div className="mb-3 text-neutral-500">{sub.name}</div>
      <div className="mb-3 flex items-center gap-3">
        <div className="flex h-[44px] w-[44px] items-center justify-center overflow-hidden rounded-md" style={{ border: `2px solid ${colour}` }}>
          <FallbackImage sources={chosen ? [chosen] : []} size={36} fallback={<span style={{ color: colour }}>{workspaceInitials(sub.name)}</span>} />
        </div>
        <IconChoiceButtons
          chosen={Boolean(picture || domain.trim())}
          resetLabel={sub.companyUrl ? "Use the company favicon" : "Use initials"}
          onPicture={setPicture}
          onReset={() => {
            setPicture(null);
            setDomain("");
          }}
        />
      </div>
      <label className="mb-3 block">
        Favicon from a site (optional)
        <input className="mt-1 w-full rounded border border-neutral-300 px-2 py-1" placeholder="example.com" value={domain} onChange={(e) => setDomain(e.target.value)} />
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 hover:bg-neutral-100" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={saving}
          className="rounded bg-neutral-900 px-3 py-1.5 text-white disabled:opacity-40"
          onClick={async () => {
            setSaving(true);
            await updateWorkspaceProps(sub, chosen).catch(() => undefined);
            onClose();
          }}
        >
          Save
        </button>
      </div>
    </div>
  );
}

/** Archives a sub-workspace: members other than owners leave it first, an open window closes. */
export async function archiveSubWorkspace(sub: WorkspaceLook): Promise<void> {
  const removed: unknown[] = [];
  try {
    const roster = await teamRoster(sub.id);
    for (const m of roster.activeMembers ?? []) {
      if (m.role === "owner") continue;
      removed.push({ email: m.email, name: m.name, role: m.role, permissions: m.permissions, workspaceIds: [sub.id] });
      await teamRemoveMember(sub.id, m.accountId).catch(() => undefined);
    }
  } catch {
    // no roster: nobody to remove
  }
  if (removed.length > 0) await setArchivedRosterJson(sub.id, JSON.stringify(removed)).catch(() => undefined);
  try {
    if ((await listOpenWorkspaces()).includes(sub.id)) await closeWorkspace(sub.id);
  } catch {
    // archiving goes on
  }
  await archiveWorkspace(sub.id);
}

export function ArchiveConfirm({ sub, parentName, onClose }: { sub: WorkspaceLook; parentName: string; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  return (
    <Centered width={460} label={`Archive ${sub.name}?`}>
      <h2 className="mb-3 text-lg font-semibold">Archive {sub.name}?</h2>
      <p className="mb-2">
        You are archiving this sub-workspace, which means it will <b>no longer be available</b>.
      </p>
      <p className="mb-2">
        Work you did in this sub-workspace will still show on <b>{parentName}'s timesheet</b>. If you wish to delete those timesheet entries,
        delete them from {parentName}'s <b>Detailed activity</b> screen.
      </p>
      <p className="mb-4">
        If you wish to restore this sub-workspace later, you can do that from the <b>Home screen &gt; Archived</b>.
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 hover:bg-neutral-100" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={busy}
          className="rounded bg-red-600 px-3 py-1.5 text-white disabled:opacity-60"
          onClick={async () => {
            setBusy(true);
            await archiveSubWorkspace(sub).catch(() => undefined);
            onClose();
          }}
        >
          {busy ? "Archiving…" : "Archive"}
        </button>
      </div>
    </Centered>
  );
}
