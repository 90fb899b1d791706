// How every view writes money, times and running numbers, and how the live
// and buyer views search and sort. Pure functions: the unit tests run them.

/**
 * Reads a stored money text into cents the way the backend does: digits are
 * kept, both "," and "." count as the decimal point (the first one wins),
 * only the first two fraction digits count, a leading "-" (after blanks)
 * makes it negative, and anything unreadable is 0.
 */
const PLAIN_AMOUNT = /^(-?)(\d+)(?:\.(\d{1,2}))?$/;

export function parseAmount(text: string | null | undefined): number {
  if (!text) return 0;
  // The backend writes its amounts as "23.00": read those without the general walk.
  const plain = PLAIN_AMOUNT.exec(text);
  if (plain) {
    const cents = Number(plain[2]) * 100 + Number((plain[3] ?? '0').padEnd(2, '0'));
    return plain[1] ? -cents : cents;
  }
  const negative = /^[ \t\n\r\f\v]*-/.test(text);
  let kept = '';
  for (const c of text) {
    if (c >= '0' && c <= '9') kept += c;
    else if (c === ',' || c === '.') kept += '.';
  }
  const dot = kept.indexOf('.');
  const whole = dot < 0 ? kept : kept.slice(0, dot);
  const fraction = dot < 0 ? '0' : kept.slice(dot + 1);
  const centsText = fraction.slice(0, 2).padEnd(2, '0');
  const cents = /^\d+$/.test(centsText) ? Number(centsText) : 0;
  const amount = /^\d+$/.test(whole) ? Number(whole) * 100 + cents : cents;
  return negative ? -amount : amount;
}

const EURO = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' });

/**
 * Money as the views show it: "–" when empty, a text that is no number as it
 * stands, euros in the German currency format, other currencies as
 * "12.50 USD".
 */
export function formatMoney(value: string | number | null | undefined, currency?: string | null): string {
  if (value === null || value === undefined) return '–';
  const text = typeof value === 'number' ? String(value) : value;
  if (text.trim() === '') return '–';
  const n = typeof value === 'number' ? value : Number(text);
  if (!Number.isFinite(n)) return text;
  const code = currency || 'EUR';
  if (code === 'EUR') return EURO.format(n);
  return `${n.toFixed(2)} ${code}`;
}

/** Cents as money text (sums are added in whole cents, then shown). */
export function formatCents(cents: number, currency?: string | null): string {
  return formatMoney((cents / 100).toFixed(2), currency);
}

/**
 * A backend time text is UTC unless it says otherwise: "2026-12-03 13:05:00"
 * is read as "2026-12-03T13:05:00Z"; a text ending in "Z" or "+hh:mm"/"-hh:mm"
 * keeps its zone. Unreadable or empty → null.
 */
export function parseBackendTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  let t = text.trim().replace(/^(\d{4}-\d{2}-\d{2}) /, '$1T');
  if (!/([zZ]|[+-]\d{2}:\d{2})$/.test(t)) t += 'Z';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? null : d;
}

const timeFormats = new Map<string, Intl.DateTimeFormat>();
const DATE_PARTS: Record<'time' | 'short' | 'full', Intl.DateTimeFormatOptions> = {
  time: { hour: '2-digit', minute: '2-digit' },
  short: { day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit' },
  full: { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' },
};
function dateFormat(kind: 'time' | 'short' | 'full', timeZone?: string): Intl.DateTimeFormat {
  const key = `${kind}|${timeZone ?? ''}`;
  let f = timeFormats.get(key);
  if (!f) {
    const parts = DATE_PARTS[kind];
    f = new Intl.DateTimeFormat('de-DE', { ...parts, timeZone });
    timeFormats.set(key, f);
  }
  return f;
}

/** Local hours and minutes of a backend time ("14:05"); empty → "–". */
export function formatTimeOfDay(text: string | null | undefined, timeZone?: string): string {
  if (!text) return '–';
  const d = parseBackendTime(text);
  return d ? dateFormat('time', timeZone).format(d) : text;
}

/** Local short date and time of a backend time ("03.12.26, 14:05"); empty → "–". */
export function formatShortDateTime(text: string | null | undefined, timeZone?: string): string {
  if (!text) return '–';
  const d = parseBackendTime(text);
  return d ? dateFormat('short', timeZone).format(d) : text;
}

/**
 * Local date and time of a backend time with the whole year, for the
 * settings' "last sync" and "checked" lines ("17.12.2026, 14:23"); empty → "–".
 */
export function formatDateTime(text: string | null | undefined, timeZone?: string): string {
  if (!text) return '–';
  const d = parseBackendTime(text);
  return d ? dateFormat('full', timeZone).format(d) : text;
}

/** The local clock of the header ("14:05"). */
export function formatClock(now: Date, timeZone?: string): string {
  return dateFormat('time', timeZone).format(now);
}

/** "#007", "#1234"; no number → "#–––". */
export function formatSeq(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '#–––';
  return `#${String(n).padStart(3, '0')}`;
}

const COUNT = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 0 });

/** A count with German thousands separators ("10.000"); no number → "–". */
export function formatCount(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '–';
  return COUNT.format(n);
}

const ONE_DECIMAL = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

/** A count, ratio or average in German number format with at most one decimal. */
export function formatFigure(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '–';
  return ONE_DECIMAL.format(n);
}

const MEASURE = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 2, useGrouping: false });

