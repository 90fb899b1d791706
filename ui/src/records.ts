// The backend's reply records as the page reads them.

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
  /** Orders the sync had to leave out; missing when there are none. */
  left_out?: LeftOutOrder[];
}

/** An order eBay sent that could not be stored, asked for again on every sync. */
export interface LeftOutOrder {
  external_id: string;
  reason: string;
  first_seen_at: string;
}

export interface TopCustomer {
  buyer_id: number;
  username: string;
  full_name: string | null;
  orders: number;
  items: number;
  revenue: string;
}

/** What `session_analytics` answers. */
export interface SessionAnalytics {
  orders: number;
  items: number;
  buyers: number;
  revenue: string;
  avg_items_per_buyer: number;
  avg_order_value: string;
  auction_share_percent: number;
  printed_items: number;
  unprinted_items: number;
  packed_items: number;
  top_customers: TopCustomer[];
  one_time_buyers: number;
  returning_buyers: number;
  repeat_rate_percent: number;
  sessions_total: number;
}

/** One shipment of `list_shipments`, the members the page reads. */
export interface ShipmentRow {
  id: number;
  status: string;
  buyer_username: string | null;
  buyer_name: string | null;
  city: string | null;
  country_code: string | null;
  item_count: number;
  weight_kg: number | null;
  carrier: string | null;
  /** the name of the option the label was bought with, as the seller chose it */
  service?: string | null;
  shipping_option_code: string | null;
  tracking_number: string | null;
  tracking_url: string | null;
  tracking_reported: boolean;
  cost: string | null;
  label_path: string | null;
  label_error: string | null;
  goods_value: string;
  pickup_id: number | null;
  invoice_number: string | null;
  delivery_note_number: string | null;
  created_at: string;
  is_test: boolean;
  /** orders in the shipment by state: cancelled, with an open cancellation request, unpaid */
  cancelled_orders?: number;
  cancel_requested_orders?: number;
  unpaid_orders?: number;
  /** an order of an eBay account is in it: the tracking number can go back to eBay */
  has_ebay_order: boolean;
  /** the running numbers of the items inside, in number order */
  sequence_nos?: number[];
}

/** A carton of `list_package_sizes` (also what its changes answer). */
export interface PackageSize {
  id: number | null;
  name: string;
  length_cm: number;
  width_cm: number;
  height_cm: number;
  max_weight_kg: number;
  carrier: string | null;
  service: string | null;
  active: boolean;
}

/** What `suggest_package` answers: the carton for the shipment, if one fits. */
export interface PackageSuggestion {
  package: PackageSize | null;
  item_count: number;
  weight_kg: number | null;
}

/** A shipping option of `shipment_options`. */
export interface ShippingOption {
  code: string;
  carrier_code: string;
  carrier_name: string;
  name: string;
  price: string | null;
  currency: string | null;
  min_weight_kg: number | null;
  max_weight_kg: number | null;
  is_test: boolean;
}

/** What `buy_label` answers. */
export interface BoughtLabel {
  shipment_id: number;
  tracking_number: string | null;
  carrier: string;
  cost: string | null;
  label_path: string;
  /** none when the label cannot go to a printer; then print_problem says why and how to fix it */
  print_job_id: number | null;
  print_problem?: string | null;
}

/** What `shipping_label_preview` answers. */
export interface LabelPreview {
  format: 'pdf' | 'zpl';
  path: string;
  /** the texts a ZPL label prints, in program order */
  fields: { text: string; barcode: boolean }[];
  program: string | null;
  /** the program was longer than what is shown */
  cut: boolean;
}

/** What `cancel_shipment` answers: cancelled, or accepted by Sendcloud and not yet done. */
export interface CancelResult {
  status: 'cancelled' | 'cancel_requested';
}

/** What `report_shipment_tracking` answers. */
export interface TrackingReported {
  shipment_id: number;
  orders_reported: number;
}

/** The Sendcloud keys as the page may see them (the secret only as stored or not). */
export interface SendcloudStatus {
  public_key: string | null;
  secret_stored: boolean;
  validated_at: string | null;
}

/** The sender address of `get_sender_address` / `save_sender_address`. */
export interface SenderAddress {
  name: string;
  company: string | null;
  street: string;
  house_number: string | null;
  street_extra: string | null;
  postal_code: string;
  city: string;
  country_code: string;
  email: string | null;
  phone: string | null;
}

/** The parcels of one carrier that wait for a pickup. */
export interface PickupGroup {
  carrier_code: string;
  shipment_ids: number[];
  parcel_count: number;
  total_weight_kg: number;
  supported: boolean;
}

/** What `pickup_preview` answers. */
export interface PickupPreview {
  groups: PickupGroup[];
  suggested_date: string;
  sender_ok: boolean;
}

/** A pickup of `list_pickups` / `refresh_pickup`. */
export interface Pickup {
  id: number;
  carrier_code: string;
  start_at: string;
  end_at: string;
  parcel_count: number;
  total_weight_kg: number;
  status: string;
  provider_status: string | null;
  provider_pickup_id: string | null;
  tracking_number: string | null;
  error: string | null;
}

/** One carrier's outcome of `create_pickups`. */
export interface PickupOutcome {
  carrier_code: string;
  ok: boolean;
  message: string;
  pickup_id?: number | null;
}

