import type { InvoicesContext } from "./useInvoicesContext";
import { field, Hint } from "./editorParts";

interface ClientSectionProps {
  ctx: InvoicesContext;
  company: string;
  setCompany: (text: string) => void;
  attention: string;
  setAttention: (text: string) => void;
  address: string;
  setAddress: (text: string) => void;
}

/** Who the draft is made out to: the company, the person it is for and their address. */
export function ClientSection({ ctx, company, setCompany, attention, setAttention, address, setAddress }: ClientSectionProps) {
  const contactNames = ctx.contacts.map((c) => c.name ?? "").filter((n) => n !== "");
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
            const contact = ctx.contacts.find((c) => c.name === name);
            if (contact?.company && company.trim() === "") setCompany(contact.company);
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
