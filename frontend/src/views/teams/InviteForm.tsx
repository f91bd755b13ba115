import { useState } from "react";
import { teamInvite } from "../../ipc/teams";
import { ROLE_CHOICES, roleLabel } from "../../domain/teams";
import { inputClass, primaryButton, selectClass } from "../../components/controls";
import { RoleHelp } from "./RoleHelp";
import { message } from "./teamMessage";
import { useContactSuggestions } from "./useContactSuggestions";

/** The address field of an invitation, offering team contacts once two characters are typed. */
export function InviteForm({ workspaceId, workspaceName, onSent }: { workspaceId: string; workspaceName: string; onSent: () => void }) {
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<string>("member");
  const [note, setNote] = useState("");
  const offered = useContactSuggestions(email);
  const [status, setStatus] = useState<{ error: boolean; text: string } | null>(null);
  const [sending, setSending] = useState(false);

  const send = async () => {
    if (!email.trim()) {
      setStatus({ error: true, text: "Enter the address to invite." });
      return;
    }
    setSending(true);
    try {
      const sent = await teamInvite(workspaceId, email, role, workspaceName, null, note.trim() ? note : null, null);
      setStatus({
        error: false,
        text: sent.hasAccount ? `Invitation sent to ${email.trim()}.` : `${email.trim()} has no Tovelin account yet — the invitation waits until they sign up.`,
      });
      setEmail("");
      setNote("");
      onSent();
    } catch (e) {
      setStatus({ error: true, text: message(e) });
    } finally {
      setSending(false);
    }
  };

  return (
    <form
      aria-label="Invite someone"
      className="mt-4 space-y-2"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <div className="flex items-center gap-2">
        <input
          aria-label="Email address"
          className={`${inputClass} min-w-0 flex-1`}
          value={email}
          list={`contacts-${workspaceId}`}
          onChange={(e) => setEmail(e.target.value)}
          placeholder="name@example.com"
        />
        <datalist id={`contacts-${workspaceId}`}>
          {offered.map((c) => (
            <option key={c.email} value={c.email}>
              {c.name ?? c.email}
            </option>
          ))}
        </datalist>
        <select aria-label="Role" className={selectClass} value={role} onChange={(e) => setRole(e.target.value)}>
          {ROLE_CHOICES.map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </select>
      </div>
      <RoleHelp role={role} />
      <textarea aria-label="Personal note" className={`${inputClass} block w-full`} value={note} onChange={(e) => setNote(e.target.value)} placeholder="A note (optional)" />
      {status ? (
        <p role={status.error ? "alert" : "status"} className={`text-sm ${status.error ? "text-danger" : "text-ink-2"}`}>
          {status.text}
        </p>
      ) : null}
      <button type="submit" className={primaryButton} disabled={sending}>
        {sending ? "Sending…" : "Send invitation"}
      </button>
    </form>
  );
}
