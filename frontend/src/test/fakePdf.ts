// A stand-in for the back end's "render_pdf": keeps each page model it is sent and answers bytes
// that name the document by its place in that list, so a test can follow a document from the
// model to where its bytes end up.
import { pageTexts, type PageModel } from "../domain/pageModel";

export function fakePdfPrinter() {
  const models: PageModel[] = [];
  return {
    models,
    /** The bytes answered for the n-th document (from 1). */
    bytes: (n: number) => `%PDF-stand-in ${n}`,
    texts: (n: number) => pageTexts(models[n - 1]!),
    /** The picture answered for the n-th document when its pages are asked for. */
    page: (n: number) => `data:image/png;base64,${btoa(`PNG-stand-in ${n}`)}`,
    render_pdf: (args: Record<string, unknown>) => {
      models.push(args.document as PageModel);
      if (typeof args.pages === "number") return [btoa(`PNG-stand-in ${models.length}`)];
      return btoa(`%PDF-stand-in ${models.length}`);
    },
  };
}
