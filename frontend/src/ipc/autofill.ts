// Saving a signed-in password and filling pages: the waiting capture and its three answers, the
// save panel window, and the page fills of the workspace toolbar. The password of a capture never
// reaches a view; only its site and user name do.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const PendingCaptureSchema = z.object({ workspace_id: z.string(), origin: z.string(), username: z.string() });
export type PendingCapture = z.infer<typeof PendingCaptureSchema>;

/** The scopes a captured password can be saved into. */
export const CaptureScopeSchema = z.enum(["workspace", "tree", "personal_xteam", "personal", "team"]);
export type CaptureScope = z.infer<typeof CaptureScopeSchema>;

const done = z.null();

export const capturePending = () => invoke("capture_pending", {}, z.nullable(PendingCaptureSchema));
export const dismissCapture = () => invoke("dismiss_capture", {}, done);
export const ignoreOrigin = (workspaceId: string, origin: string) => invoke("ignore_origin", { workspaceId, origin }, done);
export const saveCapturedCredential = (scope: CaptureScope) => invoke("save_captured_credential", { scope }, done);
/** Opens the save panel; `toolbar` (the toolbar's height in points) places it just below the toolbar. */
export const openPwSavePanel = (workspaceId: string, toolbar?: number) =>
  invoke("open_pw_save_panel", toolbar === undefined ? { workspaceId } : { workspaceId, toolbar }, done);
/** The save panel's window takes the height of its card. */
export const fitPwSavePanel = (height: number) => invoke("fit_pw_save_panel", { height }, done);
export const originHasCredential = (workspaceId: string, origin: string) => invoke("origin_has_credential", { workspaceId, origin }, z.boolean());
/** Fills the active tab's page with its best saved credential; false when there was none to fill. */
export const autofillFillActive = (workspaceId: string, windowId: string | null) =>
  invoke("autofill_fill_active", { workspaceId, windowId }, z.boolean());
/** Fills a generated password into the new-password fields of the tab's page. */
export const pwgenFill = (tabId: string, password: string) => invoke("pwgen_fill", { tabId, password }, done);
export const autofillSiteOff = (workspaceId: string, origin: string) => invoke("autofill_site_off", { workspaceId, origin }, z.boolean());
export const setAutofillSiteOff = (workspaceId: string, origin: string, off: boolean) =>
  invoke("set_autofill_site_off", { workspaceId, origin, off }, done);

/** The sharing status fields the save panel reads; missing ones count as off. */
export const PanelShareStatusSchema = z.looseObject({
  vaultExists: z.optional(z.boolean()),
  iOwnIt: z.optional(z.boolean()),
  consentAcked: z.optional(z.boolean()),
  iManage: z.optional(z.boolean()),
  mode: z.optional(z.string()),
  sharing: z.optional(z.boolean()),
});
export type PanelShareStatus = z.infer<typeof PanelShareStatusSchema>;
export const panelShareStatus = (workspaceId: string) => invoke("pwshare_status", { workspaceId }, PanelShareStatusSchema);
export const pwshareAckConsent = () => invoke("pwshare_ack_consent", {}, z.unknown());

/** "scheme://host[:port]" of a web page address; null for anything else. */
export function webOrigin(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.origin : null;
  } catch {
    return null;
  }
}
