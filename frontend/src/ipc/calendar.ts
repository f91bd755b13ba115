import { z } from "zod";
import { invoke } from "./bridge";

const CalendarEntry = z.looseObject({ id: z.string() });
export type CalendarEntry = z.infer<typeof CalendarEntry>;

export async function listDueEntries(workspaceId: string | null, includeSubs = false): Promise<CalendarEntry[]> {
  return invoke("list_due_entries", { workspaceId, includeSubs }, z.array(CalendarEntry));
}
