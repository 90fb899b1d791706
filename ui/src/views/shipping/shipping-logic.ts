// What the shipping view and the pickups panel compute from the backend's
// records: state texts and colours, counters and sums, the texts of notices
// and confirmations, weights as the seller types them. Pure functions: the
// unit tests run them.
import type { BadgeTone } from '../../components';
import { counted, formatMoney, parseAmount, plural } from '../../format';
import { numberText } from '../../forms/numbers';
import type { WarningNote } from '../../records';
import type {
  BoughtLabel,
  CancelResult,
  PackageSize,
  Pickup,
  PickupOutcome,
  PickupPreview,
  ShipmentRow as Shipment,
  ShippingOption,
} from './shipping-records';

export type {
  BoughtLabel,
  CancelResult,
  PackageSize,
  Pickup,
  PickupGroup,
  PickupOutcome,
  PickupPreview,
  ShippingOption,
} from './shipping-records';
export type { Shipment };

/** The shipment states in counter order, with their text and colours. */
export const SHIPMENT_STATES: readonly { state: string; text: string; tone: BadgeTone }[] = [
  { state: 'draft', text: 'Entwurf', tone: 'accent' },
  { state: 'purchased', text: 'Label gekauft', tone: 'neutral' },
  { state: 'printed', text: 'Label gedruckt', tone: 'neutral' },
  { state: 'reported', text: 'Tracking übermittelt', tone: 'ok' },
  // Sendcloud accepted the cancellation but has not finished it: the label is still valid.
  { state: 'cancel_requested', text: 'Stornierung angefragt', tone: 'warn' },
  { state: 'cancelled', text: 'Storniert', tone: 'warn' },
];

/**
 * A cancellation sent without a clear answer: it may be under way, so the label is not offered as valid until
 * "Storno-Stand prüfen" knows. Counted and filtered with the cancellations asked for.
 */
const CANCEL_UNCLEAR = { state: 'cancel_unclear', text: 'Storno unklar — Stand prüfen', tone: 'warn' as BadgeTone };
const counterOf = (status: string) => (status === CANCEL_UNCLEAR.state ? 'cancel_requested' : status);

export function stateOf(status: string): { text: string; tone: BadgeTone } {
  if (status === CANCEL_UNCLEAR.state) return CANCEL_UNCLEAR;
  return SHIPMENT_STATES.find((s) => s.state === status) ?? { text: status, tone: 'neutral' };
}

/** A cancellation that is not finished: accepted by Sendcloud, or sent without a clear answer. */
export const cancelPending = (s: Shipment) => s.status === 'cancel_requested' || s.status === CANCEL_UNCLEAR.state;

/** Shipments per state, in counter order. */
export function stateCounts(shipments: readonly Shipment[]): { state: string; text: string; tone: BadgeTone; count: number }[] {
  return SHIPMENT_STATES.map((s) => ({ ...s, count: shipments.filter((x) => counterOf(x.status) === s.state).length }));
}

/** The postage of every shipment that has a cost and is not cancelled, added in whole cents. */
export function postageCents(shipments: readonly Shipment[]): number {
  return shipments.reduce((sum, s) => (s.cost && s.status !== 'cancelled' ? sum + parseAmount(s.cost) : sum), 0);
}

export const hasLabel = (s: Shipment) => s.status === 'purchased' || s.status === 'printed';
export const buyable = (s: Shipment) => s.status === 'draft' || s.status === 'cancelled';

/** The shipments "Alle Labels drucken" prints. */
export function printable(shipments: readonly Shipment[]): Shipment[] {
  return shipments.filter(hasLabel);
}

/** The shipments "Tracking für alle übermitteln" reports. */
export function reportable(shipments: readonly Shipment[]): Shipment[] {
  return shipments.filter((s) => hasLabel(s) && s.has_ebay_order && !!s.tracking_number && !s.tracking_reported);
}

