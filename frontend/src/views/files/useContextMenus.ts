// The listing's two context menus: an item's (at the pointer, or under its "⋯" button) and the
// empty space's; each stays inside the window and closes on the next click anywhere.
import { useCallback, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { Item } from "./filesPanels";
import { useMenuDismiss } from "./useMenuDismiss";

export function useContextMenus() {
  const [menu, setMenu] = useState<{ item: Item; x: number; y: number } | null>(null);
  const [spaceMenu, setSpaceMenu] = useState<{ x: number; y: number } | null>(null);

  const openMenu = (item: Item, e: ReactMouseEvent) => {
    e.preventDefault();
    const under = e.type === "click" && e.currentTarget instanceof HTMLElement ? e.currentTarget.getBoundingClientRect() : null;
    const x = under ? under.left : e.clientX;
    const y = under ? under.bottom : e.clientY;
    setMenu({ item, x: Math.max(8, Math.min(x, window.innerWidth - 228)), y: Math.max(8, Math.min(y, window.innerHeight - 320)) });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuDismiss(menu !== null, closeMenu);
  // A right-click on the listing's empty space: what can be made here, and Refresh.
  const openSpaceMenu = (e: ReactMouseEvent) => {
    if (e.target instanceof Element && e.target.closest("[role=listitem], button")) return;
    e.preventDefault();
    setSpaceMenu({ x: Math.max(8, Math.min(e.clientX, window.innerWidth - 228)), y: Math.max(8, Math.min(e.clientY, window.innerHeight - 160)) });
  };
  const closeSpaceMenu = useCallback(() => setSpaceMenu(null), []);
  useMenuDismiss(spaceMenu !== null, closeSpaceMenu);

  return { menu, spaceMenu, openMenu, closeMenu, openSpaceMenu, closeSpaceMenu };
}
