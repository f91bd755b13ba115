// The key button in the address bar: it brings back the save panel of a waiting capture, and
// otherwise fills the page with its saved credential. It also opens the panel when a capture
// arrives, and fills the focused field when the page's menu asks for it.
import { useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { ctxActionEvent } from "../../ipc/tab_chrome";
import { autofillFillActive, openPwSavePanel, originHasCredential, webOrigin } from "../../ipc/autofill";
import { invoke } from "../../ipc/bridge";
import { z } from "zod/mini";

function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

/** The toolbar's height, so that the save panel opens below it and leaves its controls in sight. */
function toolbarHeight(): number | undefined {
  const top = document.querySelector("[data-toolbar-top]");
  const height = top ? Math.round(top.getBoundingClientRect().height) : 0;
  return height > 0 && height <= 400 ? height : undefined;
}

const fillFocused = (workspaceId: string, windowId: string | null) =>
  invoke("autofill_fill_active", { workspaceId, windowId, focused: true }, z.boolean());

export function PasswordKey({ workspaceId, windowId, activeUrl }: { workspaceId: string; windowId: string | null; activeUrl: string | null }) {
  const [waiting, setWaiting] = useState(false);
  const [saved, setSaved] = useState(false);
  const origin = webOrigin(activeUrl);

  useShellEvent(`password-capture-${workspaceId}`, () => {
    setWaiting(true);
    quietly(openPwSavePanel(workspaceId, toolbarHeight()));
  });
  useShellEvent(`password-capture-resolved-${workspaceId}`, () => {
    setWaiting(false);
    if (origin) quietly(originHasCredential(workspaceId, origin).then(setSaved));
  });
  useShellEvent(ctxActionEvent(windowId ?? workspaceId), (e) => {
    if (e.payload.action === "fill-login") quietly(fillFocused(workspaceId, windowId));
  });

  // Internal pages are never asked about.
  useEffect(() => {
    let live = true;
    setSaved(false);
    if (origin)
      originHasCredential(workspaceId, origin).then(
        (has) => live && setSaved(has),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [workspaceId, origin]);

  if (!waiting && !saved) return null;
  return (
    <button
      type="button"
      aria-label={waiting ? "Save this password" : "Fill the saved password"}
      title={waiting ? "Save this password - pick where it should autofill" : "Fill the saved password"}
      data-password-key={waiting ? "waiting" : "saved"}
      onClick={() => quietly(waiting ? openPwSavePanel(workspaceId, toolbarHeight()) : autofillFillActive(workspaceId, windowId))}
      className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-md hover:bg-raise ${waiting ? "bg-primary text-white" : "text-ink-2"}`}
    >
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        <circle cx="7.5" cy="15.5" r="4.5" />
        <path d="M10.7 12.3 21 2M16 7l3 3M18 5l2 2" />
      </svg>
    </button>
  );
}
