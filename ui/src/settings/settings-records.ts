// The backend's setup records that the settings dialog and the wizard edit:
// Sendcloud keys, sender address, setup state, eBay sign-in link, sync
// settings, and the answers of the support and test-data actions.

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

/** A sign-in link for another device (`ebay_auth_link`); `svg` is the QR code. */
export interface SignInLink {
  url: string;
  svg: string;
  valid_minutes: number;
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

/** What `export_diagnostics` answers. */
export interface DiagnosticsPackage {
  path: string;
  bytes: number;
  files: string[];
}

/** What `printer_status` answers. */
export interface PrinterStatusReply {
  name: string;
  state: string;
  problem: string | null;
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