/** How far the installation is set up (`setup_status`, `set_onboarding`). */
export interface SetupStatus {
  onboarding_done: boolean;
  onboarding_step: number;
  ebay_configured: boolean;
  ebay_connected: boolean;
  ebay_account: string | null;
  mock_enabled: boolean;
  printer_item_label: string;
  printer_packing_list: string;
  label_printed_once: boolean;
  sendcloud_keys: boolean;
  sendcloud_validated: boolean;
  sender_ok: boolean;
  cartons: number;
  tax_mode: string;
  tax_number: boolean;
  relay_url: string | null;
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

/** A sign-in link for another device (`ebay_auth_link`); `svg` is the QR code. */
export interface SignInLink {
  url: string;
  svg: string;
  valid_minutes: number;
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

/** The answer of `pack_scan`. */
export interface ScanAnswer {
  status: string;
  message: string;
  item: {
    id: number;
    buyer_id: number;
    sequence_no?: number | null;
    title?: string;
    packed_at?: string | null;
    /** the state of the item's order */
    payment_status?: string;
  } | null;
  progress?: PackProgress | null;
}

export interface PackProgress {
  packed: number;
  deferred: number;
  total: number;
}

/** The answer of `pack_finish`. */
export interface FinishAnswer {
  shipment_id: number;
  items: number;
  orders_packed?: number;
  delivery_note: string | null;
  delivery_note_queued: boolean;
  delivery_note_error: string | null;
  /** packed items of cancelled orders that the shipment leaves out */
  cancelled_left_out?: number;
}

/** The answer of `scan_session_start`: a phone-scan session at the relay. */
export interface PhoneSession {
  url: string;
  svg: string;
  token_prefix: string;
  valid_hours: number;
}

export interface DemoDataResult {
  created: boolean;
  message: string;
  [field: string]: unknown;
}

export interface TestDataResult {
  customers: number;
  orders: number;
  items: number;
  message: string;
}

export interface CsvExport {
  rows: number;
  path: string;
}

export interface PackingListCreated {
  path: string;
  customers: number;
  pages: number;
}

/** An issued document as create_document and create_credit_note answer it (more fields than read here). */
export interface DocumentCreated {
  path: string;
  number: string;
  created: boolean;
}

export type DocumentKind = 'invoice' | 'delivery_note' | 'credit_note';

/** One entry of `list_documents` as the documents view reads it. */
export interface DocumentRow {
  id: number;
  kind: DocumentKind;
  number: string;
  issued_on: string | null;
  buyer_username: string | null;
  buyer_name: string | null;
  order_ids: string[] | null;
  shipment_id: number | null;
  reference_number: string | null;
  cancelled_by: string | null;
  note: string | null;
  session_id: number | null;
  session_title: string | null;
  total: string | null;
  currency: string | null;
  path: string;
  file_exists: boolean;
}

/** One window of `find_documents` with the count and figures over every matching document. */
export interface DocumentPage {
  documents: DocumentRow[];
  matching: number;
  invoices: number;
  delivery_notes: number;
  credit_notes: number;
  /** invoices and credit notes added up, a decimal text with a point */
  invoice_sum: string;
  /** every document in the database, whatever the filters */
  all_documents: number;
}

/** The document settings; the three next numbers are previews that a save ignores. */
export interface DocumentSettings {
  tax_mode: string;
  tax_rate_percent: number;
  tax_number: string;
  vat_id: string;
  footer: string;
  invoice_prefix: string;
  delivery_note_prefix: string;
  credit_note_prefix: string;
  next_invoice_number: string;
  next_delivery_note_number: string;
  next_credit_note_number: string;
}

/** Count, median, 90th percentile and maximum of one road's delays, in seconds. */
export interface LatencyFigures {
  count: number;
  median_s: number | null;
  p90_s: number | null;
  max_s: number | null;
}

/** A push event as the program received it from the relay. */
export interface PushSample {
  topic: string;
  kennung: string;
  relay_received_at?: string;
  app_received_at: string;
  relay_to_app_s: number | null;
  /** none for an event that names no order (the push test) */
  order_to_app_s: number | null;
}

/** An order seen by polling: how long after its sale it became visible. */
export interface PollSample {
  external_id: string;
  account: string;
  created_at_remote?: string;
  first_seen_at: string;
  seconds: number;
}

/** The answer of `latency_report`. */
export interface LatencyReport {
  bewertung: string;
  trigger_mode: string;
  push_state: string;
  poll: LatencyFigures;
  poll_samples: PollSample[];
  push: LatencyFigures;
  push_samples: PushSample[];
  relay: { median_s: number | null; messungen: number; bewertung: string | null } | null;
  relay_error: string | null;
}

/** The answer of `get_sync_settings` and `save_sync_settings`: how orders arrive, with the relay and push status. */
export interface SyncSettings {
  trigger_mode: 'push' | 'poll' | 'batch' | 'manual';
  interval_active_secs: number;
  interval_idle_secs: number;
  relay_url: string | null;
  relay_token_stored: boolean;
  tenant_registered: boolean;
  relay_bound_ebay: string | null;
  relay_bind_error: string | null;
  push_state: string;
  push_last_error: string | null;
  push_last_event_at: string | null;
  push_connected_at: string | null;
}

/** The `settings` argument of `save_sync_settings`; an empty token or none keeps the stored one. */
export interface SyncSettingsInput {
  trigger_mode: SyncSettings['trigger_mode'];
  interval_active_secs: number;
  interval_idle_secs: number;
  relay_token?: string | null;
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

/** What `printer_status` answers. */
export interface PrinterStatusReply {
  name: string;
  state: string;
  problem: string | null;
}

/** What `export_diagnostics` answers. */
export interface DiagnosticsPackage {
  path: string;
  bytes: number;
  files: string[];
}
