// Every command module at once, for tests. Source files import each module itself (the lint holds
// them to it), so a page builds only the schemas of the commands it calls; display helpers are
// domain/'s.
// The shell's raw listener stays inside this folder: screens listen through the checked `listen`.
export { closeWindow, emit, inShell, invoke, invokeRaw, releaseListener, windowLabel } from "./bridge";
export type { CommandName, ShellEvent, ShellInterface, Unlisten } from "./bridge";
export * from "./events";
export * from "./core";
export * from "./app_settings";
export * from "./invoice_settings";
export * from "./account_prefs";
export * from "./debug_log";
export * from "./platform";
export * from "./billing_window";
export * from "./alerts";
export * from "./updater";
export * from "./sync_session";
export * from "./chat";
export * from "./billing";
export * from "./booking";
export * from "./workspaces";
export * from "./teams";
export * from "./accounting";
export * from "./account";
export * from "./cloud_files";
export * from "./calendar";
export * from "./extcal";
export * from "./projects";
export * from "./tabs";
export * from "./cloud_sync";
export * from "./home";
export * from "./account_services";
export * from "./vault";
