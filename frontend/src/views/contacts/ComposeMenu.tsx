import { useEffect, useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { composeBcc, gmailComposeLink, mailtoLink, outlookComposeLink } from "../../domain/contactsView";
import { mailAddress } from "../../ipc/mail_in";
import { openExternal } from "../../ipc/platform";
import { openInNewTab, openWorkspace } from "../../ipc/workspace_window";

/**
 * Where to write an e-mail to a contact: Gmail or Outlook on the web in a tab of the contact's
 * workspace, or the system's mail program. The mail-in address goes in as blind copy, so the
 * e-mail files itself against the contact.
 */
export function ComposeMenu({
  workspaceId,
  to,
  subject = null,
  onClose,
}: {
  workspaceId: string;
  to: string;
  subject?: string | null;
  onClose: () => void;
}) {
  const [bcc, setBcc] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    // Without the mail-in address the menu still composes, only without the blind copy.
    mailAddress().then(
      (info) => live && setBcc(composeBcc(info)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  async function inWorkspace(url: string) {
    await openWorkspace(workspaceId);
    await openInNewTab(workspaceId, url);
  }

  function run(step: () => Promise<unknown>) {
    step().then(onClose, (e: unknown) => setError(String(e)));
  }

  const gmail = () => run(() => inWorkspace(gmailComposeLink(to, bcc, subject)));
  const outlook = () =>
    run(async () => {
      // Outlook on the web drops a blind copy given in its link: it is put on the clipboard to paste.
      if (bcc) await navigator.clipboard?.writeText(bcc).catch(() => undefined);
      await inWorkspace(outlookComposeLink(to, bcc, subject));
    });
  const system = () => run(() => openExternal(mailtoLink(to, bcc, subject)));

  const choice = (label: string, hint: string, onClick: () => void) => (
    <button type="button" className="flex flex-col items-start rounded px-2 py-1 text-left hover:bg-raise" onClick={onClick}>
      <span className="font-semibold">{label}</span>
      <span className="text-xs text-muted">{hint}</span>
    </button>
  );

  return (
    <Modal label="Compose email" onBackdrop={onClose}>
      <div className="flex w-96 flex-col gap-1 p-4 text-sm" role="menu" aria-label={`Email ${to}`}>
        {choice("Gmail", "opens in the contact's Workspace", gmail)}
        {choice("Outlook (web)", bcc ? "opens in the contact's Workspace - BCC copied, paste it in" : "opens in the contact's Workspace", outlook)}
        {choice("Use system email app", "Outlook desktop, Mail - whatever handles mailto", system)}
        {error ? <p className="text-red-600">{error}</p> : null}
        {bcc ? (
          <p className="mt-2 text-xs text-muted">
            BCC {bcc} is prefilled in Gmail and your mail app, so the email files itself here. Outlook on the web ignores it: paste it into Bcc.
          </p>
        ) : null}
      </div>
    </Modal>
  );
}
