// What a person should know before a draft takes its number: the number it is going to take, a
// warning when the business already used that number (here or in the accounting package), and,
// for an invoice finalised here, whether it will say who it is from.
import { useEffect, useState } from "react";
import { accountingNumberCheck } from "../../ipc/accounting";
import { getInvoiceSettings } from "../../ipc/invoice_settings";

export interface FinaliseChecks {
  number: string | null;
  clash: string | null;
  /** No seller address in the business details: the invoice would not say where it is from. */
  missingAddress: boolean;
}

/**
 * The checks while `open`, asked again by `recheck` (after the business details change). A
 * failed read only leaves its part unsaid: the back end still refuses a number used here.
 */
export function useFinaliseChecks(invoiceId: string, provider: string | null, open: boolean) {
  const [checks, setChecks] = useState<FinaliseChecks | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (!open) {
      setChecks(null);
      return;
    }
    let live = true;
    // A package's invoices carry the package's own letterhead, so the address is asked only here.
    const settings = provider ? Promise.resolve(null) : getInvoiceSettings().catch(() => null);
    void Promise.all([accountingNumberCheck(invoiceId, provider).catch(() => null), settings]).then(([checked, read]) => {
      if (!live) return;
      setChecks({
        number: checked?.number ?? null,
        clash: checked?.clash ?? null,
        missingAddress: read !== null && read.bizAddress.trim() === "",
      });
    });
    return () => {
      live = false;
    };
  }, [invoiceId, provider, open, round]);
  return { checks, recheck: () => setRound((r) => r + 1) };
}
