// The workspace a toolbar belongs to: its name, colour and homepage.
import { useEffect, useState } from "react";
import { z } from "zod/mini";
import { invoke } from "../../ipc/bridge";
import { errorText } from "../../domain/format";

const ToolbarWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  colour: z.optional(z.nullable(z.string())),
  homepageUrl: z.optional(z.nullable(z.string())),
});
export type ToolbarWorkspace = z.infer<typeof ToolbarWorkspaceSchema>;

/** The workspace as read once per workspace id; until then (or when it cannot be read) null. */
export function useToolbarWorkspace(workspaceId: string) {
  const [data, setData] = useState<ToolbarWorkspace | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    setLoading(true);
    invoke("get_workspace", { id: workspaceId }, ToolbarWorkspaceSchema).then(
      (w) => {
        if (!live) return;
        setData(w);
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (!live) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [workspaceId]);
  return { data, error, loading };
}
