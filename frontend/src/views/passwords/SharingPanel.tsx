import { useCallback, useEffect, useState } from "react";
import { dayText } from "../../domain/format";
import { contactsExportCsv } from "../../ipc/contacts";
import {
  confirmMemberKey,
  dismissRevokeCard,
  pendingKeyFingerprint,
  revokeCardCsv,
  revokeCards,
  sharedPreview,
  shareReconcileNow,
  shareStatus,
  type MemberShareState,
  type ReconcileReport,
  type RevokeCard,
  type ShareStatus,
} from "../../ipc/pwshare";
import { useShellEvent } from "../../hooks/useShellEvent";
import { counted } from "../../domain/vault";
import { plainButton, primaryButton } from "./fields";

const STATE_TEXT: Record<MemberShareState, string> = {
  off: "No access to shared passwords",
  waiting: "Hasn't set up a password vault yet",
  blocked: "Their key changed — confirm it before sharing again",
  pending: "Gets the shared passwords at the next sync",
  granted: "Has the shared passwords",
};

function reportText(report: ReconcileReport): string {
  const done: string[] = [];
  if (report.migrated > 0) done.push(`${counted(report.migrated, "password")} moved into the team vault`);
  if (report.wrapped > 0) done.push(`shared with ${counted(report.wrapped, "new member")}`);
  if (report.rotated > 0) done.push(`key changed in ${counted(report.rotated, "vault")}`);
  if (report.blocked > 0) done.push(`${counted(report.blocked, "member")} waiting for your confirmation`);
  return done.length === 0 ? "Sharing is up to date." : `Done: ${done.join(", ")}.`;
}

/**
 * Where sharing a workspace's passwords with its team stands: each member's access, confirming a
 * member's changed key, sharing at once, the list of what sharing exposes, and the checklists of
 * passwords to change after a member lost access. Shown only to whoever manages the team vault.
 */
