import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

export const AppSettingsSchema = z.object({
  graceSeconds: z.int(),
  resetIntervalSeconds: z.int(),
  idleAskMinutes: z.int(),
  heatMapEnabled: z.boolean(),
  focusSilence: z.boolean(),
  firstName: z.string(),
  lastName: z.string(),
  marketVertical: z.string(),
  darkMode: z.boolean(),
  dateFormat: z.string(),
  defaultSearchEngine: z.string(),
  defaultHomepage: z.string(),
  crashReportsEnabled: z.boolean(),
  downloadDir: z.string(),
  downloadAsk: z.boolean(),
  notificationsMode: z.string(),
  passwordManagerEnabled: z.boolean(),
  dayCapacityHours: z.int(),
  workspaceOpenMode: z.string(),
  subOpenMode: z.string(),
});
export type AppSettings = z.infer<typeof AppSettingsSchema>;

/** The home page shown as the placeholder of the home-page field and used when none is set. */
export const DEFAULT_HOMEPAGE = "https://www.google.com/";

/** The values a fresh device reads; also the browser-mode substitute. */
export const DEFAULT_APP_SETTINGS: AppSettings = {
  graceSeconds: 10,
  resetIntervalSeconds: 120,
  idleAskMinutes: 10,
  heatMapEnabled: true,
  focusSilence: true,
  firstName: "",
  lastName: "",
  marketVertical: "",
  darkMode: false,
  dateFormat: "system",
  defaultSearchEngine: "google",
  defaultHomepage: DEFAULT_HOMEPAGE,
  crashReportsEnabled: true,
  downloadDir: "",
  downloadAsk: false,
  notificationsMode: "both",
  passwordManagerEnabled: true,
  dayCapacityHours: 6,
  workspaceOpenMode: "concurrent",
  subOpenMode: "concurrent",
};

export async function getAppSettings(): Promise<AppSettings> {
  if (!inShell()) return { ...DEFAULT_APP_SETTINGS };
  return invoke("get_app_settings", {}, AppSettingsSchema);
}

export async function setAppSettings(settings: AppSettings): Promise<null> {
  return invoke("set_app_settings", { settings }, z.null());
}
