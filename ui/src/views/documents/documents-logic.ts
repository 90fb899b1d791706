// What the documents view computes from the document list: the filter, the
// search, the figures line and the dates. Pure functions: the unit tests run them.
import { formatCents, formatCount, parseAmount, plural } from '../../format';
import type { DocumentKind, DocumentPage, DocumentRow } from './document-records';

export type { DocumentKind, DocumentRow };
export type KindFilter = 'all' | DocumentKind;

/** The kind's text and the badge colours it is shown in. */
export const KINDS: Record<DocumentKind, { text: string; tone: 'accent' | 'neutral' | 'warn' }> = {
  invoice: { text: 'Rechnung', tone: 'accent' },
  delivery_note: { text: 'Lieferschein', tone: 'neutral' },
  credit_note: { text: 'Gutschrift', tone: 'warn' },
};

export const KIND_FILTERS: readonly [KindFilter, string][] = [
  ['all', 'Alle'],
  ['invoice', 'Rechnungen'],
  ['delivery_note', 'Lieferscheine'],
  ['credit_note', 'Gutschriften'],
];

export interface DocumentFilterState {
  kind: KindFilter;
  /** The chosen single session, or null for all sessions. */
  sessionId: number | null;
  onlyThisSession: boolean;
  search: string;
}

function contains(field: string | null | undefined, needle: string): boolean {
  return !!field && field.toLowerCase().includes(needle);
}

/** Whether a search text (trimmed, lower-cased by the caller) finds the document. */
export function documentMatches(doc: DocumentRow, needle: string): boolean {
  if (needle === '') return true;
  return (
    contains(doc.number, needle) ||
    contains(doc.buyer_username, needle) ||
    contains(doc.buyer_name, needle) ||
    (doc.order_ids ?? []).some((id) => contains(id, needle)) ||
    (doc.shipment_id !== null && doc.shipment_id !== undefined && `#${doc.shipment_id}`.includes(needle))
  );
}

/** The documents the view shows: kind filter, then the session toggle, then the search. */
export function visibleDocuments(docs: readonly DocumentRow[], state: DocumentFilterState): DocumentRow[] {
  const needle = state.search.trim().toLowerCase();
  return docs.filter(
    (d) =>
      (state.kind === 'all' || d.kind === state.kind) &&
      !(state.onlyThisSession && state.sessionId !== null && d.session_id !== state.sessionId) &&
      documentMatches(d, needle),
  );
}

/** The counts per kind and the invoiced sum in cents the figures line shows. */
export interface FigureCounts {
  invoices: number;
  deliveryNotes: number;
  creditNotes: number;
  cents: number;
}

/** Counts a list of documents; a cancelled invoice counts, its credit note takes it back out. */
export function countDocuments(docs: readonly DocumentRow[]): FigureCounts {
  const count = (k: DocumentKind) => docs.filter((d) => d.kind === k).length;
  return {
    invoices: count('invoice'),
    deliveryNotes: count('delivery_note'),
    creditNotes: count('credit_note'),
    cents: docs.filter((d) => d.kind !== 'delivery_note').reduce((sum, d) => sum + parseAmount(d.total), 0),
  };
}

/** The counts the program gives over every matching document, not only the shown ones. */
export function pageCounts(page: DocumentPage): FigureCounts {
  return {
    invoices: page.invoices,
    deliveryNotes: page.delivery_notes,
    creditNotes: page.credit_notes,
    cents: parseAmount(page.invoice_sum),
  };
}

/** The figures line: the count per kind and the invoiced sum after credit notes. */
export function figuresText(c: FigureCounts): string {
  return (
    `${formatCount(c.invoices)} ${plural(c.invoices, 'Rechnung', 'Rechnungen')}` +
    ` · ${formatCount(c.deliveryNotes)} ${plural(c.deliveryNotes, 'Lieferschein', 'Lieferscheine')}` +
    ` · ${formatCount(c.creditNotes)} ${plural(c.creditNotes, 'Gutschrift', 'Gutschriften')}` +
    ` · Rechnungssumme (nach Gutschriften) ${formatCents(c.cents)}`
  );
}

/** The figures line of a list of documents (added in whole cents). */
export function documentFigures(docs: readonly DocumentRow[]): string {
  return figuresText(countDocuments(docs));
}

/** "501–1.000 von 2.486": which window of the matching documents is shown; empty when all are. */
export function windowText(offset: number, shown: number, matching: number): string {
  if (shown >= matching) return '';
  return `${formatCount(offset + 1)}–${formatCount(offset + shown)} von ${formatCount(matching)}`;
}

/** "2026-03-12…" → "12.03.2026"; anything else as it comes. */
export function formatIssueDate(text: string | null | undefined): string {
  if (!text) return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : text;
}

/** A piece of the references column; a `whole` one (an order number with its comma, a document number) is never broken inside. */
export interface ReferencePart {
  text: string;
  whole?: boolean;
}

/** The references column: order ids, then shipment, invoice, cancelling credit note and note, joined by middle dots. */
export function referenceParts(doc: DocumentRow): ReferencePart[] {
  const parts: ReferencePart[] = [];
  const orders = doc.order_ids ?? [];
  if (orders.length === 0) parts.push({ text: '–' });
  orders.forEach((id, i) => {
    if (i > 0) parts.push({ text: ' ' });
    // eBay's order numbers ("12-34567-89012") would otherwise break at a
    // hyphen; the comma stays with its number, the line breaks after it.
    parts.push({ text: i < orders.length - 1 ? `${id},` : id, whole: true });
  });
  const extra = (text: string, number?: string) => {
    parts.push({ text: ` · ${text}` });
    if (number) parts.push({ text: number, whole: true });
  };
  if (doc.shipment_id !== null && doc.shipment_id !== undefined) extra(`Sendung #${doc.shipment_id}`);
  if (doc.reference_number) extra('zu ', doc.reference_number);
  if (doc.cancelled_by) extra('storniert durch ', doc.cancelled_by);
  if (doc.note) extra(doc.note);
  return parts;
}

/** The references column as one text, for its tooltip. */
export function documentReferences(doc: DocumentRow): string {
  return referenceParts(doc)
    .map((p) => p.text)
    .join('');
}

/** An invoice that no credit note has cancelled yet can be credited. */
export function canCredit(doc: DocumentRow): boolean {
  return doc.kind === 'invoice' && !doc.cancelled_by;
}
