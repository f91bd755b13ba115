import { useRef } from "react";
import { readIcon } from "../../media/imageReader";

/** The site named in a favicon address ("…?domain=example.com"); empty for a picture or no icon. */
export function domainOfIcon(icon: string | null | undefined): string {
  if (!icon || icon.startsWith("data:")) return "";
  try {
    return new URL(icon).searchParams.get("domain") ?? "";
  } catch {
    return "";
  }
}

interface IconChoiceButtonsProps {
  /** Something was chosen (a picture or a favicon site), so it can be dropped again. */
  chosen: boolean;
  /** The text of the button that drops the choice. */
  resetLabel: string;
  resetClassName?: string;
  onPicture: (dataUrl: string) => void;
  onReset: () => void;
}

/**
 * "Upload icon" with its hidden file chooser, and the button that drops an uploaded picture or a
 * favicon site again (shown only while one is chosen). An unreadable file changes nothing.
 */
export function IconChoiceButtons({ chosen, resetLabel, resetClassName = "text-xs text-blue-600 underline", onPicture, onReset }: IconChoiceButtonsProps) {
  const file = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="rounded border px-2 py-1" onClick={() => file.current?.click()}>
        Upload icon
      </button>
      <input
        ref={file}
        type="file"
        accept="image/*"
        hidden
        data-testid="icon-file"
        onChange={(e) => {
          const picked = e.target.files?.[0];
          if (picked) readIcon(picked).then(onPicture, () => undefined);
        }}
      />
      {chosen && (
        <button type="button" className={resetClassName} onClick={onReset}>
          {resetLabel}
        </button>
      )}
    </>
  );
}
