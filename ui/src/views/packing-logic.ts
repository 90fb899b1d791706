// The pack station's rules that do not need the page: which items are open,
// which buyer comes first, how a scan answer is judged and sounded, how the
// typed weight is read and what the finish message says.
import type { CustomerGroup, OrderItemRow } from '../records';

/** An item of a buyer group, and the group, as `list_customer_groups` writes them. */
export type PackItem = OrderItemRow;
export type PackGroup = CustomerGroup;

/** The answer of `pack_scan`. */
export interface ScanAnswer {
  status: string;
  message: string;
  item: { id: number; buyer_id: number; sequence_no?: number | null; title?: string } | null;
}

/** The answer of `pack_finish`. */
export interface FinishAnswer {
  shipment_id: number;
  items: number;
  delivery_note: string | null;
  delivery_note_queued: boolean;
  delivery_note_error: string | null;
}

export type Flash = 'ok' | 'warn' | 'error';

const bySequence = (a: PackItem, b: PackItem) => (a.sequence_no ?? 0) - (b.sequence_no ?? 0);

/** Open, deferred and packed items of one buyer, each sorted by running number. */
export function itemClasses(items: readonly PackItem[]): { open: PackItem[]; deferred: PackItem[]; packed: PackItem[] } {
  const open = items.filter((i) => !i.packed_at && !i.deferred_at).sort(bySequence);
  const deferred = items.filter((i) => i.deferred_at && !i.packed_at).sort(bySequence);
  const packed = items.filter((i) => i.packed_at).sort(bySequence);
  return { open, deferred, packed };
}

/** Buyers with the most unpacked items first (deferred counts as unpacked); ties by item count. */
export function buyerOrder(groups: readonly PackGroup[]): PackGroup[] {
  const unpacked = (g: PackGroup) => g.items.filter((i) => !i.packed_at).length;
  return [...groups].sort((a, b) => unpacked(b) - unpacked(a) || b.item_count - a.item_count);
}

/** "ok" is a hit; already packed and wrong session warn; everything else is an error. */
export function scanFlash(status: string): Flash {
  if (status === 'ok') return 'ok';
  if (status === 'already_packed' || status === 'wrong_session') return 'warn';
  return 'error';
}

/** How long a flash stays, in milliseconds. */
export function flashDuration(flash: Flash): number {
  return flash === 'ok' ? 700 : 1400;
}

export interface Tone {
  type: OscillatorType;
  frequency: number;
  /** seconds after the sound starts */
  start: number;
  /** seconds */
  duration: number;
}

/** The tones of each sound. */
export const SOUNDS: Record<Flash, readonly Tone[]> = {
  ok: [{ type: 'sine', frequency: 1046, start: 0, duration: 0.12 }],
  warn: [{ type: 'square', frequency: 660, start: 0, duration: 0.15 }],
  error: [
    { type: 'square', frequency: 196, start: 0, duration: 0.2 },
    { type: 'square', frequency: 196, start: 0.26, duration: 0.2 },
  ],
};

export const SOUND_GAIN = 0.18;

/** The typed weight: empty or unreadable gives null; the first comma is the decimal point. */
export function parseWeight(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t.replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}

/** Finishing needs an open buyer, no open item, a packed item without shipment, and no finish running. */
export function canFinish(items: readonly PackItem[] | null, finishing: boolean): boolean {
  if (!items || finishing) return false;
  const { open, packed } = itemClasses(items);
  return open.length === 0 && packed.some((i) => i.shipment_id == null);
}

/** The message after a successful finish. */
export function finishText(answer: FinishAnswer, weightText: string, weight: number | null, prefix: string): string {
  const w = weight !== null && weight !== 0 ? `, ${weightText} kg` : '';
  let note = '';
  if (answer.delivery_note) {
    note = answer.delivery_note_queued
      ? ` Lieferschein ${answer.delivery_note} wird gedruckt.`
      : ` Lieferschein ${answer.delivery_note} erzeugt.`;
  }
  const error = answer.delivery_note_error ? ` ⚠ Lieferschein: ${answer.delivery_note_error}` : '';
  return `Sendung #${answer.shipment_id} angelegt: ${answer.items} Positionen${w}. Label kaufen unter Versand (${prefix}4).${note}${error}`;
}
