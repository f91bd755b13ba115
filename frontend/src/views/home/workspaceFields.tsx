// The fields the workspace dialogs share: colour swatches, the logo and its preview, labelled fields.
import { useRef, type ReactNode } from "react";
import { readIcon } from "../../media/imageReader";
import { FallbackImage } from "../../components/library/shared";

export const BRIGHT = [
  "#E11D48", "#F43F5E", "#F97316", "#F5A524", "#EAB308", "#84CC16", "#16A34A", "#10B981", "#14B8A6",
  "#06B6D4", "#0EA5E9", "#2563EB", "#6366F1", "#8B5CF6", "#A855F7", "#D946EF", "#EC4899", "#F87171",
];
export const DEEP = [
  "#7F1D1D", "#9A3412", "#78350F", "#854D0E", "#3F6212", "#14532D", "#065F46", "#134E4A", "#155E75",
  "#1E3A8A", "#3730A3", "#534AB7", "#4C1D95", "#701A75", "#831843", "#5F5E5A", "#374151", "#1F2937",
];
export const DEFAULT_COLOUR = "#534AB7";
const FAVICON = "https://www.google.com/s2/favicons?sz=64&domain=";

/** The favicon address for a typed website, or null when it does not parse as a web address. */
export function faviconFor(website: string): string | null {
  const text = website.trim();
  if (!text) return null;
  try {
    const url = new URL(/^https?:/i.test(text) ? text : `https://${text}`);
    return url.hostname ? FAVICON + encodeURIComponent(url.hostname) : null;
  } catch {
    return null;
  }
}

export function Swatches({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  return (
    <div className="space-y-1">
      {[BRIGHT, DEEP].map((row, i) => (
        // The swatches shrink to fit a narrow column (the edit dialog's) instead of running out of it.
        <div key={i} className="flex gap-[3px]">
          {row.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={`Accent ${c}`}
              aria-pressed={c.toLowerCase() === value.toLowerCase()}
              className="aspect-square min-w-0 max-w-[18px] flex-1 rounded-full"
              style={{ background: c, outline: c.toLowerCase() === value.toLowerCase() ? `2px solid ${c}` : undefined, outlineOffset: 2 }}
              onClick={() => onChange(c)}
            />
          ))}
        </div>
      ))}
    </div>
  );
}

export function LogoPreview({ logo, website, name, colour }: { logo: string | null; website: string; name: string; colour: string }) {
  // A favicon fails to load offline; the initial then stands in, as on the workspace card.
  const src = logo ?? faviconFor(website);
  return (
    <FallbackImage
      sources={src ? [src] : []}
      size={48}
      className="h-12 w-12 rounded-lg object-contain"
      fallback={
        <div className="flex h-12 w-12 items-center justify-center rounded-lg text-lg font-semibold" style={{ background: `${colour}33`, color: colour }}>
          {(name.trim()[0] ?? "?").toUpperCase()}
        </div>
      }
    />
  );
}

export function Field({ label, extra, children }: { label: string; extra?: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block font-medium">
        {label}
        {extra ? <span className="ml-1 font-normal text-ink-3">{extra}</span> : null}
      </span>
      {children}
    </label>
  );
}

export const inputClass = "w-full rounded-md border border-line bg-card px-3 py-2 text-sm";

export function UploadLink({ label, onPicked }: { label: string; onPicked: (dataUrl: string) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="text-xs text-primary underline" onClick={() => ref.current?.click()}>
        {label}
      </button>
      <input
        ref={ref}
        type="file"
        accept="image/*"
        hidden
        data-testid="logo-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) readIcon(file).then(onPicked, () => undefined);
        }}
      />
    </>
  );
}

export function DialogHead({ title, onClose, eyebrow }: { title: string; onClose: () => void; eyebrow?: string }) {
  return (
    <div className="mb-4 flex items-start justify-between">
      <div>
        {eyebrow ? <div className="text-xs uppercase tracking-wide text-ink-3">{eyebrow}</div> : null}
        <h2 className="text-lg font-semibold">{title}</h2>
      </div>
      <button type="button" aria-label="Close" className="text-ink-3" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

