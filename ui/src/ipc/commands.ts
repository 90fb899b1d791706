// Every backend command the page may call: the argument keys it sends and,
// as types, its arguments and its result. `invoke` takes its types from this
// one map, so a call with a wrong key, a missing argument or a misread result
// does not compile. The backend's dispatcher answers these names (a unit test
// compares both tables).
//
// Key notation:
//   'key'       sent as the caller gives it (left out when undefined)
//   'key?'      left out of the call when empty (undefined, null or '')
//   'key|null'  sent as null when the caller has no value ("all sessions",
//               "no buyer open", "no weight")
// Record arguments (settings, address, size, parcel) keep their snake_case
// fields and are never looked into.
//
// A result typed `unknown` belongs to a command that no view reads yet: the
// view that comes to read it writes its record type here.
import type {
  Channel,
  CsvExport,
  CustomerGroup,
  EbayStatus,
  OrderRow,
  PrinterInfo,
  PrintJobRow,
  PrintSettings,
  QueueStats,
  SessionArg,
  SessionRow,
  SyncResult,
} from '../records';
import type {
  DemoDataResult,
  DiagnosticsPackage,
  PrinterStatusReply,
  SendcloudStatus,
  SenderAddress,
  SetupStatus,
  SignInLink,
  SyncSettings,
  SyncSettingsInput,
  TestDataResult,
} from '../settings/settings-records';
import type { RunningCommand } from './liveness';
import type { LatencyReport, SessionAnalytics } from '../views/analytics/analytics-records';
import type {
  DocumentCreated,
  DocumentKind,
  DocumentPage,
  DocumentRow,
  DocumentSettings,
  PackingListCreated,
} from '../views/documents/document-records';
import type { FinishAnswer, PackProgress, PhoneSession, ScanAnswer } from '../views/packing/packing-records';
import type {
  BoughtLabel,
  CancelResult,
  LabelPreview,
  PackageSize,
  PackageSuggestion,
  Pickup,
  PickupOutcome,
  PickupPreview,
  ShipmentRow,
  ShippingOption,
  TrackingReported,
} from '../views/shipping/shipping-records';

/** A command's entry: the wire keys, with its argument and result types carried along. */
export interface CommandEntry<A, R> {
  readonly keys: readonly string[];
  /** a command that waits on a server outside (eBay, Sendcloud, the relay): it may take minutes */
  readonly outside?: boolean;
  /** type carriers only; never set */
  readonly args?: A;
  readonly result?: R;
}

/** A listed key must be a key of the argument type, with its notation. */
type KeyEntry<A> = { [K in keyof A & string]: K | `${K}?` | `${K}|null` }[keyof A & string];

/** The argument type of a command without arguments: only `{}` (or nothing) fits. */
type NoArgs = { readonly __none?: never };

function command<A extends object = NoArgs, R = unknown>(...keys: KeyEntry<A>[]): CommandEntry<A, R> {
  return { keys };
}

/** A command that talks to a server outside (the backend runs it as a task of its own). */
function outside<A extends object = NoArgs, R = unknown>(...keys: KeyEntry<A>[]): CommandEntry<A, R> {
  return { keys, outside: true };
}

type SessionOnly = { sessionId?: SessionArg };

