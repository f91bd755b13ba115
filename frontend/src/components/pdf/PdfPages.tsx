// A printed document shown as its pages, one picture a page on a light background, scaled to the
// width it is given.
export function PdfPages({ pages, label, className = "" }: { pages: string[]; label: string; className?: string }) {
  return (
    <div role="document" aria-label={label} className={`overflow-y-auto rounded-md border border-line bg-app p-2 ${className}`}>
      {pages.map((src, i) => (
        <img key={i} src={src} alt={`${label} - page ${i + 1} of ${pages.length}`} className="mx-auto mb-2 block w-full bg-white shadow-sm last:mb-0" />
      ))}
    </div>
  );
}
