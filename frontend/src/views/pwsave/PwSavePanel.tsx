// The save-password panel's page: what was captured, where it should autofill, and the three
// answers (save, not now, never for this site). It runs in its own small window and closes it.
import { useCallback, useEffect, useRef, useState } from "react";
import { closeWindow } from "../../ipc/bridge";
import {
  capturePending,
  dismissCapture,
  fitPwSavePanel,
  ignoreOrigin,
  panelShareStatus,
  pwshareAckConsent,
  saveCapturedCredential,
  type CaptureScope,
  type PanelShareStatus,
  type PendingCapture,
} from "../../ipc/autofill";
import { homeListWorkspaces } from "../../ipc/home";

type Choice = CaptureScope;

const SLIDE_IN_MS = 20;
const SLIDE_OUT_MS = 160;

/** The host (with a port other than the scheme's) of the captured origin, else the origin text. */
export function siteOf(origin: string): string {
  try {
    const host = new URL(origin).host;
    return host || origin;
  } catch {
    return origin;
  }
}

/** The scope preselected for a sharing status. */
export function preselected(status: PanelShareStatus | null): Choice {
  return status?.iManage === true && status.mode === "all" && status.sharing === true && status.consentAcked === true ? "team" : "workspace";
}

interface ScopeRow {
  scope: Exclude<Choice, "team">;
  title: string;
  description: (name: string, status: PanelShareStatus | null) => string;
}

export const SCOPE_ROWS: readonly ScopeRow[] = [
  {
    scope: "workspace",
    title: "This workspace only",
    description: (name, status) =>
      status?.sharing === true && status.iManage === true ? "Not shared with your team." : `Only autofills here, in ${name}.`,
  },
  { scope: "tree", title: "This workspace + its Sub-Workspaces", description: (name) => `${name} and every Sub-Workspace nested under it.` },
  { scope: "personal_xteam", title: "All Workspaces Except for Teams", description: () => "Every personal workspace you own, never a Team." },
  { scope: "personal", title: "All Workspaces", description: () => "Autofills anywhere you are signed in." },
];

const CONSENT_TEXT =
  'Please Note: Sharing credentials is secure in terms of sending and storing, but your team members can quite easily reveal them (for example if a website has a "reveal" button on the password field). Only share passwords if you would have had to using another method anyway, and only on the understanding that they won\'t be kept secret from a motivated team member.';