export function SharingPanel({ workspaceId }: { workspaceId: string }) {
  const [status, setStatus] = useState<ShareStatus | null>(null);
  const [cards, setCards] = useState<RevokeCard[]>([]);
  const [preview, setPreview] = useState<Array<{ site: string; username: string }> | null>(null);
  // The member whose new key is being compared, with that key's fingerprint once it is read.
  const [confirming, setConfirming] = useState<{ accountId: string; fingerprint: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);

  const reload = useCallback(() => {
    // Failures keep what is shown.
    shareStatus(workspaceId).then(setStatus, () => undefined);
    revokeCards().then((all) => setCards(all.filter((c) => c.workspaceId === workspaceId)), () => undefined);
  }, [workspaceId]);

  useEffect(() => reload(), [reload]);
  useShellEvent("pwshare-status-changed", () => reload());
  useShellEvent("pwshare-cards-changed", () => reload());

  const run = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setNote(null);
    try {
      setNote(await work());
    } catch (e) {
      setNote(String(e));
    } finally {
      setBusy(false);
      reload();
    }
  };

  const compare = async (accountId: string) => {
    setNote(null);
    setConfirming({ accountId, fingerprint: null });
    try {
      const fingerprint = await pendingKeyFingerprint(accountId);
      setConfirming((c) => (c?.accountId === accountId ? { accountId, fingerprint } : c));
    } catch (e) {
      setConfirming(null);
      setNote(String(e));
      reload();
    }
  };

  if (!status || !(status.iOwnIt || status.iManage)) return null;

  return (
    <section aria-label="Team sharing" className="mx-3 mt-2 rounded-md border border-line p-3 text-[13px]">
      <div className="flex items-center gap-2">
        <h3 className="flex-1 font-medium text-ink">Team sharing</h3>
        <span className="text-ink-2">{counted(status.sharedEntries, "shared password")}</span>
        <button type="button" className={plainButton} disabled={busy} onClick={() => void run(async () => reportText(await shareReconcileNow()))}>
          Share now
        </button>
      </div>
      <p className="mt-1 text-ink-2">
        Anyone you share with who can fill a password can also obtain it: hiding it on their screen does not keep it from them, because their device holds the key.
      </p>
      {status.members.length > 0 ? (
        <ul className="mt-2 space-y-1" aria-label="Members">
          {status.members.map((m) => (
            <li key={m.accountId} className="flex flex-wrap items-center gap-2">
              <span className="font-medium text-ink">{m.label}</span>
              <span className="flex-1 text-ink-2">{STATE_TEXT[m.state]}</span>
              {m.state === "blocked" && confirming?.accountId !== m.accountId ? (
                <button type="button" className={plainButton} onClick={() => void compare(m.accountId)}>
                  Confirm new key
                </button>
              ) : null}
              {confirming?.accountId === m.accountId ? (
                <span role="group" aria-label={`Confirm ${m.label}'s new key`} className="flex w-full flex-wrap items-center gap-2">
                  <span className="w-full text-ink-2">
                    Only confirm if {m.label} told you they set up their vault again. Ask them to open Password settings and read you their key
                    fingerprint: it must be exactly this one. A key you did not expect may mean someone else is asking for your passwords.
                  </span>
                  <span aria-label={`${m.label}'s new key fingerprint`} className="flex-1 font-mono text-[15px] tracking-wide text-ink">
                    {confirming.fingerprint ?? "Reading the fingerprint..."}
                  </span>
                  <button
                    type="button"
                    className={primaryButton}
                    disabled={busy || confirming.fingerprint === null}
                    onClick={() =>
                      void run(async () => {
                        await confirmMemberKey(m.accountId, confirming.fingerprint ?? "");
                        setConfirming(null);
                        return `${m.label}'s new key is trusted.`;
                      })
                    }
                  >
                    It matches - trust the new key
                  </button>
                  <button type="button" className={plainButton} onClick={() => setConfirming(null)}>
                    Cancel
                  </button>
                </span>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      <div className="mt-2">
        <button
          type="button"
          className={plainButton}
          onClick={() =>
            preview ? setPreview(null) : sharedPreview(workspaceId).then(setPreview, (e) => setNote(String(e)))
          }
        >
          {preview ? "Hide preview" : "What sharing exposes"}
        </button>
        {preview ? (
          preview.length === 0 ? (
            <p className="mt-1 text-ink-2">None of this workspace's own passwords would be shared.</p>
          ) : (
            <ul className="mt-1" aria-label="Passwords that would be shared">
              {preview.map((p, i) => (
                <li key={`${p.site}\u0000${p.username}\u0000${i}`} className="text-ink-2">
                  {p.site} — {p.username || "(no username)"}
                </li>
              ))}
            </ul>
          )
        ) : null}
      </div>
      {cards.map((card) => (
        <div key={card.id} role="region" aria-label={`Checklist for ${card.memberLabel}`} className="mt-3 rounded-md bg-raise p-2">
          <p className="text-ink">
            {card.memberLabel} no longer has access (since {dayText(new Date(card.createdAt))}). They could read these passwords — change them:
          </p>
          <ul className="mt-1">
            {card.items.map((item, i) => (
              <li key={`${item.site}\u0000${item.username}\u0000${i}`} className="text-ink-2">
                {item.site} — {item.username || "(no username)"}
              </li>
            ))}
          </ul>
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              className={plainButton}
              onClick={() =>
                void run(async () => ((await contactsExportCsv("passwords-to-change.csv", await revokeCardCsv(card.id))) ? "Checklist saved." : null))
              }
            >
              Export CSV
            </button>
            <button type="button" className={plainButton} onClick={() => void run(async () => (await dismissRevokeCard(card.id), null))}>
              Done
            </button>
          </div>
        </div>
      ))}
      {note ? (
        <p role="status" className="mt-2 text-ink">
          {note}
        </p>
      ) : null}
    </section>
  );
}
