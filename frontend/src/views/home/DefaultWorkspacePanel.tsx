import { useEffect, useRef, useState } from "react";
import { accountPrefSet } from "../../ipc/account_prefs";
import { createWorkspace, homeMemberships, type CreateWorkspaceInput, type HomeWorkspaceRecord } from "../../ipc/home";
import { getAppSettings } from "../../ipc/app_settings";
import { getInvoiceSettings, setInvoiceSettings } from "../../ipc/invoice_settings";
import { invoke } from "../../ipc/bridge";
import { subscribe } from "../../ipc/events";
import { z } from "zod/mini";
import { readIcon } from "../../media/imageReader";
import { BRIGHT, DEEP, DEFAULT_COLOUR, faviconFor } from "./WorkspaceDialogs";
import { FallbackImage } from "../../components/library/shared";
import { typingSettled, valueOf } from "../../hooks/fieldValues";
import { PendingInvites, useMyInvites } from "./PendingInvites";

type Membership = { workspaceId: string; role: string; memberCount?: number | null };

/** The first letters of the first two words, upper-cased; "W" for none. */
export function panelInitials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!)
    .join("")
    .toUpperCase();
  return letters || "W";
}

/** The website with the secure web scheme in front when it has no web scheme. */
export function withScheme(site: string): string {
  return /^https?:\/\//i.test(site) ? site : `https://${site}`;
}

/**
 * Asks a user without a Default Workspace to create one or to choose one they have. The panel
 * covers the Home grid; its backdrop does not close it.
 */
