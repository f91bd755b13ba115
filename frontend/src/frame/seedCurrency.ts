import { accountPrefGet, accountPrefSet } from "../ipc/account_prefs";
import { getInvoiceSettings, setInvoiceSettings } from "../ipc/invoice_settings";
import { currencyForThisMachine } from "../domain/currency";
import type { MachineLocale } from "../domain/currency";

export const SEEDED_KEY = "currency_seeded";

/**
 * Gives the account a billing currency that suits this machine, once per
 * account. Any failure leaves the marker unset so the next start tries again.
 */
export async function seedBillingCurrency(locale?: MachineLocale): Promise<void> {
  let marker: string | null = null;
  try {
    marker = await accountPrefGet(SEEDED_KEY);
  } catch {
    marker = null;
  }
  if (marker) return;
  try {
    const settings = await getInvoiceSettings();
    const currency = currencyForThisMachine(locale);
    if (currency !== settings.defaultCurrency) {
      await setInvoiceSettings({ ...settings, defaultCurrency: currency });
    }
    await accountPrefSet(SEEDED_KEY, "1");
  } catch {
    // Left for the next start.
  }
}
