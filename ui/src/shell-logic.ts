// The shell's decisions that need no page: which session stays chosen after a
// reload, and how a sales channel is named and described.
import type { Channel, SessionRow } from './records';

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
  return c.last_sync_at ? `${text} · letzter Abgleich ${c.last_sync_at} UTC` : text;
}

/** The choice after a reload of the session list: a vanished or missing session becomes the first one. */
export function fixChoice(choice: SessionChoice, sessions: readonly SessionRow[]): SessionChoice {
  if (choice === 'all') return 'all';
  if (choice !== null && sessions.some((s) => s.id === choice)) return choice;
  return sessions.length > 0 ? sessions[0].id : null;
}

