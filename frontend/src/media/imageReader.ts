// Reads image files chosen by the user into data addresses, with the canvas.
import {
  CROP_OUTPUT,
  fitEncoding,
  hasTransparency,
  LOGO_MAX_BYTES,
  LOGO_TOO_BIG,
  LOGO_UNREADABLE,
  scaleWithin,
  visibleSource,
  type CropView,
} from "../domain/images";

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(LOGO_UNREADABLE));
    reader.onerror = () => reject(LOGO_UNREADABLE);
    reader.readAsDataURL(file);
  });
}

export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(LOGO_UNREADABLE);
    img.src = src;
  });
}

function canvas(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const ctx = c.getContext("2d");
  if (!ctx) throw LOGO_UNREADABLE;
  return [c, ctx];
}

/**
 * A logo as a data address: refused over 25 MB, scaled to at most 1000 px on
 * its longer side, PNG when transparent else JPEG, shrunk until it fits 300 kB.
 * Rejects with the message the user should see.
 */
export async function readLogo(file: File): Promise<string> {
  if (file.size > LOGO_MAX_BYTES) throw LOGO_TOO_BIG;
  const img = await loadImage(await readAsDataUrl(file));
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw LOGO_UNREADABLE;
  let transparent: boolean | null = null;
  return fitEncoding((edge, attempt) => {
    const scale = scaleWithin(w, h, edge);
    const [c, ctx] = canvas(Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale)));
    ctx.drawImage(img, 0, 0, c.width, c.height);
    if (transparent === null) transparent = hasTransparency(ctx.getImageData(0, 0, c.width, c.height).data);
    return transparent ? c.toDataURL("image/png") : c.toDataURL("image/jpeg", attempt === 0 ? 0.9 : 0.82);
  });
}

/** Draws the cropper's visible square into a 256 × 256 JPEG. */
export function cropToJpeg(img: HTMLImageElement, view: CropView): string {
  const [c, ctx] = canvas(CROP_OUTPUT, CROP_OUTPUT);
  const { sx, sy, size } = visibleSource(view);
  ctx.drawImage(img, sx, sy, size, size, 0, 0, CROP_OUTPUT, CROP_OUTPUT);
  return c.toDataURL("image/jpeg", 0.88);
}

/**
 * A workspace icon as a data address: refused over 25 MB or when not a picture, scaled to at
 * most 256 px on its longer side (never up), PNG when transparent else JPEG, shrunk until it
 * fits 64,000 bytes (at most four tries).
 */
export async function readIcon(file: File): Promise<string> {
  if (file.size > LOGO_MAX_BYTES) throw LOGO_TOO_BIG;
  if (file.type && !file.type.startsWith("image/")) throw LOGO_UNREADABLE;
  const img = await loadImage(await readAsDataUrl(file));
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw LOGO_UNREADABLE;
  let transparent: boolean | null = null;
  return fitEncoding(
    (edge, attempt) => {
      const scale = scaleWithin(w, h, edge);
      const [c, ctx] = canvas(Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale)));
      ctx.drawImage(img, 0, 0, c.width, c.height);
      if (transparent === null) transparent = hasTransparency(ctx.getImageData(0, 0, c.width, c.height).data);
      return transparent ? c.toDataURL("image/png") : c.toDataURL("image/jpeg", attempt === 0 ? 0.9 : 0.82);
    },
    256,
    64_000,
  );
}
