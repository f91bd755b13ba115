// A pinned link's menu and its editor.
import { useState } from "react";
import { DEFAULT_COLOUR, faviconUrl, hostOf, initialOf, normaliseStickyUrl, siteIcon, siteName } from "../../domain/library";
import { updateSticky, type Sticky } from "../../ipc/library";
import { type WorkspaceLook } from "../../ipc/workspace_window";
import { IconChoiceButtons, domainOfIcon } from "./IconChoice";
import { FallbackImage } from "../../components/library/shared";


export function StickyMenu({
  sticky,
  y,
  others,
  onOpen,
  onEdit,
  onSend,
  onDelete,
}: {
  sticky: Sticky;
  y: number;
  others: WorkspaceLook[];
  onOpen: () => void;
  onEdit: () => void;
  onSend: (workspaceId: string) => void;
  onDelete: () => void;
}) {
  const [sending, setSending] = useState(false);
  const item = "block w-full rounded px-2 py-1.5 text-left hover:bg-neutral-100 disabled:opacity-40";
  return (
    <div role="menu" className="absolute left-2 w-[208px] rounded-lg bg-white p-1 text-sm text-neutral-900 shadow-xl" style={{ top: y }}>
      <div className="truncate px-2 py-1 text-xs font-semibold text-neutral-500">{sticky.name}</div>
      <button type="button" role="menuitem" className={item} onClick={onOpen}>
        Open in new tab
      </button>
      <button type="button" role="menuitem" className={item} onClick={onEdit}>
        Edit
      </button>
      <button type="button" role="menuitem" className={item} disabled={others.length === 0} onClick={() => setSending((v) => !v)}>
        Send to workspace
      </button>
      {sending && (
        <div className="max-h-40 overflow-y-auto">
          {others.map((w) => (
            <button key={w.id} type="button" role="menuitem" className={item} onClick={() => onSend(w.id)}>
              <span className="mr-2 inline-block h-2 w-2 rounded-full" style={{ background: w.colour ?? DEFAULT_COLOUR }} />
              {w.name}
            </button>
          ))}
        </div>
      )}
      <hr className="my-1" />
      <button type="button" role="menuitem" className={`${item} text-red-600`} onClick={onDelete}>
        Delete
      </button>
    </div>
  );
}

export function StickyEditor({ sticky, onClose }: { sticky: Sticky; onClose: () => void }) {
  const [name, setName] = useState(sticky.name);
  const [url, setUrl] = useState(sticky.url);
  const [picture, setPicture] = useState<string | null>(sticky.icon?.startsWith("data:") ? sticky.icon : null);
  const [domain, setDomain] = useState(domainOfIcon(sticky.icon));
  const domainHost = domain.trim() ? hostOf(domain.trim()) : null;
  const preview = picture ?? (domainHost ? faviconUrl(domainHost) : null) ?? siteIcon(url);
  const save = () => {
    const address = normaliseStickyUrl(url);
    const finalName = name.trim() || siteName(address);
    const icon = picture ?? (domainHost ? faviconUrl(domainHost) : null);
    updateSticky(sticky.id, finalName, address, icon).catch(() => undefined);
    onClose();
  };
  const field = "mt-1 w-full rounded border border-neutral-300 px-2 py-1";
  return (
    <div role="dialog" aria-label="Edit sticky" className="absolute top-4 left-4 w-[320px] rounded-lg bg-white p-4 text-sm text-neutral-900 shadow-xl">
      <h2 className="mb-3 font-semibold">Edit sticky</h2>
      <div className="mb-3 flex items-center gap-3">
        <div className="flex h-[44px] w-[44px] items-center justify-center overflow-hidden rounded-full bg-neutral-100">
          <FallbackImage sources={preview ? [preview] : []} size={28} fallback={<span className="font-semibold">{initialOf(name)}</span>} />
        </div>
        <div>
          <IconChoiceButtons
            chosen={Boolean(picture || domain.trim())}
            resetLabel="Use site favicon"
            resetClassName="ml-2 text-xs text-blue-600 underline"
            onPicture={setPicture}
            onReset={() => {
              setPicture(null);
              setDomain("");
            }}
          />
        </div>
      </div>
      <label className="mb-2 block">
        Name
        <input className={field} placeholder="Name" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="mb-2 block">
        URL
        <input className={field} placeholder="https://…" value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label className="mb-3 block">
        Favicon from a different site (optional)
        <input className={field} placeholder="example.com" value={domain} onChange={(e) => setDomain(e.target.value)} />
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 hover:bg-neutral-100" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="rounded bg-neutral-900 px-3 py-1.5 text-white disabled:opacity-40" disabled={!url.trim()} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}
