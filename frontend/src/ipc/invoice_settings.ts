import { z } from "zod/mini";
import { invoke } from "./bridge";

export const InvoiceSettingsSchema = z.object({
  bizName: z.string(),
  bizAddress: z.string(),
  bizEmail: z.string(),
  bizPhone: z.string(),
  bizLogo: z.string(),
  bizTaxNumber: z.string(),
  bizRegNumber: z.string(),
  bizPaymentDetails: z.string(),
  bizPaymentTerms: z.string(),
  bizInvoiceFooter: z.string(),
  taxApplyDefault: z.boolean(),
  taxLabel: z.string(),
  taxRateBps: z.int(),
  invoiceNumberMode: z.string(),
  invoicePrefix: z.string(),
  invoiceNextNumber: z.int(),
  defaultCurrency: z.string(),
});
export type InvoiceSettings = z.infer<typeof InvoiceSettingsSchema>;

export async function getInvoiceSettings(): Promise<InvoiceSettings> {
  return invoke("get_invoice_settings", {}, InvoiceSettingsSchema);
}

export async function setInvoiceSettings(settings: InvoiceSettings): Promise<null> {
  return invoke("set_invoice_settings", { settings }, z.null());
}