export function reportAllNotice(count: number, orders: number, failures: number): string {
  return `Tracking für ${counted(count - failures, 'Sendung', 'Sendungen')} (${counted(orders, 'Bestellung', 'Bestellungen')}) an eBay übermittelt${
    failures > 0 ? `, ${failures} fehlgeschlagen` : ''
  }.`;
}

/** "1,5 kg" for weights on the page (to the gram, no trailing zeros: a stored sum of floats reads "0,6 kg"). */
export function formatKg(kg: number): string {
  return `${numberText(kg)} kg`;
}

export function cartonLabel(p: PackageSize): string {
  const n = (x: number) => String(x).replace('.', ',');
  return `${p.name} · ${n(p.length_cm)}×${n(p.width_cm)}×${n(p.height_cm)} cm · bis ${n(p.max_weight_kg)} kg`;
}

export function confirmText(option: ShippingOption): string {
  const price = option.price ? ` für ${formatMoney(option.price, option.currency || 'EUR')}` : '';
  return `Wirklich kaufen: ${option.name}${price}?`;
}

/** The option's weight range ends below the parcel's weight: the carrier may refuse it or charge more. */
export function tooLightFor(option: ShippingOption, kg: number | null): boolean {
  return kg !== null && option.max_weight_kg !== null && option.max_weight_kg < kg;
}

/** A test shipment (demo or mock data) costs real postage with every option but Sendcloud's test letter. */
export function realPostageWarning(shipment: Shipment, option: ShippingOption): boolean {
  return shipment.is_test && !option.is_test;
}

/**
 * The cost of a shipment as the card shows it: the price of the option the
 * label was bought with. A cancelled label costs nothing (the postage total
 * leaves it out too).
 */
export function costText(s: Pick<Shipment, 'cost' | 'status'>): string {
  return s.status === 'cancelled' && s.cost ? 'Kosten entfallen' : `Kosten ${formatMoney(s.cost)}`;
}

/**
 * The notice after "Stornieren" or "Storno-Stand prüfen": done, or accepted and still open at Sendcloud. An unclear
 * outcome is no success: it is a warning.
 */
export function cancelNotice(id: number, result: CancelResult): string | WarningNote {
  switch (result.status) {
    case 'cancelled':
      return `Sendung #${id} storniert.`;
    case 'cancel_unclear':
      return {
        warning: `Storno von Sendung #${id} unklar: Sendcloud hat nicht klar geantwortet. „Storno-Stand prüfen“ fragt nach, ob es durch ist; bis dahin wird das Label nicht gedruckt.`,
      };
    default:
      return `Stornierung von Sendung #${id} bei Sendcloud angefragt — „Storno-Stand prüfen“ zeigt, wann sie durch ist.`;
  }
}

/** The card's line for an open cancellation whose last check Sendcloud answered 404. */
export const CANCEL_NOT_FOUND_TEXT =
  'Sendcloud kennt diese Sendung nicht mehr — meist wurde sie dort storniert oder gelöscht. Im Sendcloud-Panel nachsehen, dann „Als storniert abschließen“.';

/** The buyer after a shipment's number in a question: " (vintage_sammler)". */
export const whoOf = (s: Pick<Shipment, 'buyer_username'>): string => (s.buyer_username ? ` (${s.buyer_username})` : '');

/** The question before an open cancellation is closed by hand: what to look for in Sendcloud's panel first. */
export function closeCancellationQuestion(s: Pick<Shipment, 'id' | 'buyer_username' | 'tracking_number'>): {
  title: string;
  text: string;
} {
  const who = whoOf(s);
  const which = s.tracking_number ? ` mit der Trackingnummer ${s.tracking_number}` : '';
  return {
    title: `Storno von Sendung #${s.id}${who} abschließen?`,
    text: `Bitte zuerst im Sendcloud-Panel nach der Sendung${which} suchen. Nur wenn sie dort storniert ist oder nicht mehr auftaucht, hier abschließen: Die Sendung gilt dann als storniert, ihr Label wird nicht mehr gedruckt, und ein neues kann gekauft werden. Steht sie dort noch als gültig, nicht abschließen, sondern den Sendcloud-Support fragen.`,
  };
}

