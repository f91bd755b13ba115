// Texts of the camera and microphone prompt, and its queue (first come, first asked).

// A page that asks for both devices at once is asked about both: Allow grants both.
export type PromptKind = "camera" | "microphone" | "camera+microphone";

/** The site's host as the prompt names it; the origin itself when it has no host. */
export function promptHost(origin: string): string {
  try {
    const host = new URL(origin).host;
    return host === "" ? origin : host;
  } catch {
    return origin;
  }
}

const DEVICES: Record<PromptKind, string> = {
  camera: "use your camera",
  microphone: "use your microphone",
  "camera+microphone": "use your camera and microphone",
};

const DETAILS: Record<PromptKind, string> = {
  camera: "Allow this so the site can turn on your camera \u2014 needed for video calls.",
  microphone: "Allow this so the site can use your microphone \u2014 needed for calls.",
  "camera+microphone": "Allow this so the site can turn on your camera and use your microphone \u2014 needed for video calls.",
};

export function promptTitle(origin: string, kind: PromptKind): string {
  return `${promptHost(origin)} wants to ${DEVICES[kind]}`;
}

export function promptDetail(kind: PromptKind): string {
  return DETAILS[kind];
}

/** Adds a prompt to the queue unless its id is already there (an event delivered twice). */
export function enqueue<T extends { id: number }>(queue: readonly T[], prompt: T): T[] {
  return queue.some((p) => p.id === prompt.id) ? [...queue] : [...queue, prompt];
}

/** The queue without the answered prompt. */
export function dequeue<T extends { id: number }>(queue: readonly T[], id: number): T[] {
  return queue.filter((p) => p.id !== id);
}
