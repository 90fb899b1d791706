// The backend's reply records as the views read them.

export interface SessionRow {
  id: number;
  title: string;
  order_count: number;
  revenue: string;
  currency?: string | null;
}

export interface OrderItemRow {
  id: number;
  sequence_no: number | null;
  title: string | null;
  quantity?: number | null;
  unit_price: string | null;
  sold_format: string | null;
  storage_slot: string | null;
  printed_at: string | null;
  packed_at?: string | null;
  print_status: string | null;
  deferred_at?: string | null;
  shipment_id?: number | null;
}

export interface OrderRow {
  id: number;
  external_id: string | null;
  session_id: number | null;
  buyer_id: number;
  buyer_username: string | null;
  buyer_name: string | null;
  created_at_remote: string | null;
  payment_status: string | null;
  status: string | null;
  total_amount: string | null;
  currency: string | null;
  items: OrderItemRow[];
}

export interface CustomerGroup {
  buyer_id: number;
  username: string | null;
  full_name: string | null;
  city: string | null;
  country_code: string | null;
  order_count: number;
  item_count: number;
  total: string | null;
  currency: string | null;
  sequence_numbers: number[];
  items: OrderItemRow[];
}

export interface QueueStats {
  pending: number;
  failed: number;
  done: number;
  unprinted_items: number;
}

export interface Channel {
  platform: string;
  display_name: string | null;
  state: string;
  last_sync_at?: string | null;
  message?: string | null;
}

/** What `session_analytics` answers; the analytics view reads it. */
export type SessionAnalytics = Record<string, unknown>;

/** A shipment of `list_shipments`; the shipping view reads it. */
export type ShipmentRow = Record<string, unknown> & { id: number };

/** The session argument of the commands: none means all sessions. */
export type SessionArg = number | null;

/** Runs a view's action: clears the error bar, shows the returned text as notice or the failure as error. */
export type RunAction = (action: () => Promise<string | void | null | undefined>) => Promise<void>;
