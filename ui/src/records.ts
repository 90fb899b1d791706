// The backend's reply records that several parts of the page read: sessions,
// orders and buyers, channels, print jobs and printers, the eBay connection,
// and how a view runs an action. A record that one area reads lives beside
// it (views/<view>/*-records.ts, settings/settings-records.ts).

/** The session argument of the commands: none means all sessions. */
export type SessionArg = number | null;

export interface SessionRow {
  id: number;
  title: string;
  started_at?: string;
  ended_at?: string | null;
  order_count: number;
  item_count?: number;
  buyer_count?: number;
  revenue: string;
  currency?: string | null;
  /** orders of order_count that are cancelled */
  cancelled_orders?: number;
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
  /** state of the newest sale-label job: "pending", "done", "failed" or none */
  print_status: string | null;
  /** why the newest sale-label job failed, when it did */
  print_error?: string | null;
  deferred_at?: string | null;
  shipment_id?: number | null;
  /** the state of the item's order: "pending", "paid", "cancel_requested" or "cancelled" */
  payment_status?: string | null;
  /** the number of the invoice, not cancelled by a credit note, that holds the item */
  invoice_number?: string | null;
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
  /** filed into the show of its sale after a later show had begun: no automatic sale label */
  filed_late?: boolean;
  items: OrderItemRow[];
}

export interface CustomerGroup {
  buyer_id: number;
  username: string | null;
  full_name: string | null;
  city: string | null;
  country_code: string | null;
  order_count: number;
  /** of order_count, those cancelled: the total leaves them out */
  cancelled_orders?: number;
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
  /** Orders the sync had to leave out; missing when there are none. */
  left_out?: LeftOutOrder[];
  /** how many left-out orders wait in all; `left_out` holds the oldest of them */
  left_out_count?: number;
}

/** An order eBay sent that could not be stored, asked for again by the syncs. */
export interface LeftOutOrder {
  external_id: string;
  /** why, in German words */
  reason: string;
  first_seen_at: string;
  /** who bought what for how much, as eBay sent it (unknown for orders kept by an older version) */
  buyer_username?: string | null;
  buyer_name?: string | null;
  total?: string | null;
  currency?: string | null;
  items?: { title: string; quantity: number }[];
}

/** The eBay connection and its sign-in settings (`ebay_get_status`, `ebay_connect`). */
export interface EbayStatus {
  env: string;
  client_id: string | null;
  ru_name: string | null;
  relay_url: string | null;
  marketplace: string;
  cert_stored: boolean;
  auth_via_relay: boolean;
  connected: boolean;
  account_name: string | null;
  last_sync_at: string | null;
  mock_enabled: boolean;
  mock_base: string;
}

/** What the program knows of an installed printer (`list_printer_infos`). */
export interface PrinterInfo {
  name: string;
  /** "label_roll", "thermo4x6", "office" or "unknown" */
  class: string;
  hint: string;
  max_width_mm: number;
  supports_a4: boolean;
  supports_4x6: boolean;
  /** whether the name marks a printer that takes ZPL */
  zpl: boolean;
  /** a label printer known to print no ZPL (Dymo, Brother QL): shipping labels for it are bought as PDF */
  no_zpl?: boolean;
}

export interface PrintSettings {
  printer_item_label: string;
  printer_shipping_label: string;
  printer_packing_list: string;
  label_mode: string;
  auto_print_labels: boolean;
  label_width_mm: number;
  label_height_mm: number;
  delivery_note_auto: string;
}

export interface PrintJobRow {
  id: number;
  kind: string;
  ref_id: number;
  printer: string | null;
  status: string;
  attempts: number;
  last_error: string | null;
  created_at: string;
  completed_at: string | null;
  next_attempt_at: string | null;
}

export interface CsvExport {
  rows: number;
  path: string;
}

/** Runs a view's action: clears the error bar, shows the returned text as notice or the failure as error. */
/** A note that the action ran but something needs the seller's attention: shown in warning colours. */
export interface WarningNote {
  warning: string;
}

export type RunAction = (action: () => Promise<string | WarningNote | void | null | undefined>) => Promise<void>;

/** What `sync_now` answers. */
export interface SyncResult {
  new_orders: number;
  updated_orders: number;
}

