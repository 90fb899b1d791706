// What the program is busy with, in the seller's words: the synchronous
// command that the heartbeat reports, and since when it runs. Every other
// call waits behind it, so the page says what holds them.
import { formatTimeOfDay } from '../format';
import type { CommandName, RunningCommand } from '../ipc';

/** Each synchronous command as what the program is doing while it runs. */
export const BUSY_DOING = {
  export_diagnostics: 'Diagnose-Paket wird erstellt',
  get_setting: 'Einstellung wird gelesen',
  log_frontend: 'Protokoll wird geschrieben',
  log_path: 'Protokolldatei wird gesucht',
  recent_log: 'Protokoll wird gelesen',
  remove_secret: 'Schlüsselbund-Eintrag wird entfernt',
  reveal_path: 'Datei wird im Dateimanager gezeigt',
  save_secret: 'Schlüsselbund-Eintrag wird gespeichert',
  secret_exists: 'Schlüsselbund wird abgefragt',
  set_onboarding: 'Einrichtungsschritt wird gespeichert',
  set_setting: 'Einstellung wird gespeichert',
  setup_status: 'Einrichtungsstand wird geprüft',

  export_session_csv: 'Session wird als CSV exportiert',
  generate_test_data: 'Testdaten werden angelegt',
  list_customer_groups: 'Kunden werden geladen',
  list_orders: 'Bestellungen werden geladen',
  list_sessions: 'Sessions werden geladen',
  pack_finish: 'Sendung wird angelegt',
  pack_progress: 'Packfortschritt wird geladen',
  pack_scan: 'Scan wird geprüft',
  pack_set_deferred: 'Zurückstellung wird gespeichert',
  pack_set_packed: 'Packvermerk wird gespeichert',
  remove_demo_data: 'Demodaten werden entfernt',
  rename_session: 'Session wird umbenannt',
  seed_demo_data: 'Demodaten werden angelegt',
  session_analytics: 'Auswertung wird berechnet',

  clear_failed_print_jobs: 'Fehlgeschlagene Druckaufträge werden entfernt',
  create_packing_list: 'Packliste wird erstellt',
  get_print_settings: 'Druckeinstellungen werden geladen',
  list_print_jobs: 'Druckaufträge werden geladen',
  list_printer_infos: 'Drucker werden abgefragt',
  list_printers: 'Druckerliste wird abgefragt',
  open_pdf: 'PDF wird geöffnet',
  open_url: 'Adresse wird geöffnet',
  print_all_unprinted: 'Ungedruckte Etiketten werden eingereiht',
  print_pdf_a4: 'PDF wird gedruckt',
  print_queue_stats: 'Druckwarteschlange wird abgefragt',
  print_test_label: 'Testetikett wird gedruckt',
  printer_status: 'Druckerstatus wird abgefragt',
  reprint_item_label: 'Etikett wird nachgedruckt',
  save_print_settings: 'Druckeinstellungen werden gespeichert',

  ebay_get_status: 'eBay-Status wird geladen',
  ebay_save_config: 'eBay-Einstellungen werden gespeichert',
  ebay_set_mock: 'Mock-Server wird umgeschaltet',
  ebay_start_auth: 'eBay-Anmeldung wird gestartet',
  list_channels: 'Kanäle werden geladen',
  dismiss_left_out_order: 'Bestellung wird verworfen',

  close_lost_cancellation: 'Storno wird abgeschlossen',
  delete_package_size: 'Karton wird gelöscht',
  discard_pickup: 'Abholung wird verworfen',
  get_sender_address: 'Absender wird geladen',
  list_package_sizes: 'Kartons werden geladen',
  list_pickups: 'Abholungen werden geladen',
  list_shipments: 'Sendungen werden geladen',
  pickup_preview: 'Abholung wird vorbereitet',
  print_shipping_label: 'Versandetikett wird gedruckt',
  shipping_label_preview: 'Versandetikett wird geladen',
  save_package_size: 'Karton wird gespeichert',
  save_sender_address: 'Absender wird gespeichert',
  seed_package_sizes: 'Standardkartons werden angelegt',
  sendcloud_get_status: 'Sendcloud-Status wird geladen',
  sendcloud_save_keys: 'Sendcloud-Schlüssel werden gespeichert',
  suggest_package: 'Karton wird vorgeschlagen',

  create_credit_note: 'Gutschrift wird erstellt',
  create_document: 'Beleg wird erstellt',
  get_document_settings: 'Beleg-Einstellungen werden geladen',
  list_documents: 'Belege werden geladen',
  save_document_settings: 'Beleg-Einstellungen werden gespeichert',
  find_documents: 'Belege werden gesucht',
  restore_document: 'Beleg wird wiederhergestellt',

  get_sync_settings: 'Abgleich-Einstellungen werden geladen',
  save_sync_settings: 'Abgleich-Einstellungen werden gespeichert',
} satisfies Partial<Record<CommandName, string>>;

/** A command the page has no words for (a call of the shell's plugins). */
const UNKNOWN_DOING = 'Auftrag wird ausgeführt';

/** "Programm arbeitet: Drucker werden abgefragt — seit 14:05 Uhr (12 s)" */
export function busyText(running: RunningCommand, timeZone?: string): string {
  const doing = Object.hasOwn(BUSY_DOING, running.command)
    ? (BUSY_DOING as Record<string, string>)[running.command]
    : UNKNOWN_DOING;
  const seconds = Math.floor(running.running_ms / 1000);
  return `Programm arbeitet: ${doing} — seit ${formatTimeOfDay(running.since, timeZone)} Uhr (${seconds} s)`;
}