export const COMMANDS = {
  // Application core
  export_diagnostics: command<NoArgs, DiagnosticsPackage>(),
  get_setting: command<{ key: string }, string | null>('key'),
  log_frontend: command<{ level: 'error' | 'warn' | 'info'; message: string }, null>('level', 'message'),
  log_path: command<NoArgs, string | null>(),
  /**
   * answered beside the command thread, never behind it: the page asks every
   * few seconds whether the program answers, and what it is busy with
   */
  program_heartbeat: command<NoArgs, RunningCommand | null>(),
  recent_log: command<{ lines: number }, string[]>('lines'),
  remove_secret: command<{ key: string }, null>('key'),
  reveal_path: command<{ path: string }, null>('path'),
  save_secret: command<{ key: string; value: string }, null>('key', 'value'),
  secret_exists: command<{ key: string }, boolean>('key'),
  set_onboarding: command<{ step: number; done?: boolean | null }, SetupStatus>('step', 'done?'),
  set_setting: command<{ key: string; value: string }, null>('key', 'value'),
  setup_status: command<NoArgs, SetupStatus>(),

  // Sales sessions, orders and packing
  export_session_csv: command<SessionOnly, CsvExport>('sessionId|null'),
  generate_test_data: command<{ customers?: number; sales?: number }, TestDataResult>('customers', 'sales'),
  list_customer_groups: command<SessionOnly, CustomerGroup[]>('sessionId|null'),
  list_orders: command<SessionOnly, OrderRow[]>('sessionId|null'),
  list_sessions: command<NoArgs, SessionRow[]>(),
  pack_finish: command<{ sessionId: SessionArg; buyerId: number; weightKg?: number | null }, FinishAnswer>(
    'sessionId',
    'buyerId',
    'weightKg|null',
  ),
  pack_progress: command<{ sessionId: SessionArg; buyerId: number }, PackProgress>('sessionId', 'buyerId'),
  pack_scan: command<{ sessionId: SessionArg; buyerId?: number | null; code: string; confirmed?: boolean }, ScanAnswer>(
    'sessionId',
    'buyerId|null',
    'code',
    'confirmed?',
  ),
  pack_set_deferred: command<{ itemId: number; deferred: boolean }, null>('itemId', 'deferred'),
  pack_set_packed: command<{ itemId: number; packed: boolean }, null>('itemId', 'packed'),
  remove_demo_data: command<NoArgs, DemoDataResult>(),
  rename_session: command<{ sessionId: number; title: string }, null>('sessionId', 'title'),
  seed_demo_data: command<NoArgs, DemoDataResult>(),
  session_analytics: command<SessionOnly, SessionAnalytics>('sessionId|null'),

  // Printing
  clear_failed_print_jobs: command<NoArgs, number>(),
  create_packing_list: command<{ sessionId: SessionArg; buyerId?: number | null }, PackingListCreated>(
    'sessionId',
    'buyerId|null',
  ),
  get_print_settings: command<NoArgs, PrintSettings>(),
  list_print_jobs: command<{ status?: string | null }, PrintJobRow[]>('status'),
  list_printer_infos: command<NoArgs, PrinterInfo[]>(),
  list_printers: command<NoArgs, string[]>(),
  open_pdf: command<{ path: string }, null>('path'),
  open_url: command<{ url: string }, null>('url'),
  print_all_unprinted: command<SessionOnly, number>('sessionId|null'),
  print_pdf_a4: command<{ path: string }, unknown>('path'),
  print_queue_stats: command<SessionOnly, QueueStats>('sessionId|null'),
  print_test_label: command<NoArgs, number>(),
  printer_status: command<{ name: string }, PrinterStatusReply>('name'),
  reprint_item_label: command<{ itemId: number }, number | null>('itemId'),
  save_print_settings: command<{ settings: PrintSettings }, PrintSettings>('settings'),

  // eBay connection and order sync
  ebay_auth_link: outside<NoArgs, SignInLink>(),
  ebay_connect: outside<{ code: string }, EbayStatus>('code'),
  ebay_disconnect: outside<NoArgs, unknown>(),
  ebay_get_status: command<NoArgs, EbayStatus>(),
  ebay_save_config: command<
    { env: string; clientId?: string | null; ruName?: string | null; relayUrl?: string | null; certId?: string | null },
    null
  >('env', 'clientId?', 'ruName?', 'relayUrl?', 'certId?'),
  ebay_set_mock: command<{ enabled: boolean; base?: string | null }, unknown>('enabled', 'base?'),
  ebay_start_auth: command<NoArgs, string>(),
  list_channels: command<NoArgs, Channel[]>(),
  sync_now: outside<NoArgs, SyncResult>(),
  dismiss_left_out_order: command<{ externalId: string }, null>('externalId'),

  // Shipping
  buy_label: outside<
    {
      shipmentId: number;
      shippingOptionCode: string;
      price?: string | null;
      format?: string | null;
      optionName?: string | null;
      confirmCancelled?: boolean;
      /** after another parcel's label was found under the last reference: whose it is */
      foreignLabel?: 'other_parcel' | 'this_parcel';
    },
    BoughtLabel
  >('shipmentId', 'shippingOptionCode', 'price?', 'format?', 'optionName?', 'confirmCancelled?', 'foreignLabel?'),
  cancel_shipment: outside<{ shipmentId: number }, CancelResult>('shipmentId'),
  /** closes an open cancellation that Sendcloud answered 404, after the seller looked in Sendcloud's panel */
  close_lost_cancellation: command<{ shipmentId: number }, null>('shipmentId'),
  create_pickups: outside<{ date: string; from: string; until: string; carriers?: string[] }, PickupOutcome[]>(
    'date',
    'from',
    'until',
    'carriers',
  ),
  delete_draft_shipment: outside<{ shipmentId: number }, null>('shipmentId'),
  delete_package_size: command<{ id: number }, PackageSize[]>('id'),
  discard_pickup: command<{ pickupId: number }, null>('pickupId'),
  /** answers the stored label file's path */
  fetch_shipping_label: outside<{ shipmentId: number }, string>('shipmentId'),
  get_sender_address: command<NoArgs, SenderAddress>(),
  list_package_sizes: command<NoArgs, PackageSize[]>(),
  list_pickups: command<{ limit?: number }, Pickup[]>('limit'),
  list_shipments: command<SessionOnly, ShipmentRow[]>('sessionId|null'),
  pickup_preview: command<NoArgs, PickupPreview>(),
  /** answers the print job's id */
  print_shipping_label: command<{ shipmentId: number }, number>('shipmentId'),
  refresh_pickup: outside<{ pickupId: number }, Pickup>('pickupId'),
  /** what "Anzeigen" shows of a stored label: a PDF's path, a ZPL label's texts and program */
  shipping_label_preview: command<{ shipmentId: number }, LabelPreview>('shipmentId'),
  report_shipment_tracking: outside<{ shipmentId: number }, TrackingReported>('shipmentId'),
  save_package_size: command<{ size: PackageSize }, PackageSize[]>('size'),
  save_sender_address: command<{ address: SenderAddress }, SenderAddress>('address'),
  seed_package_sizes: command<NoArgs, PackageSize[]>(),
  sendcloud_get_status: command<NoArgs, SendcloudStatus>(),
  sendcloud_save_keys: command<{ publicKey: string; secretKey?: string | null }, SendcloudStatus>(
    'publicKey',
    'secretKey?',
  ),
  sendcloud_validate: outside<NoArgs, SendcloudStatus>(),
  shipment_options: outside<{ shipmentId: number; parcel: Record<string, unknown> }, ShippingOption[]>(
    'shipmentId',
    'parcel',
  ),
  suggest_package: command<{ shipmentId: number; weightKg?: number | null }, PackageSuggestion>(
    'shipmentId',
    'weightKg',
  ),

  // Documents. create_document goes either by shipmentId or by buyerId and
  // sessionId (null for all sessions); list_documents takes its filter object
  // as the caller builds it.
  create_credit_note: command<{ invoiceId: number; note?: string | null }, DocumentCreated>('invoiceId', 'note?'),
  create_document: command<
    { kind: 'invoice' | 'delivery_note'; shipmentId?: number; buyerId?: number; sessionId?: SessionArg },
    DocumentCreated
  >('kind', 'shipmentId', 'buyerId', 'sessionId'),
  get_document_settings: command<NoArgs, DocumentSettings>(),
  list_documents: command<
    { shipmentId?: number; buyerId?: number; sessionId?: SessionArg; limit?: number },
    DocumentRow[]
  >('shipmentId', 'buyerId', 'sessionId', 'limit'),
  save_document_settings: command<{ settings: DocumentSettings }, DocumentSettings>('settings'),
  find_documents: command<
    {
      sessionId?: number | null;
      kind?: DocumentKind | null;
      search?: string | null;
      offset?: number;
      limit?: number;
    },
    DocumentPage
  >('sessionId', 'kind', 'search', 'offset', 'limit'),
  /** draws the PDF of a recorded document again, from what it was issued with */
  restore_document: command<{ documentId: number }, DocumentCreated>('documentId'),

  // Relay and push
  get_sync_settings: command<NoArgs, SyncSettings>(),
  latency_report: outside<NoArgs, LatencyReport>(),
  /** answers the confirmation text */
  push_test: outside<NoArgs, string>(),
  save_sync_settings: command<{ settings: SyncSettingsInput }, SyncSettings>('settings'),
  scan_session_start: outside<NoArgs, PhoneSession>(),
  scan_session_stop: outside<{ url: string }, null>('url'),
};

