import { useLayoutEffect, useRef, useState } from "react";
import { tabMenuEntries, type TabMenuAction, type TabRecord } from "../../domain/tabStrip";

export interface TabMenuProps {
  tab: TabRecord;
  x: number;
  y: number;
  onPick(action: TabMenuAction, tab: TabRecord): void;
}

/** The menu of one tab, opened at the pointer and kept inside the window. */
export function TabMenu({ tab, x, y, onPick }: TabMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    const left = Math.max(4, Math.min(x, window.innerWidth - box.width - 4));
    const top = Math.max(4, Math.min(y, window.innerHeight - box.height - 4));
    setPlace({ left, top });
  }, [x, y]);

  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Tab menu"
      data-toolbar-menu
      style={{ left: place.left, top: place.top }}
      className="fixed z-50 min-w-[220px] rounded-lg border border-line bg-card py-1 text-[13px] text-ink shadow-xl"
    >
      {tabMenuEntries(tab).map((entry, index) =>
        "separator" in entry ? (
          <div key={`sep-${index}`} role="separator" className="my-1 h-px bg-line" />
        ) : (
          <button
            key={entry.action}
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left hover:bg-primary-pale"
            onClick={() => onPick(entry.action, tab)}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
