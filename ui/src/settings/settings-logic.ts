// The settings dialog's decisions that need no page: its categories, the
// status lines of its cards.
import { formatDateTime } from '../format';
import type { DiagnosticsPackage, SendcloudStatus, SyncSettings } from './settings-records';

export type CategoryId = 'ebay' | 'drucker' | 'versand' | 'belege' | 'system' | 'entwickler';

export interface Category {
  id: CategoryId;
  label: string;
  hint: string;
  sign: string;
}

/** The categories in the order of the left column. */
export const CATEGORIES: readonly Category[] = [
  { id: 'ebay', label: 'eBay', hint: 'Konto, Abgleich, Push', sign: '◉' },
  { id: 'drucker', label: 'Etikettendrucker', hint: 'Drucker, Etikettengröße, Automatik', sign: '▤' },
  { id: 'versand', label: 'Versand', hint: 'Sendcloud, Absender, Kartons', sign: '➔' },
  { id: 'belege', label: 'Belege', hint: 'Rechnung, Lieferschein, Steuer', sign: '▥' },
  { id: 'system', label: 'Updates & Support', hint: 'Versionen, Diagnose, Rechtliches', sign: '↻' },
  { id: 'entwickler', label: 'Entwickler', hint: 'Mock-Server, Testdaten', sign: '⌘' },
];

/** The category to show for an identifier handed in; an unknown one shows the first. */
export function pickCategory(id: string): Category {
  return CATEGORIES.find((c) => c.id === id) ?? CATEGORIES[0];
}

/** The status line of the shipping-service access. */
export function sendcloudStatusText(s: SendcloudStatus | null | undefined): string {
  if (!s) return '…';
  if (!s.public_key || !s.secret_stored) return 'Zugang unvollständig.';
  if (s.validated_at) return `Verbindung geprüft (${formatDateTime(s.validated_at)}).`;
  return 'Zugang gespeichert, noch nicht geprüft.';
}

/** Registration and binding at the relay, as one line. */
export function relayInfoText(s: SyncSettings): string {
  const registered = s.tenant_registered
    ? 'Diese Installation ist am PARCELWREN-Server registriert.'
    : 'Registrierung am PARCELWREN-Server läuft beim nächsten Start automatisch.';
  let bound: string;
  if (s.relay_bound_ebay) bound = `Benachrichtigungen für das eBay-Konto ${s.relay_bound_ebay} kommen nur auf diesem Gerät an.`;
  else if (s.relay_bind_error)
    bound = `eBay-Konto noch nicht zugeordnet (${s.relay_bind_error}) — eBay einmal trennen und neu verbinden.`;
  else bound = 'Das eBay-Konto wird nach dem Verbinden automatisch zugeordnet.';
  return `${registered} ${bound}`;
}

/** The push connection's state: its text and its colour. */
export function pushStateText(s: SyncSettings): { text: string; tone: 'ok' | 'warn' | null } {
  switch (s.push_state) {
    case 'connected':
      return { text: 'verbunden', tone: 'ok' };
    case 'connecting':
      return { text: 'verbindet …', tone: null };
    case 'error':
      return { text: `Fehler — ${s.push_last_error ?? ''}`, tone: 'warn' };
    default:
      return { text: 'aus', tone: null };
  }
}

/** The notice after the diagnostics package was written. */
export function diagnosticsNotice(p: DiagnosticsPackage): string {
  return `Diagnose-Paket erstellt (${Math.round(p.bytes / 1024)} KB, ${p.files.join(', ')}) — wird im Dateimanager gezeigt.`;
}

