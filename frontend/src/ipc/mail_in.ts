import { z } from "zod";
import { invoke } from "./bridge";

// The mail-in address answer; `enabled` false when the feature is off for the account.
export const MailAddressSchema = z.looseObject({
  enabled: z.boolean(),
  address: z.string().optional(),
  senders: z.array(z.string()).optional(),
});
export type MailAddress = z.infer<typeof MailAddressSchema>;

export const mailAddress = () => invoke("mail_address", {}, MailAddressSchema);
export const mailAddressRotate = () => invoke("mail_address_rotate", {}, MailAddressSchema);
export const mailSendersSet = (senders: string[]) => invoke("mail_senders_set", { senders }, MailAddressSchema);
