import { useEffect, useRef } from "react";
import { useContactSearch } from "../../hooks/useContactSearch";
import type { InvoicesContext } from "./useInvoicesContext";
import { field, Hint } from "./editorParts";

interface ClientSectionProps {
  ctx: InvoicesContext;
  workspaceId: string;
  company: string;
  setCompany: (text: string) => void;
  attention: string;
  setAttention: (text: string) => void;
  address: string;
  setAddress: (text: string) => void;
}

/** Who the draft is made out to: the company, the person it is for and their address. */
export function ClientSection({ ctx, workspaceId, company, setCompany, attention, setAttention, address, setAddress }: ClientSectionProps) {
  // The suggestions are the contacts whose name holds what is typed, so anyone is a few letters away.
  const found = useContactSearch(workspaceId, attention);
  const contactNames = [...new Set(found.rows.map((c) => c.name).filter((n) => n !== ""))];
  // A person picked (or typed in full) brings their company, once the answer for that text is here.
  const picked = useRef<string | null>(null);
  useEffect(() => {
    if (picked.current === null || found.text !== picked.current) return;
    picked.current = null;
    const contact = found.rows.find((c) => c.name === found.text);
    if (contact?.company && company.trim() === "") setCompany(contact.company);
  }, [found, company, setCompany]);
  return (
    <section className="mt-4 grid gap-3 rounded-xl bg-card p-4 shadow-sm" aria-label="Client">
      <label className="text-sm">
        <span className="font-medium">Made out to (company)</span>
        <input dir="auto" className={`${field} mt-1 w-full`} placeholder={ctx.workspaceName || "Company name"} value={company} onChange={(e) => setCompany(e.target.value)} />
        <Hint>Left empty it uses the Workspace name.</Hint>
      </label>
      <label className="text-sm">
        <span className="font-medium">For the attention of</span>
        <input
          dir="auto"
          className={`${field} mt-1 w-full`}
          placeholder="Person (from Contacts or typed)"
          list="invoice-contacts"
          value={attention}
          onChange={(e) => {
            const name = e.target.value;
            setAttention(name);
            picked.current = name;
          }}
        />
        <datalist id="invoice-contacts">
          {contactNames.map((n) => (
            <option key={n} value={n} />
          ))}
        </datalist>
      </label>
      <label className="text-sm">
        <span className="font-medium">Their address</span>
        <textarea dir="auto" className={`${field} mt-1 w-full`} rows={3} placeholder="Shown under Bill to (optional)" value={address} onChange={(e) => setAddress(e.target.value)} />
      </label>
    </section>
  );
}
