// The rules of a task's attachment list: which can be previewed, adding without doubles, and the
// text the task keeps.
import type { Attachment } from "../../domain/format";

/** The folder directly in the workspace's root that receives files attached from the computer. */
export const TASK_FILES = "Task files";

const PICTURES = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".bmp", ".avif"];

/** How an attachment previews inside the program: a picture, a PDF, or not at all. */
export function attachmentPreview(name: string): "picture" | "pdf" | "none" {
  const lower = name.toLowerCase();
  if (PICTURES.some((ending) => lower.endsWith(ending))) return "picture";
  if (lower.endsWith(".pdf")) return "pdf";
  return "none";
}

/** The list with the attachment added at the end, unless a file with its id is attached already. */
export function attachmentsWith(list: Attachment[], added: Attachment): Attachment[] {
  return list.some((a) => a.fileId === added.fileId) ? list : [...list, added];
}

/** The JSON text the task stores: the list of {fileId, folderId, name}, an empty list for none. */
export function attachmentsText(list: Attachment[]): string {
  return JSON.stringify(list.map((a) => ({ fileId: a.fileId, folderId: a.folderId ?? null, name: a.name })));
}
