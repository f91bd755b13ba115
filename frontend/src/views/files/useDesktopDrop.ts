// Files dragged in from the desktop: the page shows where they would go, and a drop uploads them.
import { useState } from "react";
import { carriesFiles, type DropData } from "./desktopDrop";

export function useDesktopDrop(canDrop: boolean, onDrop: (data: DropData) => void) {
  const [dropOver, setDropOver] = useState(false);
  const dropHandlers = {
    onDragEnter: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      e.preventDefault();
      if (canDrop) setDropOver(true);
    },
    onDragOver: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      // Taken even where nothing can be dropped, so the engine does not open the file in the page.
      e.preventDefault();
      e.dataTransfer.dropEffect = canDrop ? "copy" : "none";
      if (canDrop && !dropOver) setDropOver(true);
    },
    onDragLeave: (e: React.DragEvent) => {
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      setDropOver(false);
    },
    onDrop: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      e.preventDefault();
      setDropOver(false);
      if (canDrop) onDrop(e.dataTransfer);
    },
  };
  return { dropOver: dropOver && canDrop, dropHandlers };
}