/** The card's line for a purchase that may have bought a label without a clear answer. */
export const PURCHASE_OPEN_TEXT = 'Kauf offen — wird vor dem nächsten Schritt bei Sendcloud geprüft';

/**
 * The discard question: a cancelled shipment is no draft, and a purchase that may have bought a label is named,
 * since Sendcloud is asked first.
 */
export function discardQuestion(s: Pick<Shipment, 'id' | 'status' | 'buyer_username' | 'purchase_open'>): {
  title: string;
  text: string;
} {
  const who = whoOf(s);
  const cancelled = s.status === 'cancelled';
  const title = `${cancelled ? 'Stornierte Sendung' : 'Sendung'} #${s.id}${who} verwerfen?`;
  const gone = cancelled
    ? 'Die stornierte Sendung wird gelöscht; ihre Positionen gehen zurück in den Packmodus.'
    : 'Der Entwurf wird gelöscht; seine Positionen gehen zurück in den Packmodus.';
  if (s.purchase_open)
    return {
      title,
      text: `Für diese Sendung ist ein Labelkauf offen: vor dem Verwerfen wird bei Sendcloud nachgesehen, ob er ein Label gekauft hat — dann wird es übernommen und die Sendung bleibt. Sonst gilt: ${gone}`,
    };
  return { title, text: gone };
}

function boughtText(bought: BoughtLabel): string {
  const cost = bought.cost ? `, ${formatMoney(bought.cost)}` : '';
  const tracking = bought.tracking_number ? ` — Tracking ${bought.tracking_number}` : '';
  if (bought.taken_over) {
    // What an earlier attempt bought: its own option and weight, not what was asked for now.
    const facts = [carrierName(bought.carrier ?? '')];
    if (bought.label_option) facts.push(bought.label_option);
    if (bought.label_weight_kg != null) facts.push(formatKg(bought.label_weight_kg));
    return `Label eines früheren Kaufversuchs übernommen (${facts.join(', ')}${cost})${tracking}`;
  }
  return `Label gekauft (${carrierName(bought.carrier ?? '')}${cost})${tracking}`;
}

/** What the seller asked for when a label was bought: the option's name and the weight typed. */
export interface AskedPurchase {
  option: string;
  kg: number | null;
}

/**
 * The question after a label was taken over that is not what the seller asked for (another option or weight): the
 * label stays unless the seller cancels it. None when it is as asked.
 */
export function takeOverQuestion(
  id: number,
  bought: BoughtLabel,
  asked: AskedPurchase,
): { title: string; text: string; confirmLabel: string } | null {
  if (!bought.taken_over || (!bought.option_differs && !bought.weight_differs)) return null;
  const differs: string[] = [];
  if (bought.option_differs) differs.push(`Option ${bought.label_option ?? 'unbekannt'} statt ${asked.option}`);
  if (bought.weight_differs && bought.label_weight_kg != null)
    differs.push(`${formatKg(bought.label_weight_kg)} statt ${asked.kg !== null ? formatKg(asked.kg) : 'der Eingabe'}`);
  return {
    title: `Übernommenes Label von Sendung #${id} passt nicht zur Eingabe`,
    text: `Ein früherer Kaufversuch hatte schon ein Label gekauft; es wurde übernommen, wie es gekauft ist: ${differs.join(
      ' und ',
    )}. Passt es nicht zum Paket, das Label stornieren und danach neu kaufen.`,
    confirmLabel: 'Stornieren',
  };
}

/** The question before buying for a shipment whose last reference holds another parcel's label; none otherwise. */
export function foreignLabelText(s: Pick<Shipment, 'foreign_label' | 'sendcloud_reference'>): string | null {
  if (!s.foreign_label) return null;
  return `Unter der Referenz ${s.sendcloud_reference ?? '?'} führt Sendcloud ein gültiges Label (Sendcloud-Sendung ${s.foreign_label}), das nach Empfänger oder Gewicht zu einem anderen Paket gehört. Bitte zuerst im Sendcloud-Panel prüfen, zu welchem Paket es gehört.`;
}