export type CommandName = keyof typeof COMMANDS;

type EntryOf<C extends CommandName> = (typeof COMMANDS)[C];

/** The argument object of a command. */
export type ArgsOf<C extends CommandName> = EntryOf<C> extends CommandEntry<infer A, unknown> ? A : never;

/** What a command answers. */
export type ResultOf<C extends CommandName> = EntryOf<C> extends CommandEntry<object, infer R> ? R : never;

/** The argument list of `invoke`: optional when the command needs no argument. */
export type ArgsParam<C extends CommandName> = Partial<ArgsOf<C>> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

/** Commands of the shell itself, for example "plugin:event|listen". */
export type PluginCommand = `plugin:${string}|${string}`;

export function isCommand(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMANDS, name);
}

/** The bare key of an entry ('done?' → 'done'). */
export function bareKey(entry: string): string {
  return entry.replace(/(\?|\|null)$/, '');
}

/**
 * Builds the argument object that goes over the wire for `cmd`, applying the
 * table's rules for optional and nullable keys. Plugin commands and unknown
 * names get their arguments unchanged (a copy, without undefined values).
 */
export function prepareArgs(cmd: string, args?: object | null): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args ?? {})) {
    if (value !== undefined) out[key] = value;
  }
  if (!isCommand(cmd)) return out;
  for (const entry of COMMANDS[cmd].keys) {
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
