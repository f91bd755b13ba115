import { useCallback, useState } from "react";
import { audioState, listOpenWorkspaces, mediaState, type Capture } from "../../ipc/home";
import { useShellEvent } from "../../hooks/useShellEvent";

const ignore = () => undefined;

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

  const read = useCallback(() => {
    mediaState().then(setCaptures, ignore);
    audioState().then(setAudible, ignore);
  }, []);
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
