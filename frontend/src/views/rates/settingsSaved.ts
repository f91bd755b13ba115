// Within one page: the Home cards learn that a workspace's billing settings were saved on the rates
// screen (the back end sends no event for it), so their "Set a retainer" offer follows at once.
type Listener = (workspaceId: string) => void;
const listeners = new Set<Listener>();

export function onSettingsSaved(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function settingsSaved(workspaceId: string): void {
  for (const l of [...listeners]) l(workspaceId);
}
