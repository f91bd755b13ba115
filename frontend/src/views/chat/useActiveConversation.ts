import { useEffect } from "react";
import { chatPollNow, chatSetActive } from "../../ipc/chat";

const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

/**
 * The open conversation is told to the back end (it does not alert) and polled every 3 seconds.
 * While the window is in the background nobody sees it, so its messages alert like any other's.
 */
export function useActiveConversation(openId: string | null) {
  useEffect(() => {
    const tell = () => quietly(chatSetActive(openId && !document.hidden && document.hasFocus() ? openId : null));
    tell();
    if (!openId) return undefined;
    window.addEventListener("focus", tell);
    window.addEventListener("blur", tell);
    document.addEventListener("visibilitychange", tell);
    const timer = window.setInterval(() => {
      if (!document.hidden) quietly(chatPollNow());
    }, 3000);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tell);
      window.removeEventListener("blur", tell);
      document.removeEventListener("visibilitychange", tell);
      quietly(chatSetActive(null));
    };
  }, [openId]);
}
