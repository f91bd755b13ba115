import { useCallback, useRef, useState } from "react";
import { audioState, listOpenWorkspaces, mediaState, type Capture } from "../../ipc/home";
import { useShellEvent } from "../../hooks/useShellEvent";

const ignore = () => undefined;
const differs = (before: unknown, after: unknown) => JSON.stringify(before) !== JSON.stringify(after);

/**
 * What the cards show about running workspaces: which are open, which play sound, and which tabs
 * use the camera or microphone (with the captures the user dismissed). Kept current by the back
 * end's events; `read` asks again, as after the window regains focus.
 */
export function useHomeBadges() {
  const [openIds, setOpenIds] = useState<string[]>([]);
  const [audible, setAudible] = useState<string[]>([]);
  const [captures, setCaptures] = useState<Capture[]>([]);
  const [dismissedLive, setDismissedLive] = useState<Set<string>>(new Set());

  const shown = useRef({ captures, audible });
  shown.current = { captures, audible };
  // Both answers change the state together, and only where they differ from what is shown (an
  // update that comes out equal can still cost a render of the whole screen).
  const read = useCallback(
    () =>
      Promise.all([mediaState().catch(() => null), audioState().catch(() => null)]).then(([media, audio]) => {
        if (media && differs(shown.current.captures, media)) setCaptures(media);
        if (audio && differs(shown.current.audible, audio)) setAudible(audio);
      }),
    [],
  );
  const readOpen = useCallback(() => listOpenWorkspaces().then(setOpenIds, ignore), []);

  useShellEvent("open-workspaces-changed", (e) => setOpenIds(e.payload));
  useShellEvent("media-capture-changed", (e) => setCaptures(e.payload));
  useShellEvent("audio-workspaces-changed", (e) => setAudible(e.payload));

  /** Hides the live badge of these captures until a new one starts. */
  const dismiss = useCallback((keys: string[]) => setDismissedLive((s) => new Set([...s, ...keys])), []);
  /** Forgets a capture whose tab could not be shown. */
  const forget = useCallback((capture: Capture) => setCaptures((list) => list.filter((c) => c !== capture)), []);

  return { data: { openIds, audible, captures, dismissedLive }, read, readOpen, dismiss, forget };
}
