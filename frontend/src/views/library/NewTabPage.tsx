import { useEffect, useRef, useState } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { DEFAULT_COLOUR, hostOf, initialOf, recentSites, siteIcon } from "../../domain/library";
import { listBookmarks, listHistory, listStickies, type Bookmark, type HistoryEntry, type Sticky } from "../../ipc/library";
import { getWorkspaceLook, openUrlHere, type WorkspaceLook } from "../../ipc/workspace_window";
import { EyeOffIcon } from "../../components/library/Icons";
import { FallbackImage } from "../../components/library/shared";

interface Tile {
  key: string;
  title: string;
  url: string;
  icon: string | null;
}

/** The page of a new tab: the workspace's pinned links, bar bookmarks and recent sites. */
export function NewTabPage({ workspaceId, isPrivate }: { workspaceId: string; isPrivate: boolean }) {
  const [workspace, setWorkspace] = useState<WorkspaceLook | null>(null);
  const [stickies, setStickies] = useState<Sticky[]>([]);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>([]);
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [text, setText] = useState("");
  const box = useRef<HTMLInputElement>(null);

  useEffect(() => {
    getWorkspaceLook(workspaceId).then(setWorkspace, () => undefined);
    listStickies(workspaceId).then(setStickies, () => undefined);
    listBookmarks(workspaceId).then(setBookmarks, () => undefined);
    listHistory(workspaceId).then(setHistory, () => undefined);
    box.current?.focus();
  }, [workspaceId]);

  const go = (address: string) => {
    const t = address.trim();
    if (t) openUrlHere(workspaceId, t).catch(() => undefined);
  };
  const sections: Array<[string, Tile[]]> = [
    ["Stickies", stickies.map((s) => ({ key: s.id, title: s.name, url: s.url, icon: s.icon }))],
    ["Bookmarks", bookmarks.slice(0, 12).map((b) => ({ key: b.id, title: b.title || (hostOf(b.url) ?? ""), url: b.url, icon: null }))],
  ];
  if (!isPrivate)
    sections.push(["Recent", recentSites(history).map((h) => ({ key: h.id, title: h.title || (hostOf(h.url) ?? ""), url: h.url, icon: null }))]);
  const nonEmpty = sections.filter(([, tiles]) => tiles.length > 0);
  const colour = workspace?.colour ?? DEFAULT_COLOUR;

  return (
    <div className="min-h-screen bg-neutral-50 text-neutral-900">
      <div className="mx-auto flex max-w-[720px] flex-col items-center px-6 pt-20">
        <FallbackImage
          sources={workspace?.logo ? [workspace.logo] : []}
          size={56}
          className="h-14 w-14 rounded-xl object-cover"
          fallback={
            <div className="flex h-14 w-14 items-center justify-center rounded-xl text-2xl font-semibold text-white" style={{ background: colour }}>
              {workspace ? ([...workspace.name][0] ?? "?").toUpperCase() : "?"}
            </div>
          }
        />
        <h1 className="mt-3 text-2xl font-semibold">{workspace?.name ?? "New tab"}</h1>
        {isPrivate && (
          <div className="mt-4 w-full rounded-lg border border-neutral-300 bg-white p-3 text-sm">
            <div className="flex items-center gap-2 font-semibold"><EyeOffIcon /> You're browsing privately</div>
            <p className="mt-1 text-neutral-600">
              This tab won't be added to your history, and its cookies and logins are cleared when you close it. Files you download and
              bookmarks you make are kept.
            </p>
          </div>
        )}
        <form
          className="mt-6 w-full"
          onSubmit={(e) => {
            e.preventDefault();
            go(text);
          }}
        >
          <input
            ref={box}
            className="w-full rounded-full border border-neutral-300 bg-white px-5 py-3 shadow-sm outline-none focus:border-neutral-500"
            placeholder="Search the web or enter a URL"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </form>
        {nonEmpty.map(([title, tiles]) => (
          <section key={title} className="mt-8 w-full">
            <h2 className="mb-3 text-sm font-semibold text-neutral-500">{title}</h2>
            <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(84px, 1fr))" }}>
              {tiles.map((tile) => (
                <TileButton key={tile.key} tile={tile} onOpen={() => go(tile.url)} />
              ))}
            </div>
          </section>
        ))}
        {!isPrivate && nonEmpty.length === 0 && (
          <p className="mt-10 text-center text-sm text-neutral-500">Your Stickies, bookmarks and recent sites will appear here as you use this workspace.</p>
        )}
      </div>
    </div>
  );
}

function TileButton({ tile, onOpen }: { tile: Tile; onOpen: () => void }) {
  const picture = tile.icon ?? siteIcon(tile.url);
  return (
    <button type="button" title={shownText(tile.url)} onClick={onOpen} className="flex flex-col items-center gap-1 rounded-lg p-2 hover:bg-white">
      <span className="flex h-11 w-11 items-center justify-center overflow-hidden rounded-full bg-white shadow">
        <FallbackImage sources={picture ? [picture] : []} size={24} fallback={<span className="font-semibold text-neutral-600">{initialOf(tile.title)}</span>} />
      </span>
      <OthersText className="line-clamp-2 text-center text-xs" text={tile.title} />
    </button>
  );
}
