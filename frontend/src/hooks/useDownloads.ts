import { useCallback, useEffect, useRef, useState } from "react";
import { useShellEvent } from "./useShellEvent";
import { errorText } from "../domain/format";
import type { DownloadEntry } from "../domain/downloads";
import { downloadsChangedEvent, listDownloads } from "../ipc/downloads";

export interface Downloads {
  data: DownloadEntry[];
  error: string | null;
  loading: boolean;
  reload(): void;
}

/**
 * The workspace's download list, read when shown, on every "downloads-changed-<workspace>" and,
 * with `refreshMs`, again at that interval while mounted.
 */
export function useDownloads(workspaceId: string, refreshMs: number | null): Downloads {
  const [data, setData] = useState<DownloadEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const live = useRef(true);

  const reload = useCallback(() => {
    listDownloads(workspaceId).then(
      (list) => {
        if (!live.current) return;
        setData(list);
        setError(null);
        setLoading(false);
      },
      (reason: unknown) => {
        if (!live.current) return;
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [workspaceId]);

  useEffect(() => {
    live.current = true;
    reload();
    const timer = refreshMs === null ? null : setInterval(reload, refreshMs);
    return () => {
      live.current = false;
      if (timer) clearInterval(timer);
    };
  }, [reload, refreshMs]);

  useShellEvent(downloadsChangedEvent(workspaceId), () => reload());
  return { data, error, loading, reload };
}