/** The notice of a purchase whose label went to the print queue. */
export function boughtNotice(bought: BoughtLabel): string {
  return `${boughtText(bought)} — Druckauftrag angelegt.`;
}

/** The warning of a purchase whose label cannot go to a printer (nothing was queued); none when it was queued. */
export function boughtProblem(bought: BoughtLabel): string | null {
  if (!bought.print_problem && bought.print_job_id !== null) return null;
  return `${boughtText(bought)} — aber nicht gedruckt: ${bought.print_problem ?? 'kein Druckauftrag angelegt.'}`;
}

/** A label in ZPL (the file's extension, as the print queue decides): no viewer shows it, the page does. */
export function isZplLabel(s: Pick<Shipment, 'label_path'>): boolean {
  return !!s.label_path && s.label_path.endsWith('.zpl');
}

/** The shipment's state badge text: " · eBay ✓" when reported to eBay but not in the reported state. */
export function stateBadgeText(s: Shipment): string {
  const text = stateOf(s.status).text;
  return s.tracking_reported && s.status !== 'reported' ? `${text} · eBay ✓` : text;
}

// ---- pickups ----

export const PICKUP_STATES: Record<string, { text: string; tone: BadgeTone }> = {
  requested: { text: 'angemeldet · Bestätigung offen', tone: 'accent' },
  // Sendcloud's CREATED: the request went to the carrier, which has not necessarily confirmed it.
  confirmed: { text: 'an Spediteur übermittelt', tone: 'ok' },
  failed: { text: 'vom Carrier abgelehnt', tone: 'warn' },
  cancelled: { text: 'verworfen', tone: 'muted' },
};

export function pickupStateOf(status: string): { text: string; tone: BadgeTone } {
  return PICKUP_STATES[status] ?? { text: status, tone: 'neutral' };
}

const CARRIER_NAMES: Record<string, string> = {
  dhl_de: 'DHL',
  dhl: 'DHL',
  dhl_express: 'DHL Express',
  dpd: 'DPD',
  hermes_de: 'Hermes',
  hermes: 'Hermes',
  gls: 'GLS',
  post: 'Deutsche Post',
  ups: 'UPS',
  deutsche_post: 'Deutsche Post',
  // Sendcloud's own service: an unstamped letter, posted by the seller.
  sendcloud: 'Sendcloud-Brief',
};

export function carrierName(code: string): string {
  return CARRIER_NAMES[code] ?? code.toUpperCase();
}

export const isOpenPickup = (p: Pickup) => p.status === 'requested' || p.status === 'confirmed';

/** The head line's summary of the waiting parcels. */
export function pickupSummary(preview: PickupPreview | null, pickups: readonly Pickup[]): string {
  if (!preview) return '…';
  const supported = preview.groups.filter((g) => g.supported);
  const parcels = supported.reduce((n, g) => n + g.parcel_count, 0);
  let text: string;
  if (supported.length > 0) {
    text = `${parcels} ${plural(parcels, 'Paket', 'Pakete')} bei ${supported.length} ${plural(
      supported.length,
      'Carrier',
      'Carriern',
    )} ${plural(parcels, 'wartet', 'warten')} auf Abholung`;
  } else if (preview.groups.length > 0) {
    text = 'nur Briefe offen — keine Abholung nötig';
  } else {
    text = 'keine offenen Pakete';
  }
  const open = pickups.filter(isOpenPickup).length;
  if (open > 0) text += ` · ${open} ${plural(open, 'Abholauftrag', 'Abholaufträge')} offen`;
  return text;
}

