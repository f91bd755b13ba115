import { useEffect, useRef, useState } from "react";
import { applyUpdate, updateStatus, updaterCheckNow } from "../../ipc/updater";
import { coreVersion } from "../../ipc/core";
import { errorText } from "../../domain/format";
import { progressPercent, SIMULATED_NOTES, SIMULATED_VERSION } from "../../domain/update";
import { useShellEvent } from "../../hooks/useShellEvent";
import { dispatchWindowEvent, useWindowEvent } from "../../hooks/useWindowEvent";
import { UPDATE_CHECK_FOUND, UPDATE_LATER } from "./UpdateDialog";

export const CHECK_MESSAGE_MS = 4000;

export interface UpdateControls {
  staged: string | null;
  installing: boolean;
  later: boolean;
  percent: number | null;
  installError: string | null;
  checking: boolean;
  checkMessage: string | null;
  version: string;
  check: (closeMenu: () => void) => void;
  install: () => void;
  simulate: (closeMenu: () => void) => void;
}

/** The state behind the Home shell's update menu item and top-bar button. */
export function useUpdateControls(): UpdateControls {
  const [staged, setStaged] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [later, setLater] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkMessage, setCheckMessage] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const installingRef = useRef(false);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    updateStatus().then(
      (record) => live && setStaged(record ? record.version : null),
      () => undefined,
    );
    coreVersion().then(
      (v) => live && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
      if (messageTimer.current) clearTimeout(messageTimer.current);
    };
  }, []);

  useShellEvent("update-available", (e) => setStaged(e.payload.version));
  useShellEvent("update-progress", (e) => setPercent(progressPercent(e.payload.downloaded, e.payload.total)));
  useWindowEvent(UPDATE_LATER, () => setLater(true));

  const showMessage = (text: string) => {
    setCheckMessage(text);
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setCheckMessage(null), CHECK_MESSAGE_MS);
  };

  const check = (closeMenu: () => void) => {
    setChecking(true);
    updaterCheckNow()
      .then(
        (record) => {
          if (record) {
            closeMenu();
            dispatchWindowEvent(UPDATE_CHECK_FOUND, record);
          } else {
            showMessage("You're on the latest version.");
          }
        },
        () => showMessage("Couldn't check just now - try again in a minute."),
      )
      .finally(() => setChecking(false));
  };

  const install = () => {
    if (installingRef.current) return;
    installingRef.current = true;
    setInstalling(true);
    setInstallError(null);
    applyUpdate().catch((e: unknown) => {
      installingRef.current = false;
      setInstalling(false);
      setPercent(null);
      setInstallError(errorText(e));
    });
  };

  const simulate = (closeMenu: () => void) => {
    closeMenu();
    setStaged(SIMULATED_VERSION);
    dispatchWindowEvent(UPDATE_CHECK_FOUND, { version: SIMULATED_VERSION, notes: SIMULATED_NOTES });
  };

  return { staged, installing, later, percent, installError, checking, checkMessage, version, check, install, simulate };
}

/** The account menu item's label. */
export function menuItemLabel(c: Pick<UpdateControls, "staged" | "installing" | "checking" | "checkMessage">): string {
  if (c.staged) return c.installing ? "Updating…" : `Install update (v${c.staged})`;
  if (c.checking) return "Checking…";
  return c.checkMessage ?? "Check for updates";
}
