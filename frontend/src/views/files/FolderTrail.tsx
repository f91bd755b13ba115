// Back and forward, and where the person is: the folder trail in the files section, the section's
// title elsewhere.
import { SECTION_TITLES, type Section } from "./filesModel";
import { arrowButton } from "./filesControls";
import type { Crumb } from "./filesTypes";

export function FolderTrail({
  trail,
  canGoForward,
  section,
  dropTarget,
  dropProps,
  onBack,
  onForward,
  onCrumb,
}: {
  trail: Crumb[];
  canGoForward: boolean;
  section: Section;
  dropTarget: string | null;
  dropProps(folderId: string): { onMouseEnter(): void; onMouseLeave(): void };
  onBack(): void;
  onForward(): void;
  onCrumb(index: number): void;
}) {
  return (
    <div className="flex items-center gap-2">
      <button type="button" title="Back" aria-label="Back" className={arrowButton} disabled={section !== "files" || trail.length < 2} onClick={onBack}>
        ‹
      </button>
      <button type="button" title="Forward" aria-label="Forward" className={arrowButton} disabled={section !== "files" || !canGoForward} onClick={onForward}>
        ›
      </button>
      {section === "files" ? (
        <nav aria-label="Folder path" className="ml-1 flex min-w-0 flex-wrap items-center gap-1 text-sm">
          {trail.map((crumb, index) => (
            <button
              key={crumb.id ?? "all"}
              type="button"
              className={`underline-offset-2 hover:underline ${index === trail.length - 1 ? "font-bold" : ""} ${dropTarget === crumb.id ? "ring-2" : ""}`}
              onClick={() => onCrumb(index)}
              {...(crumb.id === null ? {} : dropProps(crumb.id))}
            >
              {index > 0 ? "› " : ""}
              {crumb.name}
            </button>
          ))}
        </nav>
      ) : (
        <h1 className="ml-1 text-sm font-semibold">{SECTION_TITLES[section]}</h1>
      )}
    </div>
  );
}