/** The parcels a booking would cover: those of the carriers Sendcloud collects from. */
export function bookableParcels(preview: PickupPreview | null): number {
  return (preview?.groups ?? []).filter((g) => g.supported).reduce((n, g) => n + g.parcel_count, 0);
}

export function bookedNotice(outcomes: readonly PickupOutcome[]): string | null {
  const ok = outcomes.filter((o) => o.ok).length;
  return ok > 0 ? `${ok} ${plural(ok, 'Abholauftrag', 'Abholaufträge')} angemeldet.` : null;
}

/** One carrier's outcome as the seller reads it: "DHL: Abholung für 2 Pakete angemeldet …". */
export function outcomeText(outcome: PickupOutcome): string {
  return `${carrierName(outcome.carrier_code)}: ${outcome.message}`;
}

export function refusedBookingText(outcomes: readonly PickupOutcome[]): string {
  return outcomes.length > 0 ? outcomes.map(outcomeText).join(' · ') : 'Kein Abholauftrag angelegt.';
}

/** "2026-12-18" as the seller reads it: "18.12.2026". */
export function germanDate(iso: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : iso;
}

/** "18.12.2026" (also "18.12.26" and one-digit day or month) as "2026-12-18"; none when it is no date. */
export function isoDate(german: string): string | null {
  const m = /^\s*(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})\s*$/.exec(german);
  if (!m) return null;
  const year = m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]);
  const month = Number(m[2]);
  const day = Number(m[1]);
  const d = new Date(Date.UTC(year, month - 1, day));
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/** The held orders of a shipment as [payment state, count], cancelled first; paid orders are not listed. */
export function heldOrderCounts(shipment: Shipment): [string, number][] {
  const counts: [string, number][] = [
    ['cancelled', shipment.cancelled_orders ?? 0],
    ['cancel_requested', shipment.cancel_requested_orders ?? 0],
    ['pending', shipment.unpaid_orders ?? 0],
  ];
  return counts.filter(([, n]) => n > 0);
}

/** What the purchase asks first when the shipment holds a cancelled order; null when it holds none. */
export function cancelledWarning(shipment: Shipment): string | null {
  const n = shipment.cancelled_orders ?? 0;
  if (n <= 0) return null;
  const what = n === 1 ? 'eine stornierte Bestellung' : `${n} stornierte Bestellungen`;
  return `Achtung: Die Sendung enthält ${what}. Trotzdem ein Label kaufen und verschicken?`;
}

// ---- filter and search ----

/** What the list shows: one state (none: all) and the seller's search text. */
export interface ShipmentFilter {
  state: string | null;
  query: string;
}

const fold = (text: string | null | undefined) => (text ?? '').toLowerCase().replace(/\s+/g, '');

/**
 * Whether a shipment matches the search: "#12" (or "#012") is a number, the
 * running number of an item inside (as the item's label shows it) or the
 * shipment's own; other text is found in the buyer's user name or name or in
 * the tracking number (case and spaces ignored), and bare digits also name a
 * number. Empty text matches every shipment.
 */
export function matchesSearch(s: Shipment, query: string): boolean {
  const q = fold(query);
  if (q === '') return true;
  const number = /^#?(\d+)$/.exec(q);
  if (number) {
    const n = Number(number[1]);
    if (n === s.id || (s.sequence_nos ?? []).includes(n)) return true;
  }
  if (q.startsWith('#')) return false;
  return [s.buyer_username, s.buyer_name, s.tracking_number].some((field) => fold(field).includes(q));
}

/** The shipments the list shows, in their order. */
export function filterShipments(shipments: readonly Shipment[], filter: ShipmentFilter): readonly Shipment[] {
  if (filter.state === null && filter.query.trim() === '') return shipments;
  return shipments.filter((s) => (filter.state === null || counterOf(s.status) === filter.state) && matchesSearch(s, filter.query));
}

/** A click on a state's pill chooses it; a click on the chosen one clears the choice. */
export function toggleState(current: string | null, clicked: string): string | null {
  return current === clicked ? null : clicked;
}
