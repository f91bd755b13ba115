import { useState } from "react";
import { tagClass } from "./tagStyle";

const TAG_MAX = 40;

/**
 * A contact's tags: each shown with a remove button, a field where Enter or a comma adds the typed
 * tag, and the suggested tags (those that hold the typed text) one click away.
 */
export function TagPicker({ tags, suggestions, onChange }: { tags: readonly string[]; suggestions: readonly string[]; onChange: (tags: string[]) => void }) {
  const [text, setText] = useState("");
  function add(raw: string) {
    const tag = [...raw.trim()].slice(0, TAG_MAX).join("");
    if (tag !== "" && !tags.includes(tag)) onChange([...tags, tag]);
    setText("");
  }
  const typed = text.trim().toLowerCase();
  const offered = suggestions.filter((t) => !tags.includes(t) && t.toLowerCase().includes(typed));
  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap gap-1">
        {tags.map((t) => (
          <button key={t} type="button" aria-label={`Remove tag ${t}`} className={`rounded px-2 text-xs ${tagClass(t)}`} onClick={() => onChange(tags.filter((x) => x !== t))}>
            {t} ×
          </button>
        ))}
      </div>
      <input
        aria-label="Tags"
        className="rounded border border-line px-2 py-1"
        placeholder="Add a tag"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === ",") {
            e.preventDefault();
            add(text);
          }
        }}
      />
      {offered.length > 0 ? (
        <div className="flex flex-wrap gap-1" aria-label="Suggested tags">
          {offered.map((t) => (
            <button key={t} type="button" className="rounded border border-line px-2 text-xs" onClick={() => add(t)}>
              + {t}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
