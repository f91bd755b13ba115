import { useEffect, useRef, useState } from "react";
import { accountPrefSet } from "../../ipc/account_prefs";
import { accountingPushInvoice } from "../../ipc/accounting";
import type { InvoiceDetail } from "../../ipc/invoices";
import { contactChoiceKey, contactChoiceValue, providerDisplayName } from "../../domain/accounting";
import { errorText } from "../../domain/format";
import type { InvoicesContext } from "./useInvoicesContext";
import type { useDraftSubmit } from "./useDraftSubmit";
import type { useAccountingLink, useAcctContacts } from "./RaiseDialog";

interface Raise {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  workspaceId: string;
  link: ReturnType<typeof useAccountingLink>["link"];
  refreshLink: ReturnType<typeof useAccountingLink>["refresh"];
  acct: ReturnType<typeof useAcctContacts>;
  contactId: string | null;
  one: ReturnType<typeof useDraftSubmit>["one"];
  saveAsTyped: ReturnType<typeof useDraftSubmit>["saveAsTyped"];
  onFinalised: (inv: InvoiceDetail) => void;
}

/**
 * Raising a draft in the linked accounting package: the dialog's state, the package's contacts
 * loaded while it is open, and the push itself (saved first, the chosen contact remembered).
 */
export function useRaise({ invoice, ctx, workspaceId, link, refreshLink, acct, contactId, one, saveAsTyped, onFinalised }: Raise) {
  const { contacts, load: loadContacts } = acct;
  const [raising, setRaising] = useState<{ running: boolean; error: string | null } | null>(null);

  // The picker loads the package's contacts while the dialog is open and none are loaded yet: once
  // per opening, so that a failed load is tried again only when the dialog is opened again.
  const contactsAsked = useRef(false);
  const dialogOpen = raising !== null;
  useEffect(() => {
    if (!dialogOpen || !link.provider || contacts.list || contactsAsked.current) return;
    contactsAsked.current = true;
    void loadContacts(link.provider);
  }, [dialogOpen, link.provider, contacts.list, loadContacts]);

  const openRaise = () => {
    contactsAsked.current = false;
    setRaising({ running: false, error: null });
    void refreshLink();
  };

  const raise = (provider: string) => {
    if (!contactId) {
      setRaising({ running: false, error: `Choose the ${providerDisplayName(provider)} contact this invoice is for.` });
      return;
    }
    return one(async () => {
      setRaising({ running: true, error: null });
      try {
        await saveAsTyped();
        const done = await accountingPushInvoice(invoice.id, provider, contactId, ctx.memberMode ? false : null);
        void accountPrefSet(contactChoiceKey(workspaceId), contactChoiceValue(provider, contactId, contacts.list)).catch(() => undefined);
        setRaising(null);
        onFinalised(done);
      } catch (e) {
        setRaising({ running: false, error: errorText(e) });
      }
    });
  };

  return { raising, setRaising, openRaise, raise };
}
