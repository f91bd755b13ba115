// The back end's document printer: lays out a page model and answers the PDF.
import { z } from "zod/mini";
import type { PageModel } from "../domain/pageModel";
import { invoke } from "./bridge";

/** The PDF of the page model as standard base64 text. */
export const renderPdf = (document: PageModel) => invoke("render_pdf", { document }, z.string());

/** The same document as pictures: each page as a PNG (standard base64) at `scale` pixels a point. */
export const renderPdfPages = (document: PageModel, scale: number) => invoke("render_pdf", { document, pages: scale }, z.array(z.string()));
