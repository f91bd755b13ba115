export const LOGO_MAX_BYTES = 25 * 1024 * 1024;
export const LOGO_EDGE = 1000;
export const LOGO_BUDGET = 300_000;
export const LOGO_TRIES = 4;

export const LOGO_TOO_BIG = "That image is over 25MB. Please use a smaller file.";
export const LOGO_UNREADABLE = "That file could not be read as an image.";

/**
 * Encodes at shrinking sizes until the result fits the budget: the edge limit
 * drops to 70 % after each oversized try, for at most `tries` encodings, and
 * the last result is used either way.
 */
export function fitEncoding(
  encode: (edgeLimit: number, attempt: number) => string,
  startEdge = LOGO_EDGE,
  budget = LOGO_BUDGET,
  tries = LOGO_TRIES,
): string {
  let edge = startEdge;
  let out = encode(edge, 0);
  for (let attempt = 1; attempt < tries && out.length > budget; attempt++) {
    edge = Math.round(edge * 0.7);
    out = encode(edge, attempt);
  }
  return out;
}

/** The scale that brings the longer side within `edgeLimit`, never enlarging. */
export function scaleWithin(width: number, height: number, edgeLimit: number): number {
  const longer = Math.max(width, height);
  return longer > edgeLimit ? edgeLimit / longer : 1;
}

/** Whether any sampled pixel (every fourth) is transparent enough to need PNG. */
export function hasTransparency(rgba: ArrayLike<number>): boolean {
  for (let px = 0; px * 4 + 3 < rgba.length; px += 4) {
    if (rgba[px * 4 + 3]! < 250) return true;
  }
  return false;
}

export const CROP_VIEWPORT = 264;
export const CROP_OUTPUT = 256;

export interface CropView {
  scale: number;
  x: number;
  y: number;
}

/** The scale at which the image just covers the round viewport. */
export function coverScale(width: number, height: number, viewport = CROP_VIEWPORT): number {
  return Math.max(viewport / width, viewport / height);
}

/** Keeps the image covering the viewport: its offset may not reveal an edge. */
export function clampView(view: CropView, width: number, height: number, viewport = CROP_VIEWPORT): CropView {
  const w = width * view.scale;
  const h = height * view.scale;
  return {
    scale: view.scale,
    x: Math.min(0, Math.max(viewport - w, view.x)),
    y: Math.min(0, Math.max(viewport - h, view.y)),
  };
}

/** The centred starting view. */
export function initialView(width: number, height: number, viewport = CROP_VIEWPORT): CropView {
  const scale = coverScale(width, height, viewport);
  return { scale, x: (viewport - width * scale) / 2, y: (viewport - height * scale) / 2 };
}

/** Zooms to `scale` about the viewport's centre. */
export function zoomView(view: CropView, scale: number, width: number, height: number, viewport = CROP_VIEWPORT): CropView {
  const c = viewport / 2;
  const k = scale / view.scale;
  return clampView({ scale, x: c - (c - view.x) * k, y: c - (c - view.y) * k }, width, height, viewport);
}

/** The square of the source image visible in the viewport. */
export function visibleSource(view: CropView, viewport = CROP_VIEWPORT) {
  return { sx: -view.x / view.scale, sy: -view.y / view.scale, size: viewport / view.scale };
}
