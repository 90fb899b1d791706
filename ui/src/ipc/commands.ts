// Every backend command the page may call, with the argument keys it sends.
// The backend's dispatcher answers exactly these names; a name missing here is
// a command the page cannot reach by its typed `invoke`.
//
// Key notation:
//   'key'       sent as the caller gives it (left out when undefined)
//   'key?'      left out of the call when empty (undefined, null or '')
//   'key|null'  sent as null when the caller has no value ("all sessions",
//               "no buyer open", "no weight")
// Keys not listed are passed through unchanged; the backend ignores keys it
// does not know. Record arguments (settings, address, size, parcel) keep their
// snake_case fields and are never looked into.
export const COMMANDS = {
  // Application core
  export_diagnostics: [],
  get_setting: ['key'],
  log_frontend: ['level', 'message'],
  log_path: [],
  recent_log: ['lines'],
  remove_secret: ['key'],
  reveal_path: ['path'],
  save_secret: ['key', 'value'],
  secret_exists: ['key'],
  set_onboarding: ['step', 'done?'],
  set_setting: ['key', 'value'],
  setup_status: [],

  // Sales sessions, orders and packing
  export_session_csv: ['sessionId|null'],
  generate_test_data: ['customers', 'sales'],
  list_customer_groups: ['sessionId|null'],
  list_orders: ['sessionId|null'],
  list_sessions: [],
  pack_finish: ['sessionId', 'buyerId', 'weightKg|null'],
  pack_progress: ['sessionId', 'buyerId'],
  pack_scan: ['sessionId', 'buyerId|null', 'code'],
  pack_set_deferred: ['itemId', 'deferred'],
  pack_set_packed: ['itemId', 'packed'],
  remove_demo_data: [],
  rename_session: ['sessionId', 'title'],
  seed_demo_data: [],
  session_analytics: ['sessionId|null'],

  // Printing
  clear_failed_print_jobs: [],
  create_packing_list: ['sessionId', 'buyerId|null'],
  get_print_settings: [],
  list_print_jobs: ['status'],
  list_printer_infos: [],
  list_printers: [],
  open_pdf: ['path'],
  open_url: ['url'],
  print_all_unprinted: [],
  print_pdf_a4: ['path'],
  print_queue_stats: [],
  print_test_label: [],
  printer_status: ['name'],
  reprint_item_label: ['itemId'],
  save_print_settings: ['settings'],

  // eBay connection and order sync
  ebay_auth_link: [],
  ebay_connect: ['code'],
  ebay_disconnect: [],
  ebay_get_status: [],
  ebay_save_config: ['env', 'clientId', 'ruName', 'relayUrl?', 'certId?'],
  ebay_set_mock: ['enabled', 'base?'],
  ebay_start_auth: [],
  list_channels: [],
  sync_now: [],

  // Shipping
  buy_label: ['shipmentId', 'shippingOptionCode', 'price?', 'format?'],
  cancel_shipment: ['shipmentId'],
  create_pickups: ['date', 'from', 'until', 'carriers'],
  delete_draft_shipment: ['shipmentId'],
  delete_package_size: ['id'],
  discard_pickup: ['pickupId'],
  fetch_shipping_label: ['shipmentId'],
  get_sender_address: [],
  list_package_sizes: [],
  list_pickups: ['limit'],
  list_shipments: ['sessionId|null'],
  pickup_preview: [],
  print_shipping_label: ['shipmentId'],
  refresh_pickup: ['pickupId'],
  report_shipment_tracking: ['shipmentId'],
  save_package_size: ['size'],
  save_sender_address: ['address'],
  seed_package_sizes: [],
  sendcloud_get_status: [],
  sendcloud_save_keys: ['publicKey', 'secretKey?'],
  sendcloud_validate: [],
  shipment_options: ['shipmentId', 'parcel'],
  suggest_package: ['shipmentId', 'weightKg'],

  // Documents. create_document goes either by shipmentId or by buyerId and
  // sessionId (null for all sessions); list_documents takes its filter object
  // as the caller builds it.
  create_credit_note: ['invoiceId', 'note?'],
  create_document: ['kind', 'shipmentId', 'buyerId', 'sessionId'],
  get_document_settings: [],
  list_documents: ['shipmentId', 'buyerId', 'sessionId', 'limit'],
  save_document_settings: ['settings'],

  // Relay and push
  get_sync_settings: [],
  latency_report: [],
  push_test: [],
  save_sync_settings: ['settings'],
  scan_session_start: [],
  scan_session_stop: ['url'],
} as const satisfies Record<string, readonly string[]>;

export type CommandName = keyof typeof COMMANDS;

/** The bare key of a table entry ('done?' → 'done'). */
export type KeyName<S extends string> = S extends `${infer K}?`
  ? K
  : S extends `${infer K}|null`
    ? K
    : S;

type EntryKeys<C extends CommandName> = KeyName<(typeof COMMANDS)[C][number]>;

/** Argument object of a command: only its listed keys are accepted. */
export type ArgsOf<C extends CommandName> = [EntryKeys<C>] extends [never]
  ? Record<string, never>
  : { [K in EntryKeys<C>]?: unknown };

/** Commands of the shell itself, for example "plugin:event|listen". */
export type PluginCommand = `plugin:${string}|${string}`;

export function isCommand(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMANDS, name);
}

/**
 * Builds the argument object that goes over the wire for `cmd`, applying the
 * table's rules for optional and nullable keys. Plugin commands and unknown
 * names get their arguments unchanged (a copy, without undefined values).
 */
export function prepareArgs(cmd: string, args?: Record<string, unknown> | null): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args ?? {})) {
    if (value !== undefined) out[key] = value;
  }
  if (!isCommand(cmd)) return out;
  for (const entry of COMMANDS[cmd] as readonly string[]) {
    if (entry.endsWith('?')) {
      const key = entry.slice(0, -1);
      if (out[key] === null || out[key] === '') delete out[key];
    } else if (entry.endsWith('|null')) {
      const key = entry.slice(0, -'|null'.length);
      if (!(key in out)) out[key] = null;
    }
  }
  return out;
}
