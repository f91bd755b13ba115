// The files screen's sidebar: whose files these are, the sections, and the listed folders.
import type { CloudFolderRecord } from "../../ipc/cloud_files";
import { OthersText } from "../../components/OthersText";
import { initialsOf } from "../../domain/format";
import { SECTION_TITLES, type Section } from "./filesModel";

// The sidebar lists at most this many of the listed folders.
const SIDEBAR_FOLDERS = 50;

export function FilesSidebar({
  firstName,
  inWorkspace,
  path,
  allWorkspaces,
  withShared,
  section,
  showArchived,
  folders,
  onSection,
  onOpenFolder,
}: {
  /** The first crumb's name; null before the trail is known. */
  firstName: string | null;
  /** The first crumb is a workspace: it gets the workspace's square, with the initials Home shows. */
  inWorkspace: boolean;
  /** The open folder's path from its workspace's root, when it is below the root. */
  path?: string | null;
  /** At the level above every workspace. */
  allWorkspaces: boolean;
  /** The files of every workspace (the Home window's): the workspaces shared with the user have a section. */
  withShared: boolean;
  section: Section;
  showArchived: boolean;
  folders: CloudFolderRecord[];
  onSection(section: Section): void;
  onOpenFolder(folder: CloudFolderRecord): void;
}) {
  const name = firstName ?? "Files";
  const sections: Section[] = withShared ? ["files", "recent", "shared", "starred", "trash"] : ["files", "recent", "starred", "trash"];
  return (
    <aside className="flex w-48 shrink-0 flex-col gap-2 overflow-y-auto">
      <div className="flex items-center gap-2">
        {inWorkspace && (
          <span aria-hidden="true" data-testid="workspace-badge" className="flex h-9 w-9 shrink-0 items-center justify-center rounded bg-blue-600 text-sm font-bold text-white">
            {initialsOf(name)}
          </span>
        )}
        <div className="min-w-0">
          <p className="truncate font-semibold">{name}</p>
          {path ? (
            <p className="truncate text-xs text-gray-500" title={path} data-testid="folder-path">
              <OthersText text={path} />
            </p>
          ) : (
            <p className="text-xs text-gray-500">{allWorkspaces ? "All workspaces" : "Workspace"}</p>
          )}
        </div>
      </div>
      <nav aria-label="Sections" className="flex flex-col gap-1">
        {sections.map((s) => (
          <SectionButton key={s} section={s} current={section} onSection={onSection} />
        ))}
        {!withShared && <p className="text-xs text-gray-500">A workspace shared with you keeps its files in its own Files, open to you as its owner allows.</p>}
        {showArchived && <SectionButton section="archived" current={section} onSection={onSection} />}
      </nav>
      {folders.length > 0 && (
        <nav aria-label="Folders" className="flex flex-col gap-1 text-sm">
          <h2 className="text-xs font-semibold uppercase text-gray-500">Folders</h2>
          {folders.slice(0, SIDEBAR_FOLDERS).map((folder) => (
            <button key={folder.id} type="button" className="truncate text-left" onClick={() => onOpenFolder(folder)}>
              📁 <OthersText text={folder.name} />
            </button>
          ))}
        </nav>
      )}
    </aside>
  );
}

function SectionButton({ section, current, onSection }: { section: Section; current: Section; onSection(s: Section): void }) {
  return (
    <button type="button" aria-pressed={section === current} className={`text-left ${section === current ? "font-semibold" : ""}`} onClick={() => onSection(section)}>
      {SECTION_TITLES[section]}
    </button>
  );
}
