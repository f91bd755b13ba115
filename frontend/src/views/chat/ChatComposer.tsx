// The line under the open conversation: send a file, emoji, the message being written and Send.
import { useRef, useState, type KeyboardEvent } from "react";
import { EMOJI } from "../../domain/chat";

export function ChatComposer({
  composer,
  onComposer,
  canSendFiles,
  onSendFiles,
  onSend,
}: {
  composer: string;
  onComposer(update: (text: string) => string): void;
  canSendFiles: boolean;
  onSendFiles(): void;
  onSend(): void;
}) {
  const [emojiOpen, setEmojiOpen] = useState(false);
  const field = useRef<HTMLTextAreaElement | null>(null);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      onSend();
    }
  };
  const insertEmoji = (emoji: string) => {
    const el = field.current;
    const at = el?.selectionStart ?? composer.length;
    onComposer((t) => t.slice(0, at) + emoji + t.slice(el?.selectionEnd ?? at));
    setEmojiOpen(false);
  };
  const rows = Math.min(4, Math.max(1, composer.split("\n").length));
  return (
    <footer className="relative flex items-end gap-2 border-t border-line p-2">
      {canSendFiles ? (
        <button type="button" title="Send a file" aria-label="Send a file" onClick={onSendFiles}>
          📎
        </button>
      ) : null}
      <button type="button" title="Emoji" aria-label="Emoji" onClick={() => setEmojiOpen((o) => !o)}>
        🙂
      </button>
      {emojiOpen ? (
        <div
          role="dialog"
          aria-label="Emoji"
          className="absolute bottom-12 left-2 grid grid-cols-8 gap-1 rounded border border-line bg-surface p-2 shadow"
          onKeyDown={(e) => e.key === "Escape" && setEmojiOpen(false)}
        >
          {EMOJI.map((e) => (
            <button key={e} type="button" className="text-lg" onClick={() => insertEmoji(e)}>
              {e}
            </button>
          ))}
        </div>
      ) : null}
      <textarea
        ref={field}
        aria-label="Message"
        rows={rows}
        className="min-w-0 flex-1 resize-none rounded border border-line px-2 py-1"
        placeholder="Type a message - Enter to send, Shift+Enter for a new line"
        value={composer}
        onChange={(e) => {
          const typed = e.target.value;
          onComposer(() => typed);
        }}
        onKeyDown={onKey}
      />
      <button type="button" className="rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={composer.trim() === ""} onClick={onSend}>
        Send
      </button>
    </footer>
  );
}
