// The onboarding wizard's rules that need no page: its steps, where to
// resume, when a printer counts as chosen, the closing checklist, and how
// the forms turn into command arguments.
import type { SetupStatus } from '../settings/settings-records';

export const STEPS = ['Willkommen', 'eBay', 'Drucker', 'Versand', 'Absender', 'Belege', 'Fertig'] as const;
export const LAST_STEP = STEPS.length - 1;
/** The steps that hold a form, by what they set up. */
export const STEP = { ebay: 1, printer: 2, shipping: 3, sender: 4, documents: 5 } as const;

/** The relay server the program uses when none is stored (the backend's own default). */
export const DEFAULT_RELAY_URL = 'https://relay.parcelwren.de';

/** The name of a printer on which jobs go nowhere: a safety net, not a chosen printer. */
export const NO_PRINTER = 'Nicht_Vorhanden';

/** A step number limited to the steps there are (a stored 9 resumes on the last one). */
export function clampStep(n: number | null | undefined): number {
  if (typeof n !== 'number' || !Number.isFinite(n)) return 0;
  return Math.min(Math.max(Math.trunc(n), 0), LAST_STEP);
}

export function printerChosen(status: Pick<SetupStatus, 'printer_item_label'>): boolean {
  const name = status.printer_item_label;
  return name !== '' && name !== NO_PRINTER;
}

/** Whether two flat records hold the same values (a form's copy against what is stored). */
export function sameRecord<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

export interface CheckItem {
  ok: boolean;
  label: string;
  hint?: string;
}

/** The closing step's checklist. */
export function closingChecks(s: SetupStatus): CheckItem[] {
  return [
    { ok: s.ebay_connected, label: 'eBay verbunden' },
    { ok: printerChosen(s) && s.label_printed_once, label: 'Drucker eingerichtet und getestet' },
    { ok: s.sendcloud_validated, label: 'Sendcloud geprüft' },
    { ok: s.cartons > 0, label: 'Kartons angelegt' },
    { ok: s.sender_ok, label: 'Absender vollständig' },
    { ok: s.tax_mode !== '', label: 'Steuermodus für Belege' },
  ];
}

/** The printer step's check line for the sale-label printer. */
export function printerCheck(s: SetupStatus): CheckItem {
  return {
    ok: printerChosen(s),
    label: printerChosen(s) ? `Etikettendrucker: ${s.printer_item_label}` : 'Etikettendrucker wählen',
    hint: s.printer_item_label === NO_PRINTER ? 'Sicherheitsnetz aktiv — Aufträge landen nirgends' : undefined,
  };
}

export { ebayConfigArgs, type EbayForm } from '../data/ebay-config';

/**
 * The eBay step's check line for the credentials: an own keyset stored, or a
 * sign-in through the PARCELWREN server, which holds the credentials itself.
 */
export function ebayCredentialsCheck(s: Pick<SetupStatus, 'ebay_configured' | 'ebay_connected'>): CheckItem {
  if (s.ebay_configured) return { ok: true, label: 'Zugangsdaten hinterlegt (App ID, Cert ID, RuName)' };
  if (s.ebay_connected) return { ok: true, label: 'Zugangsdaten hinterlegt', hint: 'liegen beim PARCELWREN-Server' };
  return { ok: false, label: 'Zugangsdaten hinterlegt (App ID, Cert ID, RuName)' };
}

/**
 * A text of the program as the wizard shows it: where it sends the seller to
 * the settings, the same fields are right here in the wizard.
 */
export function inWizardWords(text: string): string {
  return text.replace(/\bin den Einstellungen\b/g, 'hier im Assistenten');
}

/** The welcome's count of the steps that follow it, as a word ("In fünf kurzen Schritten"). */
const COUNT_WORDS = ['keinen', 'einem', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben', 'acht', 'neun'];
export function stepsInWords(n: number): string {
  return COUNT_WORDS[n] ?? String(n);
}
