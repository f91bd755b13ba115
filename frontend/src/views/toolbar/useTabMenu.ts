// A tab's menu and the choices it reads as it opens: the windows to move the tab to, the
// workspaces to send it to, and (when asked) the contacts to share it with.
import { useState } from "react";
import { chatContacts, chatCreate, chatSend } from "../../ipc/chat";
import { listTornWindows, moveTab, sendTabToWorkspace, closeTab } from "../../ipc/tab_chrome";
import { listWorkspaces } from "../../ipc/workspaces";
import { moveTargets, sendTargets, shareMessage, shareTargets, type ShareChoice, type TabRecord, type WindowChoice, type WorkspaceChoice } from "../../domain/tabStrip";
import { quietly } from "./toolbarParts";

export function useTabMenu(ws: string, win: string | null) {
  const [menu, setMenu] = useState<{ tab: TabRecord; x: number; y: number } | null>(null);
  const [moveChoices, setMoveChoices] = useState<WindowChoice[]>([]);
  const [sendChoices, setSendChoices] = useState<WorkspaceChoice[] | null>(null);
  const [shareChoices, setShareChoices] = useState<ShareChoice[] | null>(null);

  const openMenu = (tab: TabRecord, x: number, y: number) => {
    setMenu({ tab, x, y });
    setMoveChoices([]);
    setSendChoices(null);
    listTornWindows(ws).then((list) => setMoveChoices(moveTargets(list, win)), () => undefined);
    listWorkspaces().then((list) => setSendChoices(sendTargets(list, ws)), () => setSendChoices([]));
  };
  const moveTo = (target: string | null, tab: TabRecord) => {
    setMenu(null);
    quietly(moveTab(ws, tab.id, win, target));
  };
  // To the user a send is a move: the copy arrives there, the tab closes here.
  const sendTo = (target: string, tab: TabRecord) => {
    setMenu(null);
    quietly(sendTabToWorkspace(tab.id, target).then(() => closeTab(ws, win, tab.id)));
  };
  // A direct conversation with the contact, then the tab's title and address as one message.
  const shareWith = (accountId: string, tab: TabRecord) => {
    setMenu(null);
    quietly(chatCreate({ kind: "dm", otherAccountId: accountId }).then((conversation) => chatSend(conversation.id, shareMessage(tab))));
  };
  const readShareChoices = () => {
    setShareChoices(null);
    chatContacts().then(
      (answer) => setShareChoices(shareTargets(answer.contacts, ws)),
      () => setShareChoices([]),
    );
  };

  return { menu, setMenu, moveChoices, sendChoices, shareChoices, openMenu, moveTo, sendTo, shareWith, readShareChoices };
}