export function PwSavePanel({ workspaceId }: { workspaceId: string }) {
  const [pending, setPending] = useState<PendingCapture | null>(null);
  const [name, setName] = useState("this workspace");
  const [choice, setChoice] = useState<Choice>("workspace");
  const [status, setStatus] = useState<PanelShareStatus | null>(null);
  const [teamOffered, setTeamOffered] = useState(false);
  const [consent, setConsent] = useState(true);
  const [consentOpen, setConsentOpen] = useState(false);
  const [accepted, setAccepted] = useState(false);
  const [acking, setAcking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState(false);
  const closing = useRef(false);
  const card = useRef<HTMLDivElement>(null);

  // The window takes the card's height: GTK 4 draws no transparent window, so any height left
  // over would show as an empty block under the buttons (and a margin, or rounded corners, as a
  // grey frame around the card).
  const fitted = useRef(0);
  useEffect(() => {
    const element = card.current;
    if (!element || typeof ResizeObserver === "undefined") return undefined;
    const fit = () => {
      const height = Math.ceil(element.getBoundingClientRect().height);
      if (height > 0 && height !== fitted.current) {
        fitted.current = height;
        fitPwSavePanel(height).catch(() => undefined);
      }
    };
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    fit();
    return () => observer.disconnect();
  }, []);

  // Closing happens once: the card slides out, then the window goes. A panel taken down meanwhile
  // (its page unloaded) has no window left to close: its timer goes with it.
  const slideOut = useRef<number | null>(null);
  const close = useCallback(() => {
    if (closing.current) return;
    closing.current = true;
    setShown(false);
    slideOut.current = window.setTimeout(() => void closeWindow(), SLIDE_OUT_MS);
  }, []);
  useEffect(
    () => () => {
      if (slideOut.current !== null) window.clearTimeout(slideOut.current);
    },
    [],
  );

  useEffect(() => {
    let live = true;
    capturePending().then(
      (found) => {
        if (!live) return;
        if (found) setPending(found);
        else close();
      },
      () => live && close(),
    );
    homeListWorkspaces().then(
      (list) => {
        const mine = list.find((w) => w.id === workspaceId);
        if (live && mine) setName(mine.name);
      },
      () => undefined,
    );
    panelShareStatus(workspaceId).then(
      (found) => {
        if (!live) return;
        setStatus(found);
        setTeamOffered(found.iOwnIt === true || found.vaultExists === true);
        setConsent(found.consentAcked === true);
        setChoice(preselected(found));
      },
      () => undefined,
    );
    const timer = window.setTimeout(() => live && setShown(true), SLIDE_IN_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [workspaceId, close]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const answer = (call: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    call().then(
      () => close(),
      () => setBusy(false),
    );
  };

  const toggleTeam = () => {
    if (choice === "team") setChoice("workspace");
    else if (consent) setChoice("team");
    else setConsentOpen(true);
  };

  const acceptConsent = () => {
    setAcking(true);
    pwshareAckConsent().then(
      () => {
        setAcking(false);
        setConsent(true);
        setConsentOpen(false);
        setChoice("team");
      },
      () => setAcking(false),
    );
  };

  const site = pending ? siteOf(pending.origin) : "";
  return (
    <div className="flex h-screen w-screen items-start justify-end bg-card">
      <div
        ref={card}
        role="dialog"
        aria-label="Save password?"
        className="relative w-full overflow-hidden border border-line bg-card"
        style={{
          transform: shown ? "translateX(0)" : "translateX(24px)",
          opacity: shown ? 1 : 0,
          transition: "transform 200ms ease-out, opacity 200ms ease-out",
        }}
      >
        <div className="bg-ink px-4 py-3 text-white">
          <div className="flex items-start justify-between">
            <div>
              <div className="text-[11px] uppercase tracking-wide opacity-70">Password detected</div>
              <h1 className="text-[16px] font-semibold">Save password?</h1>
            </div>
            <button type="button" aria-label="Close" title="Close - the key icon in the address bar brings this back" onClick={close} className="px-1 text-[16px]">
              ×
            </button>
          </div>
          <p className="mt-1 text-[12px] opacity-90" data-testid="pwsave-line">
            {"For "}
            <b>{site}</b>
            {pending && pending.username ? (
              <>
                {" as "}
                <b>{pending.username}</b>
              </>
            ) : null}
            {". Change where it autofills any time from the Vault."}
          </p>
        </div>
        <div className="px-4 py-3">
          <div className="mb-2 text-[11px] uppercase tracking-wide text-ink-3">Available to</div>
          <div role="radiogroup" aria-label="Available to" className="flex flex-col gap-1">
            {SCOPE_ROWS.map((row) => (
              <button
                key={row.scope}
                type="button"
                role="radio"
                aria-checked={choice === row.scope}
                onClick={() => setChoice(row.scope)}
                className={`rounded-lg border px-3 py-2 text-left ${choice === row.scope ? "border-primary bg-raise" : "border-line"}`}
              >
                <div className="text-[13px] text-ink">{row.title}</div>
                <div className="text-[12px] text-ink-3">{row.description(name, status)}</div>
              </button>
            ))}
          </div>
          {teamOffered ? (
            <label className="mt-3 flex items-start gap-2 text-[13px] text-ink">
              <input type="checkbox" role="switch" aria-label="Share with the team" checked={choice === "team"} onChange={toggleTeam} />
              <span>
                Share with the team
                <span className="block text-[12px] text-ink-3">
                  {status?.mode === "all" && status.iManage === true
                    ? "Shared with teammates who have password access."
                    : "Teammates can fill it, never see the plain text."}
                </span>
              </span>
            </label>
          ) : null}
        </div>
        <div className="flex justify-end gap-2 border-t border-line px-4 py-3">
          <button type="button" disabled={busy} onClick={() => pending && answer(() => ignoreOrigin(workspaceId, pending.origin))} className="rounded-md px-3 py-1 text-[13px] text-ink-2">
            Never for this site
          </button>
          <button type="button" disabled={busy} onClick={() => answer(dismissCapture)} className="rounded-md border border-line px-3 py-1 text-[13px] text-ink">
            Not now
          </button>
          <button type="button" disabled={busy} onClick={() => answer(() => saveCapturedCredential(choice))} className="rounded-md bg-primary px-3 py-1 text-[13px] text-white">
            Save
          </button>
        </div>
        {consentOpen ? (
          <div className="absolute inset-0 flex items-center justify-center bg-black/40" onClick={() => setConsentOpen(false)}>
            <div role="dialog" aria-label="Sharing passwords with your team" className="m-4 rounded-xl bg-card p-4" onClick={(e) => e.stopPropagation()}>
              <h2 className="text-[14px] font-semibold text-ink">Sharing passwords with your team</h2>
              <p className="mt-2 text-[12px] text-ink-2">{CONSENT_TEXT}</p>
              <label className="mt-2 flex items-center gap-2 text-[12px] text-ink">
                <input type="checkbox" checked={accepted} onChange={(e) => setAccepted(e.target.checked)} />I understand and accept the risks
              </label>
              <div className="mt-3 flex justify-end gap-2">
                <button type="button" onClick={() => setConsentOpen(false)} className="rounded-md border border-line px-3 py-1 text-[13px]">
                  Cancel
                </button>
                <button type="button" disabled={!accepted || acking} onClick={acceptConsent} className="rounded-md bg-primary px-3 py-1 text-[13px] text-white">
                  {acking ? "…" : "Continue"}
                </button>
              </div>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
