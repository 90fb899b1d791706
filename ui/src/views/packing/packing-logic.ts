// The pack station's rules that do not need the page: which items are open,
// which buyer comes first, how a scan answer is judged and sounded, what
// the finish message says, and how an answer of the backend changes the
// loaded buyer groups before the next reload.
import { counted, formatCount } from '../../format';
import type { CustomerGroup, OrderItemRow } from '../../records';
import type { FinishAnswer, ScanAnswer } from './packing-records';

/** An item of a buyer group, and the group, as `list_customer_groups` writes them. */
export type PackItem = OrderItemRow;
export type PackGroup = CustomerGroup;
export type { FinishAnswer, ScanAnswer };

export type Flash = 'ok' | 'warn' | 'error';

const bySequence = (a: PackItem, b: PackItem) => (a.sequence_no ?? 0) - (b.sequence_no ?? 0);

/** An item of an order eBay reports as cancelled: it goes into no parcel. */
export const isCancelled = (i: PackItem) => i.payment_status === 'cancelled';

export interface ItemClasses {
  open: PackItem[];
  deferred: PackItem[];
  packed: PackItem[];
  /** unpacked items of cancelled orders: not to be packed, and nothing to wait for */
  cancelled: PackItem[];
}

/** Open, deferred, packed and cancelled items of one buyer, each sorted by running number. */
export function itemClasses(items: readonly PackItem[]): ItemClasses {
  const waiting = (i: PackItem) => !i.packed_at && !isCancelled(i);
  const open = items.filter((i) => waiting(i) && !i.deferred_at).sort(bySequence);
  const deferred = items.filter((i) => waiting(i) && i.deferred_at).sort(bySequence);
  const packed = items.filter((i) => i.packed_at).sort(bySequence);
  const cancelled = items.filter((i) => !i.packed_at && isCancelled(i)).sort(bySequence);
  return { open, deferred, packed, cancelled };
}

/** Packed items against all items that are to be packed (a cancelled one only once it was packed anyway). */
export function packCounts(items: readonly PackItem[]): { packed: number; total: number } {
  const packed = items.filter((i) => i.packed_at).length;
  return { packed, total: items.filter((i) => i.packed_at || !isCancelled(i)).length };
}

/** Buyers with the most unpacked items first (deferred counts as unpacked, cancelled not); ties by item count. */
export function buyerOrder(groups: readonly PackGroup[]): PackGroup[] {
  const unpacked = (g: PackGroup) => g.items.filter((i) => !i.packed_at && !isCancelled(i)).length;
  return [...groups].sort((a, b) => unpacked(b) - unpacked(a) || b.item_count - a.item_count);
}

/** The buyer to go on with after `done` was finished: the first in list order that still has open items. */
export function nextOpenBuyer(groups: readonly PackGroup[], done: number | null): PackGroup | null {
  // cancelled orders' items are nothing to pack
  const hasOpen = (g: PackGroup) => itemClasses(g.items).open.length > 0;
  return buyerOrder(groups).find((g) => g.buyer_id !== done && hasOpen(g)) ?? null;
}

/**
 * "ok" is a hit; already packed, wrong session and an item whose order is
 * cancelled, unpaid or to be cancelled warn; everything else is an error.
 */
export function scanFlash(status: string): Flash {
  if (status === 'ok') return 'ok';
  if (status === 'already_packed' || status === 'wrong_session' || status === 'needs_confirmation') return 'warn';
  return 'error';
}

/** The states whose items a scan only warns about until the packer confirms. */
const HELD_STATES = new Set(['cancelled', 'cancel_requested', 'pending']);

/**
 * The flash (and tone) of an answer: a held item packed on purpose is no
 * hit to cheer — its pack sounds the warning, like the warning before it.
 */
export function answerFlash(answer: ScanAnswer): Flash {
  if (answer.status === 'ok' && HELD_STATES.has(answer.item?.payment_status ?? '')) return 'warn';
  return scanFlash(answer.status);
}

/**
 * The buyer an answer opens, or null to keep the shown one. A hit (or a held
 * item's warning) opens the item's buyer when it is not the shown one: with
 * no buyer shown, and after the shown buyer's parcel is made, for which the
 * backend judges the next buyer's item as a hit rather than a stop.
 */
export function buyerOpenedBy(answer: ScanAnswer, shown: number | null): number | null {
  if (answer.status !== 'ok' && answer.status !== 'needs_confirmation') return null;
  const buyer = answer.item?.buyer_id;
  return buyer === undefined || buyer === shown ? null : buyer;
}

/** A warned code and when the warning came (ms on the page's clock). */
export interface HeldScan {
  code: string;
  at: number;
}

/** A second read sooner than this after a warning is the same scan (a scanner's double read). */
export const SAME_SCAN_MS = 1000;
/** Scanning the warned code again confirms it only this long after the warning; later it warns anew. */
export const CONFIRM_WINDOW_MS = 10_000;

/**
 * What a scan that arrives at `at` means after a warning: `same` — the
 * warned scan read twice, dropped; `confirm` — the code scanned again on
 * purpose, packs it; `new` — any other scan, judged as it comes.
 */
