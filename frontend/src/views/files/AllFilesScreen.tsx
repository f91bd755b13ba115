// The Home window's files: the files screen above every workspace, filling its container.
import { FilesScreen } from "./FilesScreen";

export function AllFilesScreen() {
  return (
    <div className="h-full min-h-0">
      <FilesScreen embedded />
    </div>
  );
}
