import { useCallback, useEffect, useState } from "react";
import { DEFAULT_TAGS, offeredTags } from "../../domain/contactsView";
import { useShellEvent } from "../../hooks/useShellEvent";
import { accountPrefGet } from "../../ipc/account_prefs";

export const TAG_PRESETS_KEY = "set.contact_tag_presets";

/** The offered tags, read again whenever the account's preferences change here or by a sync. */
export function useOfferedTags(): string[] {
  const [tags, setTags] = useState<string[]>([...DEFAULT_TAGS]);
  const read = useCallback(() => {
    // An unreadable preference offers the defaults, as an unset one does.
    accountPrefGet(TAG_PRESETS_KEY).then(
      (value) => setTags(offeredTags(value)),
      () => undefined,
    );
  }, []);
  useEffect(read, [read]);
  useShellEvent("account-prefs-changed", read);
  useShellEvent("sync-applied", read);
  return tags;
}
