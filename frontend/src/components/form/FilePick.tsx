// A file chooser in the style of the screens' other buttons: a button, and beside it the name of
// the file chosen (or what the caller says while none is). The engine's own control prints
// "Choose File" and "no file selected" in the system's words and style. The field is emptied
// after every pick, so that choosing the same file again (after a failed read, say) still counts.
import { useRef, useState } from "react";
import { plainButton } from "../controls";

export function FilePick({
  label,
  accept,
  onPick,
  none = "No file chosen",
  disabled = false,
}: {
  label: string;
  accept: string;
  onPick(file: File): void;
  none?: string;
  disabled?: boolean;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [name, setName] = useState<string | null>(null);
  return (
    <span className="flex min-w-0 items-center gap-2 text-[13px]">
      <button type="button" className={plainButton} disabled={disabled} onClick={() => input.current?.click()}>
        {label}
      </button>
      <span className="min-w-0 truncate text-ink-2" dir="auto">
        {name ?? none}
      </span>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        aria-label={label}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (!file) return;
          setName(file.name);
          onPick(file);
        }}
      />
    </span>
  );
}
