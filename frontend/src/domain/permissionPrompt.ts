// Texts of the camera and microphone prompt, and its queue (first come, first asked).

export type PromptKind = "camera" | "microphone";

/** The site's host as the prompt names it; the origin itself when it has no host. */
export function promptHost(origin: string): string {
  try {
    const host = new URL(origin).host;
    return host === "" ? origin : host;
  } catch {
    return origin;
  }
}

export function promptTitle(origin: string, kind: PromptKind): string {
  return `${promptHost(origin)} wants to ${kind === "camera" ? "use your camera" : "use your microphone"}`;
}

export function promptDetail(kind: PromptKind): string {
  return kind === "camera"
    ? "Allow this so the site can turn on your camera \u2014 needed for video calls."
    : "Allow this so the site can use your microphone \u2014 needed for calls.";
}

/** Adds a prompt to the queue unless its id is already there (an event delivered twice). */
export function enqueue<T extends { id: number }>(queue: readonly T[], prompt: T): T[] {
  return queue.some((p) => p.id === prompt.id) ? [...queue] : [...queue, prompt];
}

/** The queue without the answered prompt. */
export function dequeue<T extends { id: number }>(queue: readonly T[], id: number): T[] {
  return queue.filter((p) => p.id !== id);
}
