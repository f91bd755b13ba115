// Choosing the people of a new conversation: one makes a direct chat, more a group.
import { useState } from "react";
import { OthersText } from "../../components/OthersText";
import type { ChatContact } from "../../domain/chat";

export function NewConversationDialog({ contacts, onCancel, onStart }: { contacts: Map<string, ChatContact>; onCancel(): void; onStart(accountIds: string[]): void }) {
  const [choosing, setChoosing] = useState<Set<string>>(new Set());
  const current = [...contacts.values()].filter((c) => !c.former);
  return (
    <div role="dialog" aria-label="New conversation" className="fixed inset-0 grid place-items-center bg-black/30">
      <div className="w-80 rounded bg-surface p-4 shadow">
        <h3 className="mb-2 font-semibold">New conversation</h3>
        {current.length === 0 ? (
          <p className="text-muted">No contacts yet - share a team with someone first.</p>
        ) : (
          <ul className="max-h-64 overflow-y-auto">
            {current.map((c) => (
              <li key={c.accountId}>
                <label className="flex items-center gap-2 py-1">
                  <input
                    type="checkbox"
                    checked={choosing.has(c.accountId)}
                    onChange={() =>
                      setChoosing((s) => {
                        const out = new Set(s);
                        if (out.has(c.accountId)) out.delete(c.accountId);
                        else out.add(c.accountId);
                        return out;
                      })
                    }
                  />
                  <OthersText text={c.name || c.email} />
                </label>
              </li>
            ))}
          </ul>
        )}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded bg-accent px-3 py-1 text-white disabled:opacity-50"
            disabled={choosing.size === 0}
            onClick={() => {
              if (choosing.size > 0) onStart([...choosing]);
            }}
          >
            Start {choosing.size > 1 ? "group" : "chat"}
          </button>
        </div>
      </div>
    </div>
  );
}
