// The document printer draws PNG and JPEG logos. A logo of another kind (GIF, WebP, SVG) is
// flattened onto white as a JPEG with the web view's canvas before drawing, so the document keeps
// its logo.
import { loadImage } from "./imageReader";
import { printableImageSize } from "../domain/pageModel";
import type { PdfInvoice } from "../domain/invoicePdf";

const GIVE_UP_MS = 3000;

async function flatten(dataUrl: string, type: "image/jpeg" | "image/png"): Promise<string | null> {
  const img = await loadImage(dataUrl);
  const c = document.createElement("canvas");
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext("2d");
  if (!ctx || !c.width || !c.height) return null;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, c.width, c.height);
  ctx.drawImage(img, 0, 0);
  return c.toDataURL(type, 0.92);
}

/**
 * The invoice with its logo in a form the printer draws; unchanged when that is not needed or not
 * possible. For the page pictures of a preview (`forPictures`) a JPEG logo is redrawn as a PNG too:
 * the printer hands JPEG files to the PDF as they are and has no pixels of them to paint.
 */
export async function withPrintableLogo<T extends PdfInvoice>(inv: T, forPictures = false): Promise<T> {
  let snapshot: Record<string, unknown>;
  try {
    const parsed: unknown = inv.businessSnapshot ? JSON.parse(inv.businessSnapshot) : null;
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return inv;
    snapshot = parsed as Record<string, unknown>;
  } catch {
    return inv;
  }
  const logo = snapshot.logo;
  if (typeof logo !== "string" || !logo.startsWith("data:image/")) return inv;
  const jpegInPicture = forPictures && logo.startsWith("data:image/jpeg");
  if (printableImageSize(logo) && !jpegInPicture) return inv;
  const timeout = new Promise<null>((resolve) => setTimeout(() => resolve(null), GIVE_UP_MS));
  const flat = await Promise.race([flatten(logo, forPictures ? "image/png" : "image/jpeg").catch(() => null), timeout]);
  if (!flat) return inv;
  return { ...inv, businessSnapshot: JSON.stringify({ ...snapshot, logo: flat }) };
}