/** A measure as typed, with a decimal comma ("101,6", "30,5"); no number → "–". */
export function formatMeasure(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '–';
  return MEASURE.format(n);
}

/** German singular or plural by count. */
export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

/** A count with its noun in the right number ("1 Position", "2.000 Positionen"). */
export function counted(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${plural(n, one, many)}`;
}

// ---- search and sort ----

/** The running number a search text asks for ("#7", "07", "7"), or null. */
export function searchedSeq(query: string): number | null {
  const digits = query.startsWith('#') ? query.slice(1) : query;
  return /^\d+$/.test(digits) ? Number(digits) : null;
}

export interface SearchableOrder {
  buyer_username?: string | null;
  buyer_name?: string | null;
  external_id?: string | null;
  items: { title?: string | null; sequence_no?: number | null }[];
}

// The lower-cased searchable texts of a record, joined by a character no
// query contains; kept per record object, so a list that is searched key by
// key lower-cases each record once (reloads keep unchanged records).
const haystacks = new WeakMap<object, string>();
function haystack(record: object, texts: () => (string | null | undefined)[]): string {
  let h = haystacks.get(record);
  if (h === undefined) {
    h = texts()
      .map((t) => (t ?? '').toLowerCase())
      .join('\u0000');
    haystacks.set(record, h);
  }
  return h;
}

/** The searchable texts of an order, lower-cased (kept per order object). */
export function orderHaystack(order: SearchableOrder): string {
  return haystack(order, () => [order.buyer_username, order.buyer_name, order.external_id, ...order.items.map((i) => i.title)]);
}

/** The searchable texts of a buyer group, lower-cased (kept per group object). */
export function groupHaystack(group: SearchableGroup): string {
  return haystack(group, () => [group.username, group.full_name, ...group.items.map((i) => i.title)]);
}

/** Live view: does the header search find this order? */
export function orderMatches(order: SearchableOrder, query: string): boolean {
  if (!query) return true;
  const q = query.toLowerCase();
  if (orderHaystack(order).includes(q)) return true;
  const seq = searchedSeq(q);
  return seq !== null && order.items.some((i) => i.sequence_no === seq);
}

/**
 * The orders a buyer card and the header count: those their sums count,
 * without cancelled ones.
 */
export function countedOrders(o: { order_count: number; cancelled_orders?: number | null }): number {
  return o.order_count - (o.cancelled_orders ?? 0);
}

/** The tooltip of such a count that names the cancelled orders left out; none without any. */
export function cancelledNote(o: { cancelled_orders?: number | null }): string | undefined {
  return o.cancelled_orders ? `${formatCount(o.cancelled_orders)} stornierte nicht mitgezählt` : undefined;
}

export interface SearchableGroup {
  username?: string | null;
  full_name?: string | null;
  country_code?: string | null;
  order_count: number;
  cancelled_orders?: number | null;
  item_count: number;
  total?: string | null;
  sequence_numbers: number[];
  items: { title?: string | null }[];
}

/** Buyer view: does the header search find this buyer? */
export function groupMatches(group: SearchableGroup, query: string): boolean {
  if (!query) return true;
  const q = query.toLowerCase();
  if (groupHaystack(group).includes(q)) return true;
  const seq = searchedSeq(q);
  return seq !== null && group.sequence_numbers.includes(seq);
}

export type GroupFilter = 'all' | 'multi' | 'intl';
export type GroupSort = 'items' | 'total' | 'name';

/** A buyer is foreign when a country is known and it is not Germany. */
export function isForeign(group: { country_code?: string | null }): boolean {
  return !!group.country_code && group.country_code !== 'DE';
}

export function passesFilter(group: SearchableGroup, filter: GroupFilter): boolean {
  if (filter === 'multi') return countedOrders(group) > 1;
  if (filter === 'intl') return isForeign(group);
  return true;
}

function totalNumber(total: string | null | undefined): number {
  const n = Number(total ?? '');
  return Number.isFinite(n) ? n : 0;
}

const GERMAN = new Intl.Collator('de');

/** Filter, search, then sort; the input list stays untouched. */
export function visibleGroups<G extends SearchableGroup>(groups: G[], filter: GroupFilter, query: string, sort: GroupSort): G[] {
  const found = groups.filter((g) => passesFilter(g, filter) && groupMatches(g, query));
  if (sort === 'items') found.sort((a, b) => b.item_count - a.item_count);
  else if (sort === 'total') found.sort((a, b) => totalNumber(b.total) - totalNumber(a.total));
  else found.sort((a, b) => GERMAN.compare(a.username ?? '', b.username ?? ''));
  return found;
}

/** What the live view's figures read of an order. */
export interface FigureOrder {
  buyer_id: number;
  payment_status?: string | null;
  total_amount?: string | null;
  items: readonly unknown[];
}

/** The four figures, over all orders of the list (not only the found ones). */
export function liveFigures(orders: readonly FigureOrder[]) {
  let sales = 0;
  let cents = 0;
  const buyers = new Set<number>();
  for (const o of orders) {
    sales += o.items.length;
    if (o.payment_status !== 'cancelled') cents += parseAmount(o.total_amount);
    buyers.add(o.buyer_id);
  }
  return { sales, revenue: formatCents(cents), customers: buyers.size };
}


const IS_APPLE = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
/** How texts write the shortcut key: the shell's shortcuts and the packing view's hints name it. */
export const SHORTCUT_PREFIX = IS_APPLE ? '⌘' : 'Strg+';
