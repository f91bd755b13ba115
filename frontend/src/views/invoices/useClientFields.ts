// Whom a draft is made out to, as typed in the editor.
import { useEffect, useState } from "react";
import { profileAddress, type InvoiceDetail } from "../../ipc/invoices";

/** The client's company, the person for whose attention, and their address. */
export function useClientFields(invoice: InvoiceDetail, workspaceId: string) {
  const [company, setCompany] = useState(invoice.clientCompany ?? "");
  const [attention, setAttention] = useState(invoice.clientName ?? "");
  const [address, setAddress] = useState(invoice.clientAddress ?? "");

  // A draft without a stored address takes the workspace's profile address into an empty field.
  useEffect(() => {
    if (invoice.clientAddress !== null) return;
    let live = true;
    profileAddress(workspaceId).then(
      (a) => live && a && setAddress((cur) => (cur === "" ? a : cur)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [invoice.clientAddress, workspaceId]);

  return { company, setCompany, attention, setAttention, address, setAddress };
}
