import { useEffect, useState } from "react";
import { extcalEventDescription, type EventDescription } from "../../ipc/extcal";
import { openUrlHere } from "../../ipc/workspace_window";

/** Only web addresses become links; anything else in a description stays text. */
export function isWebLink(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

function providerName(provider: string | null): string {
  if (provider === "ms") return "Outlook";
  if (provider === "google") return "Google Calendar";
  return "the linked calendar";
}

/** Why the saved notes are shown instead of the provider's description. */
export function storedReason(description: EventDescription): string | null {
  if (description.source !== "stored") return null;
  if (description.reason === "read_failed") return `${providerName(description.provider)} could not be reached; showing the saved description.`;
  return "Showing the saved description.";
}

/**
 * The full description of an imported event, asked for when its dialog opens. Shown as text: the
 * back end has already turned markup into lines, and its links are listed on their own.
 */
export function EntryDescription({ entryId, workspaceId }: { entryId: string; workspaceId: string }) {
  const [description, setDescription] = useState<EventDescription | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setDescription(null);
    setFailed(null);
    extcalEventDescription(entryId).then(
      (answer) => {
        if (current) setDescription(answer);
      },
      (e: unknown) => {
        if (current) setFailed(String(e));
      },
    );
    return () => {
      current = false;
    };
  }, [entryId]);

  if (failed !== null) return <p className="text-xs text-ink-3">{`Description unavailable: ${failed}`}</p>;
  if (description === null) return <p className="text-xs text-ink-3">Loading the description…</p>;
  const reason = storedReason(description);
  const links = description.links.filter(isWebLink);
  return (
    <section aria-label="Description" className="space-y-1 text-sm">
      <h3 className="font-medium">{`Description from ${providerName(description.provider)}`}</h3>
      {reason !== null && <p className="text-xs text-ink-3">{reason}</p>}
      {description.text === "" ? (
        <p className="text-xs text-ink-3">No description.</p>
      ) : (
        <p data-testid="description-text" className="max-h-40 overflow-auto whitespace-pre-wrap rounded border p-1">
          {description.text}
        </p>
      )}
      {links.length > 0 && (
        <ul aria-label="Links in the description" className="space-y-0.5">
          {links.map((link) => (
            <li key={link}>
              <a
                href={link}
                className="break-all text-indigo-700 underline"
                onClick={(e) => {
                  e.preventDefault();
                  openUrlHere(workspaceId, link).catch(() => undefined);
                }}
              >
                {link}
              </a>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
