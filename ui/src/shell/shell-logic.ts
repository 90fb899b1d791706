// The shell's decisions that need no page: the views and their shortcuts,
// which session stays chosen after a reload, and how a sales channel is
// named and described.
import { formatCount, formatDateTime, formatMoney } from '../format';
import type { Channel, LeftOutOrder, SessionRow } from '../records';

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

/** What every channel reads while the program cannot tell how it is: gone, or there but not answering. */
export const SILENT_PROGRAM: Record<'lost' | 'unresponsive', string> = {
  lost: 'keine Verbindung',
  unresponsive: 'keine Antwort',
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

/** How many lines of a left-out order are named; the rest are counted. */
const NAMED_LINES = 3;

/** The buyer of a left-out order: "holo_hunter_de · Deniz Yılmaz"; empty when unknown. */
export function leftOutBuyer(o: LeftOutOrder): string {
  return [o.buyer_username, o.buyer_name].filter((t) => !!t).join(' · ');
}

/** What a left-out order holds, with its amount: "Pikachu …, 2× Toploader · 42,47 €"; empty when unknown. */
export function leftOutWhat(o: LeftOutOrder): string {
  const items = o.items ?? [];
  const named = items.slice(0, NAMED_LINES).map((i) => (i.quantity > 1 ? `${i.quantity}× ${i.title}` : i.title));
  const more = items.length - named.length;
  const lines = more > 0 ? `${named.join(', ')} und ${more} ${more === 1 ? 'weitere Position' : 'weitere Positionen'}` : named.join(', ');
  const amount = o.total ? formatMoney(o.total, o.currency) : '';
  return [lines, amount].filter((t) => t !== '').join(' · ');
}

/**
 * When more orders wait than the channel box lists: how many, and that the
 * syncs ask for them in turn. Null when the list holds them all.
 */
export function leftOutMore(waiting: number | undefined, listed: number): string | null {
  if (waiting === undefined || waiting <= listed) return null;
  return `${formatCount(waiting)} Bestellungen nicht übernommen, hier die ${formatCount(listed)} ältesten — die Abgleiche rufen sie der Reihe nach erneut bei eBay ab.`;
}

/** The question before a left-out order is given up, naming it as far as it is known. */
export function leftOutQuestion(o: LeftOutOrder): { title: string; text: string } {
  const who = o.buyer_username ? ` von ${o.buyer_username}` : '';
  const what = leftOutWhat(o);
  return {
    title: `Bestellung ${o.external_id}${who} verwerfen?`,
    text:
      (what ? `${what}. ` : '') +
      'Die Bestellung wird nicht mehr bei eBay abgerufen und kommt nicht in die Verkäufe; bei eBay selbst bleibt sie bestehen.',
  };
}
