import { z } from "zod/mini";
import { invoke } from "./bridge";

// The mail-in address answer; `enabled` false when the feature is off for the account.
export const MailAddressSchema = z.looseObject({
  enabled: z.boolean(),
  address: z.optional(z.string()),
  senders: z.optional(z.array(z.string())),
});
export type MailAddress = z.infer<typeof MailAddressSchema>;

export const mailAddress = () => invoke("mail_address", {}, MailAddressSchema);
export const mailAddressRotate = () => invoke("mail_address_rotate", {}, MailAddressSchema);
export const mailSendersSet = (senders: string[]) => invoke("mail_senders_set", { senders }, MailAddressSchema);
