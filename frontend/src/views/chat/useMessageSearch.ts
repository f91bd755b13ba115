// Message search, 300 ms after the last change, from two characters on.
import { useEffect, useState } from "react";
import { chatSearch } from "../../ipc/chat";

export interface Hit {
  id: string;
  conversationId: string;
  senderId?: string;
  createdAt: number;
  body: string;
}

export function useMessageSearch(search: string): Hit[] {
  const [hits, setHits] = useState<Hit[]>([]);
  useEffect(() => {
    const q = search.trim();
    if (q.length < 2) {
      setHits([]);
      return undefined;
    }
    let stale = false;
    const timer = window.setTimeout(() => {
      chatSearch(q).then((r) => !stale && setHits(r.messages), () => undefined);
    }, 300);
    return () => {
      stale = true;
      window.clearTimeout(timer);
    };
  }, [search]);
  return hits;
}
