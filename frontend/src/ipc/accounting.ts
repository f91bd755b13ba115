import { z } from "zod";
import { invoke } from "./bridge";

export const BrokerConnectionsSchema = z.looseObject({
  connections: z.array(z.looseObject({ provider: z.string(), status: z.string() })).catch([]),
});
export type BrokerConnections = z.infer<typeof BrokerConnectionsSchema>;

/** "broker_connections": the accounting connections of the account. */
export async function brokerConnectionsList(): Promise<BrokerConnections> {
  return invoke("broker_connections", {}, BrokerConnectionsSchema);
}
