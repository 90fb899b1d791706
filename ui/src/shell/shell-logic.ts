// The shell's decisions that need no page: the views and their shortcuts,
// which session stays chosen after a reload, and how a sales channel is
// named and described.
import { formatDateTime } from '../format';
import type { Channel, SessionRow } from '../records';

export type ViewId = 'live' | 'customers' | 'packing' | 'shipping' | 'analytics' | 'documents';

/** The views in sidebar order, with their label (also the header title) and sign. */
export const VIEWS: readonly { id: ViewId; label: string; sign: string }[] = [
  { id: 'live', label: 'Live-Verlauf', sign: '▶' },
  { id: 'customers', label: 'Nach Kunde', sign: '☰' },
  { id: 'packing', label: 'Packmodus', sign: '▣' },
  { id: 'shipping', label: 'Versand', sign: '➔' },
  { id: 'analytics', label: 'Auswertung', sign: '▤' },
  { id: 'documents', label: 'Belege', sign: '▥' },
];

/** Ctrl/Meta + digit: the digit's place in this list; null is the settings dialog. */
export const SHORTCUTS: readonly (ViewId | null)[] = ['live', 'customers', 'packing', 'shipping', 'analytics', null, 'documents'];

/** The text of the lost-backend notice. */
export const CONNECTION_LOST_TEXT = 'Verbindung zum Programm unterbrochen — wird neu verbunden …';

/** A session id, every session, or nothing chosen yet. */
export type SessionChoice = number | 'all' | null;

export const CHANNEL_NAMES: Record<string, string> = {
  ebay: 'eBay Live',
  tiktok: 'TikTok Shop',
  whatnot: 'Whatnot',
  shopify: 'Shopify',
  demo: 'Demo',
  relay: 'Push-Verbindung',
};
export const CHANNEL_STATES: Record<string, [string, string]> = {
  ok: ['verbunden', 'dot-ok'],
  error: ['Verbindungsfehler', 'dot-warn'],
  pending: ['noch kein Abgleich', ''],
  local: ['lokal', ''],
};

export function channelTooltip(c: Channel): string {
  if (c.message) return c.message;
  const name = CHANNEL_NAMES[c.platform] ?? c.platform;
  const state = CHANNEL_STATES[c.state]?.[0] ?? c.state;
  const text = [name, c.display_name ?? '', state].join(' · ');
  return c.last_sync_at ? `${text} · letzter Abgleich ${formatDateTime(c.last_sync_at)}` : text;
}

/** The choice after a reload of the session list: a vanished or missing session becomes the first one. */
export function fixChoice(choice: SessionChoice, sessions: readonly SessionRow[]): SessionChoice {
  if (choice === 'all') return 'all';
  if (choice !== null && sessions.some((s) => s.id === choice)) return choice;
  return sessions.length > 0 ? sessions[0].id : null;
}


/**
 * This page's own name among the tabs of one program (serve mode): the
 * request to open the wizard travels through the program to every tab, and
 * only the tab that asked acts on it.
 */
export const PAGE_ID = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

/** The payload of "open-onboarding" as this page sends it. */
export function onboardingRequest(): { page: string } {
  return { page: PAGE_ID };
}

/** Whether an "open-onboarding" event is this page's own request (a request naming no page counts for all). */
export function isOwnRequest(payload: unknown, pageId: string = PAGE_ID): boolean {
  if (payload === null || payload === undefined || typeof payload !== 'object') return true;
  const page = (payload as { page?: unknown }).page;
  return typeof page !== 'string' || page === pageId;
}