export function judgeRescan(held: HeldScan | null, code: string, at: number): 'same' | 'confirm' | 'new' {
  if (!held || held.code !== code) return 'new';
  const after = at - held.at;
  if (after < SAME_SCAN_MS) return 'same';
  return after <= CONFIRM_WINDOW_MS ? 'confirm' : 'new';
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

/** Finishing needs an open buyer, no open item, a packed item without shipment, and no finish running. */
export function canFinish(items: readonly PackItem[] | null, finishing: boolean): boolean {
  if (!items || finishing) return false;
  const { open, packed } = itemClasses(items);
  return open.length === 0 && packed.some((i) => i.shipment_id == null && !isCancelled(i));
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
  const left = answer.cancelled_left_out ?? 0;
  const cancelled =
    left > 0
      ? ` ${formatCount(left)} ${left === 1 ? 'Position einer stornierten Bestellung bleibt' : 'Positionen stornierter Bestellungen bleiben'} draußen — zurück ins Lager.`
      : '';
  return `Sendung #${answer.shipment_id} angelegt: ${counted(answer.items, 'Position', 'Positionen')}${w}. Label kaufen unter Versand (${prefix}4).${note}${error}${cancelled}`;
}

// ---- the groups as the backend will list them after a change ----

/** A time as the backend writes it (UTC, "2026-12-03 13:05:00"). */
export function backendNow(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19).replace('T', ' ');
}

/** `groups` with the items of one buyer changed by `change`; untouched groups and items stay the same objects. */
function changeItems(
  groups: readonly PackGroup[],
  inGroup: (g: PackGroup) => boolean,
  change: (item: PackItem) => PackItem,
): PackGroup[] {
  return groups.map((g) => {
    if (!inGroup(g)) return g;
    let touched = false;
    const items = g.items.map((i) => {
      const next = change(i);
      if (next !== i) touched = true;
      return next;
    });
    return touched ? { ...g, items } : g;
  });
}

/** A hit packs the scanned item (a deferred one goes into the parcel after all). */
export function applyScan(groups: readonly PackGroup[], answer: ScanAnswer, now = backendNow()): PackGroup[] {
  const hit = answer.item;
  if (answer.status !== 'ok' || !hit) return groups as PackGroup[];
  return changeItems(
    groups,
    (g) => g.buyer_id === hit.buyer_id,
    (i) => (i.id === hit.id ? { ...i, packed_at: hit.packed_at ?? now, deferred_at: null } : i),
  );
}

export type Mark = 'packed' | 'deferred';

/** Setting one mark clears the other; clearing one leaves the other alone. */
export function applyMark(groups: readonly PackGroup[], itemId: number, mark: Mark, on: boolean, now = backendNow()): PackGroup[] {
  const marked = (i: PackItem): PackItem => {
    if (mark === 'packed') return on ? { ...i, packed_at: now, deferred_at: null } : { ...i, packed_at: null };
    return on ? { ...i, deferred_at: now, packed_at: null } : { ...i, deferred_at: null };
  };
  return changeItems(
    groups,
    (g) => g.items.some((i) => i.id === itemId),
    (i) => (i.id === itemId ? marked(i) : i),
  );
}

/** Finishing puts the buyer's packed items without shipment into the new one. */
export function applyFinish(groups: readonly PackGroup[], buyerId: number, shipmentId: number): PackGroup[] {
  return changeItems(
    groups,
    (g) => g.buyer_id === buyerId,
    (i) =>
      i.packed_at && !i.deferred_at && i.shipment_id == null && !isCancelled(i) ? { ...i, shipment_id: shipmentId } : i,
  );
}

/** One row of the open buyer's list: an item of a class, a heading, or the "all packed" box. */
export type PackRow =
  | { kind: 'open' | 'deferred' | 'packed' | 'cancelled'; item: PackItem }
  | { kind: 'heading'; text: string }
  | { kind: 'done' };

/** The open items (or the "all packed" box when nothing is open or deferred), then the deferred ones, then the packed ones, as one list. */
export function packRows(classes: ItemClasses): PackRow[] {
  const rows: PackRow[] = [];
  if (classes.open.length > 0) for (const item of classes.open) rows.push({ kind: 'open', item });
  // Deferred items are not packed: "all packed" would say otherwise.
  else if (classes.deferred.length === 0) rows.push({ kind: 'done' });
  if (classes.deferred.length > 0) {
    rows.push({ kind: 'heading', text: 'Zurückgestellt' });
    for (const item of classes.deferred) rows.push({ kind: 'deferred', item });
  }
  if (classes.packed.length > 0) {
    rows.push({ kind: 'heading', text: 'Gepackt' });
    for (const item of classes.packed) rows.push({ kind: 'packed', item });
  }
  if (classes.cancelled.length > 0) {
    rows.push({ kind: 'heading', text: 'Storniert — nicht packen' });
    for (const item of classes.cancelled) rows.push({ kind: 'cancelled', item });
  }
  return rows;
}
