import { z } from "zod/mini";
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

const WidgetSchema = z.looseObject({ id: z.string(), name: z.string() });
const WidgetListSchema = z.looseObject({ widgets: z.array(WidgetSchema) });

// The widgets live on the product's API; the records pass through as it keeps them.
export const bookingWidgetsList = () => invoke("booking_widgets_list", {}, WidgetListSchema);
export const bookingWidgetCreate = (input: unknown) => invoke("booking_widget_create", { input }, WidgetSchema);
export const bookingWidgetUpdate = (id: string, input: unknown) => invoke("booking_widget_update", { id, input }, WidgetSchema);
export const bookingWidgetDelete = (id: string) => invoke("booking_widget_delete", { id }, z.unknown());
/** The base address of the public booking pages. */
export const bookingBase = () => invoke("booking_base", {}, z.string());
