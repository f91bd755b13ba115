// What a workspace card is given: its workspace, its badges and figures, and what its buttons do.
import type { PointerEvent as ReactPointerEvent } from "react";
import type { TeamButton } from "../../domain/home";
import type { HomeWorkspaceRecord } from "../../ipc/home";

export interface CardLive {
  cam: boolean;
  mic: boolean;
  since: number; // the earliest start, Unix milliseconds
  dismissed: boolean;
}

export interface CardProps {
  workspace: HomeWorkspaceRecord;
  archived: boolean;
  subNote?: string;
  open: boolean;
  openSubs: Array<{ id: string; name: string }>;
  subs: HomeWorkspaceRecord[];
  due: { own: number; subs: Array<{ name: string; count: number }> };
  chat: number;
  mail: number;
  live: CardLive | null;
  audible: boolean;
  starred: boolean;
  isDefault: boolean;
  /** Star, edit, archive and delete are offered (not in a shared group). */
  ownActions: boolean;
  detail: boolean;
  canArchive: boolean;
  dragging?: boolean;
  /** Another card is being carried: the middle of this one, where a drop nests, is marked. */
  nestZone?: boolean;
  nestTarget?: boolean;
  /** The carried card lands before or after this one when released where the pointer rests. */
  moveMark?: "before" | "after";
  onOpen: () => void;
  onToggleStar: () => void;
  onFocusSubs: () => void;
  onGoLive: () => void;
  onTurnOffLive: () => void;
  onDismissLive: () => void;
  onBringForward: () => void;
  onTile: () => void;
  onClose: () => void;
  onTimesheets: () => void;
  /** Given on cards of workspaces without a retainer whose details the user sees. */
  onSetRetainer?: () => void;
  onCalendar: () => void;
  onSettings: () => void;
  onArchive: () => void;
  onRestore: () => void;
  onDelete: () => void;
  onRepair: () => Promise<void>;
  /** The team button of an active card; none on archived cards. */
  team?: TeamButton;
  onTeam?: () => void;
  /** Opens one of the workspace's own pages in its window, from the card's menu. */
  onOpenPage?: (page: WorkspacePage) => void;
  onPointerDown?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  /** True when the click ended a drag and must not open the card. */
  consumeDragClick?: () => boolean;
}

export type WorkspacePage = "team" | "capacity" | "pipeline";
