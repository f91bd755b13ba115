import { useEffect, useRef, useState } from "react";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import type { InvoiceDetail } from "../../ipc/invoices";
import { taxStateOf, type TaxState } from "./editorModel";

/**
 * The draft's tax as typed. A draft saved without tax takes the label and rate Business details
 * hold once they are read, ticked or not, unless the person has typed a label or rate by then.
 */
export function useTaxState(invoice: InvoiceDetail) {
  const [tax, setTaxState] = useState<TaxState>(() => taxStateOf(invoice));
  const typed = useRef(false);
  const { id, taxRateBps, taxLabel } = invoice;
  useEffect(() => {
    if (taxStateOf({ taxRateBps, taxLabel }).on) return;
    let live = true;
    getInvoiceSettings().then(
      (business) => {
        if (!live || typed.current) return;
        const offered = taxStateOf({ taxRateBps, taxLabel }, business);
        setTaxState((t) => ({ ...t, label: offered.label, rate: offered.rate }));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [id, taxRateBps, taxLabel]);
  const setTax = (next: TaxState) => {
    if (next.label !== tax.label || next.rate !== tax.rate) typed.current = true;
    setTaxState(next);
  };
  return { tax, setTax };
}
