import { useEffect, useRef, useState } from "react";
import { copyToClipboard } from "../../media/clipboard";

/**
 * A small button that copies one value and shows a tick for `tickMs` once the clipboard took it.
 * A refused clipboard shows no tick, so the person can tell nothing was copied.
 */
export function CopyButton({ text, label, tickMs }: { text: string; label: string; tickMs: number }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  async function copy() {
    if (!(await copyToClipboard(text))) return;
    setCopied(true);
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, tickMs);
  }
  return (
    <button
      type="button"
      aria-label={`Copy ${label}`}
      title={`Copy ${label}`}
      className="rounded px-1 text-xs text-muted hover:bg-raise"
      // A press on the button is not a press on the card or row around it.
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        void copy();
      }}
    >
      {copied ? "✓" : "⧉"}
    </button>
  );
}
