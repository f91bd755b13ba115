import { z } from "zod";
import { invoke } from "./bridge";

export interface BusinessIdentity {
  bizName: string;
  bizLogo: string;
  bizAddress: string;
  bizEmail: string;
  bizPhone: string;
}

export async function bookingWidgetsIdentityRefresh(identity: BusinessIdentity): Promise<unknown> {
  return invoke("booking_widgets_identity_refresh", { identity }, z.unknown());
}
