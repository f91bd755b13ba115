// The address field and zoom of a window's active tab.
import { useEffect, useReducer, useRef, useState } from "react";
import { INITIAL_ADDRESS, addressReducer } from "../../domain/addressField";
import { isWebAddress } from "../../domain/tabStrip";
import { useShellEvent } from "../../hooks/useShellEvent";
import { urlChangedEvent } from "../../ipc/tab_chrome";
import { getUrlZoom, zoomChangedEvent } from "../../ipc/workspace_chrome";

/**
 * The address field's state and the zoom of the active tab. A new active tab shows its held
 * address and reads its zoom; later address and zoom changes arrive as the window's events.
 */
export function useActiveAddress(key: string, workspaceId: string, active: { id: string; url: string } | null) {
  const [address, dispatchAddress] = useReducer(addressReducer, INITIAL_ADDRESS);
  const [zoom, setZoom] = useState(1);

  // Only a change of the active tab counts here; its address changes arrive as events, so the
  // address and workspace are read as they are when the tab changes.
  const activeId = active?.id ?? null;
  const activeUrl = active?.url ?? null;
  const activeNow = useRef({ url: activeUrl, ws: workspaceId });
  activeNow.current = { url: activeUrl, ws: workspaceId };
  useEffect(() => {
    const { url, ws } = activeNow.current;
    dispatchAddress({ type: "activeChanged", url });
    if (url && isWebAddress(url)) getUrlZoom(ws, url).then(setZoom, () => undefined);
    else setZoom(1);
  }, [activeId]);

  useShellEvent(urlChangedEvent(key), (e) => dispatchAddress({ type: "received", url: e.payload }));
  useShellEvent(zoomChangedEvent(key), (e) => {
    if (Number.isFinite(e.payload)) setZoom(e.payload);
  });

  return { address, dispatchAddress, zoom };
}
