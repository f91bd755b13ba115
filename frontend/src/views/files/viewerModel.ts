// What the file viewer can show of a file, judged by its name.
import { base64Of } from "./filesPanels";

export type ViewerType = "pdf" | "image" | "text" | "csv" | "audio" | "video" | "office" | "none";

const TYPES: Record<Exclude<ViewerType, "none">, readonly string[]> = {
  pdf: ["pdf"],
  image: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"],
  text: ["txt", "md", "markdown", "json", "log", "xml", "yaml", "yml", "ini"],
  csv: ["csv", "tsv"],
  audio: ["mp3", "wav", "m4a", "ogg", "oga", "aac", "flac", "opus"],
  video: ["mp4", "m4v", "webm", "mov", "avi", "mkv", "ogv"],
  office: ["doc", "docx", "xls", "xlsx", "xlsm", "ppt", "pptx", "odt", "ods", "odp", "rtf"],
};

/**
 * The sandbox of a frame that shows a PDF from the cloud store. The engine's PDF viewer is a page of
 * its own address inside the frame, run by scripts it loads from there, so scripts run and that
 * page keeps its own origin; it fails to load them with the opaque origin a sandbox gives
 * otherwise. The frame itself never shares the program's origin: its address is never the
 * program's (see pdfFrameAddress). It may not open windows, send forms or move the page around it.
 */
export const PDF_FRAME_SANDBOX = "allow-scripts allow-same-origin";

/**
 * The address a PDF's bytes are shown from: a data address, whose origin is opaque whatever the
 * sandbox allows. A blob address would take the program page's origin, and with it its page.
 */
export function pdfFrameAddress(bytes: Uint8Array): string {
  return `data:application/pdf;base64,${base64Of(bytes)}`;
}

export const TEXT_LIMIT = 2_000_000;
export const ROW_LIMIT = 2_000;

export function viewerType(name: string): ViewerType {
  const dot = name.lastIndexOf(".");
  const extension = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  for (const [type, extensions] of Object.entries(TYPES)) if (extensions.includes(extension)) return type as ViewerType;
  return "none";
}

export function canShowInside(name: string): boolean {
  const type = viewerType(name);
  return type !== "office" && type !== "none";
}

/** Text cut to the limit, with whether it was cut. */
export function cutText(text: string): { text: string; cut: boolean } {
  return text.length > TEXT_LIMIT ? { text: text.slice(0, TEXT_LIMIT), cut: true } : { text, cut: false };
}

/**
 * The table of a file's text: the text is cut first, then parsed with a tab for a ".tsv" name (any
 * case) and a comma otherwise; the table counts as cut when the text was or the rows ran over.
 */
export function tableOf(name: string, text: string): { rows: string[][]; cut: boolean } {
  const shown = cutText(text);
  const table = tableRows(shown.text, name.toLowerCase().endsWith(".tsv"));
  return { rows: table.rows, cut: table.cut || shown.cut };
}

/** The text of a file, cut to the limit; a ".json" name (any case) is re-indented when it parses. */
export function textOf(name: string, text: string): { text: string; cut: boolean } {
  const shown = cutText(text);
  if (!name.toLowerCase().endsWith(".json")) return shown;
  try {
    return { text: JSON.stringify(JSON.parse(shown.text), null, 2), cut: shown.cut };
  } catch {
    return shown;
  }
}

/**
 * The size of the top bar: a file under 1 KiB in exact bytes (a 65-byte file is not "1 KB"),
 * below 1 MiB in whole KB, otherwise in MB with one decimal.
 */
export function viewerSize(bytes: number): string {
  if (bytes < 1024) return bytes === 1 ? "1 byte" : `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** What the viewer says of a failure: the two texts it knows, any other one as it came. */
export function fileMessage(text: string): string {
  const lower = text.toLowerCase();
  if (lower.includes("copy_disabled"))
    return "The Workspace owner has switched off copying and downloading files for you, so this file can't be opened or saved.";
  if (lower.includes("too_big_to_view")) return "This file is too large to show here. Open it outside Tovelin instead.";
  return text;
}

/** Rows of comma- (or, for .tsv, tab-) separated values; quoted fields may hold separators and "". */
export function tableRows(text: string, tab: boolean): { rows: string[][]; cut: boolean } {
  const separator = tab ? "\t" : ",";
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"' && field === "") quoted = true;
    else if (c === separator) {
      row.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i += 1;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      if (rows.length > ROW_LIMIT) break;
    } else field += c;
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows.length > ROW_LIMIT ? { rows: rows.slice(0, ROW_LIMIT), cut: true } : { rows, cut: false };
}