export function DefaultWorkspacePanel({
  workspaces,
  onChosen,
  onNotNow,
}: {
  /** The active top-level workspaces. */
  workspaces: HomeWorkspaceRecord[];
  onChosen: () => void;
  onNotNow: () => void;
}) {
  const [firstName, setFirstName] = useState("");
  const [name, setName] = useState("");
  const [site, setSite] = useState("");
  const [logo, setLogo] = useState<string | null>(null);
  const [colour, setColour] = useState(DEFAULT_COLOUR);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [members, setMembers] = useState<Map<string, Membership>>(new Map());
  const [contacts, setContacts] = useState<Map<string, number>>(new Map());
  const { invites, reload: reloadInvites } = useMyInvites();
  const fileRef = useRef<HTMLInputElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const siteRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    getAppSettings().then((s) => setFirstName(s.firstName), () => undefined);
    const read = () => homeMemberships().then((list) => setMembers(new Map(list.map((m) => [m.workspaceId, m]))), () => undefined);
    void read();
    const releases = [subscribe("sync-applied", read), subscribe("workspaces-changed", read)];
    return () => releases.forEach((r) => r());
  }, []);

  useEffect(() => {
    // Only the count is shown: a page of one row brings it, where the whole list would be read,
    // sent and parsed for a number.
    for (const w of workspaces.slice(0, 12)) {
      invoke("contacts_list", { workspaceId: w.id, offset: 0, limit: 1 }, z.object({ unarchived: z.number() })).then(
        (page) => setContacts((m) => new Map(m).set(w.id, page.unarchived)),
        () => undefined,
      );
    }
  }, [workspaces]);

  const own = workspaces.filter((w) => !members.get(w.id) || members.get(w.id)!.role === "owner");
  const teams = workspaces.filter((w) => {
    const m = members.get(w.id);
    return m && m.role !== "owner" && (m.memberCount ?? 0) > 1;
  });

  const choose = async (id: string) => {
    await accountPrefSet("org_workspace_id", id);
    onChosen();
  };

  const settling = useRef(false);
  const create = async () => {
    if (busy || settling.current) return;
    // Keys the window gave the page before the click may still be on their way to the fields (a
    // name typed fast and Create pressed at once lost its last letters), so they are waited for,
    // then the fields are read as they are: their last keys may not have rendered yet.
    settling.current = true;
    await typingSettled();
    settling.current = false;
    const typedName = valueOf(nameRef.current, name).trim();
    const typedSite = valueOf(siteRef.current, site).trim();
    if (!typedName) return;
    setBusy(true);
    try {
      const input: CreateWorkspaceInput = { name: typedName, colour };
      if (logo) input.logo = logo;
      if (typedSite) {
        input.homepageUrl = withScheme(typedSite);
        input.companyUrl = withScheme(typedSite);
      }
      const created = await createWorkspace(input);
      try {
        const settings = await getInvoiceSettings();
        if (!settings.bizName.trim()) await setInvoiceSettings({ ...settings, bizName: created.name }).catch(() => undefined);
      } catch {
        // Without business settings there is nothing to name.
      }
      await choose(created.id);
    } catch {
      setBusy(false);
    }
  };

  const entry = (w: HomeWorkspaceRecord, second: string) => (
    <button
      key={w.id}
      type="button"
      aria-pressed={selected === w.id}
      className={`flex w-full items-center gap-3 rounded-md border p-2 text-left ${selected === w.id ? "border-primary" : "border-line"}`}
      onClick={() => setSelected((s) => (s === w.id ? null : w.id))}
    >
      <span className="flex h-9 w-9 items-center justify-center rounded-md text-sm font-semibold text-white" style={{ background: w.colour || DEFAULT_COLOUR }}>
        {panelInitials(w.name)}
      </span>
      <span className="min-w-0">
        <span className="block truncate font-medium">{w.name}</span>
        <span className="block text-xs text-ink-3">{second}</span>
      </span>
    </button>
  );
  const ownLine = (w: HomeWorkspaceRecord) => {
    const year = w.createdAt ? new Date(w.createdAt.replace(" ", "T")).getFullYear() : NaN;
    const count = contacts.get(w.id);
    const head = Number.isFinite(year) ? `Created ${year}` : "Yours";
    return count === undefined ? head : `${head} · ${count} ${count === 1 ? "contact" : "contacts"}`;
  };
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && void create();
  const preview = logo ?? faviconFor(site);

  return (
    <div role="dialog" aria-modal="true" aria-label="Default Workspace" className="fixed inset-0 z-50 overflow-y-auto bg-app p-10 text-ink">
      <p className="text-sm text-ink-3">Let's get your Home screen ready…</p>
      <h1 className="mt-1 text-2xl font-semibold">
        {invites.length
          ? `Hi${firstName ? ` ${firstName}` : ""}, welcome to Tovelin! You've been invited to work with a team.`
          : `Hi${firstName ? ` ${firstName}` : ""}, welcome to Tovelin! Let's create your Default Workspace.`}
      </h1>
      <PendingInvites invites={invites} onJoined={(id) => void choose(id)} onAnswered={reloadInvites} />
      {invites.length ? <p className="mt-4 text-sm text-ink-2">Or make a Default Workspace of your own for your own business:</p> : null}
      <p className="mt-2 max-w-3xl text-sm text-ink-2">
        Workspaces are where you do your work. Your default Workspace is for your own business and contains your contacts, CRM, sales funnels and everything else that doesn't belong to a client.
      </p>
      <div className="mt-3 flex gap-2 text-xs">
        {["Your contacts", "Your pipeline", "Your invoices", "Anything not client work"].map((t) => (
          <span key={t} className="rounded-full bg-card px-3 py-1">
            {t}
          </span>
        ))}
      </div>
      <div className="mt-8 grid max-w-5xl grid-cols-2 gap-10">
        <section>
          <h2 className="mb-3 font-semibold">Name Your Default Workspace</h2>
          <div className="flex gap-3">
            <button type="button" title="Upload a logo" className="flex h-16 w-16 items-center justify-center rounded-lg border border-line bg-card text-xs" onClick={() => fileRef.current?.click()}>
              <FallbackImage sources={preview ? [preview] : []} size={56} className="h-14 w-14 object-contain" fallback="Logo" />
            </button>
            <div className="flex-1 space-y-2">
              <input ref={nameRef} autoFocus className="w-full rounded-md border border-line px-3 py-2" placeholder="My company name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
              <input ref={siteRef} className="w-full rounded-md border border-line px-3 py-2" placeholder="yourcompany.com (optional)" value={site} onChange={(e) => setSite(e.target.value)} onKeyDown={onEnter} />
              <button type="button" className="text-xs text-primary underline" onClick={() => fileRef.current?.click()}>
                {logo ? "Change uploaded logo" : "…or upload your own logo"}
              </button>
              <input
                ref={fileRef}
                type="file"
                accept="image/*"
                hidden
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  e.target.value = "";
                  if (file) readIcon(file).then(setLogo, () => undefined);
                }}
              />
            </div>
          </div>
          <p className="mt-2 text-xs text-ink-3">
            Use your name or your company name. Add your homepage and we'll use its favicon as the logo, or upload your own. All of it can change later.
          </p>
          <div className="mt-4 text-sm font-medium">Colour</div>
          {[BRIGHT, DEEP].map((row, i) => (
            <div key={i} className="mt-1 flex flex-wrap gap-1">
              {row.map((c) => (
                <button
                  key={c}
                  type="button"
                  title={c}
                  aria-label={`Accent ${c}`}
                  className="flex h-5 w-5 items-center justify-center rounded-full text-[10px] text-white"
                  style={{ background: c, boxShadow: c === colour ? `0 0 0 2px white, 0 0 0 4px ${c}` : undefined }}
                  onClick={() => setColour(c)}
                >
                  {c === colour ? "✓" : ""}
                </button>
              ))}
            </div>
          ))}
          <div className="mt-6 flex gap-2">
            <button
              type="button"
              className="rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
              disabled={!name.trim() || busy}
              // The press leaves the keyboard in the field, where keys typed ahead of it still land.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => void create()}
            >
              Create Workspace
            </button>
            <button type="button" className="rounded-md border border-line px-4 py-2 text-sm" onClick={onNotNow}>
              Not now
            </button>
          </div>
        </section>
        <section>
          <h2 className="font-semibold">Or use one you already have</h2>
          <p className="mb-3 text-sm text-ink-2">Pick one of your own Workspaces, or a team you work in if your day-to-day lives in someone else's business.</p>
          {own.length ? (
            <>
              <h3 className="mb-1 text-xs font-semibold uppercase text-ink-3">Your Workspaces</h3>
              <div className="space-y-1">{own.map((w) => entry(w, ownLine(w)))}</div>
            </>
          ) : null}
          {teams.length ? (
            <>
              <h3 className="mb-1 mt-3 text-xs font-semibold uppercase text-ink-3">Teams you're in</h3>
              <div className="space-y-1">
                {teams.map((w) => {
                  const others = (members.get(w.id)?.memberCount ?? 1) - 1;
                  return entry(w, `You + ${others} ${others === 1 ? "other" : "others"}`);
                })}
              </div>
            </>
          ) : (
            <p className="mt-3 text-xs text-ink-3">
              Been invited to a team? It appears here as soon as you accept the invitation, so there is no need to create a Workspace just to get past this step: choose Not now and wait for it.
            </p>
          )}
          {own.length + teams.length === 0 ? <p className="mt-3 text-sm text-ink-2">Nothing here yet - create your first Workspace on the left.</p> : null}
          {own.length + teams.length ? (
            <button
              type="button"
              className="mt-4 rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
              disabled={!selected || busy}
              onClick={() => {
                if (!selected) return;
                setBusy(true);
                choose(selected).catch(() => setBusy(false));
              }}
            >
              Select a Workspace
            </button>
          ) : null}
        </section>
      </div>
      <p className="mt-10 text-xs text-ink-3">You can change your Default Workspace at any time in Settings.</p>
    </div>
  );
}
