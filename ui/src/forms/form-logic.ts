// The rules of the forms that the settings cards and the wizard's steps
// share: which fields a record has, in what order and with what words, what
// an emptied field stores, and when the keys may be saved. Pure functions:
// the unit tests run them.
import type { SenderAddress } from '../settings/settings-records';

/** The sender fields in grid order: what they hold, their placeholder, and whether empty means none. */
export const SENDER_FIELDS: readonly {
  key: keyof SenderAddress;
  placeholder: string;
  emptyIsNull: boolean;
  autocomplete: string;
}[] = [
  { key: 'name', placeholder: 'Name *', emptyIsNull: false, autocomplete: 'name' },
  { key: 'company', placeholder: 'Firma', emptyIsNull: true, autocomplete: 'organization' },
  { key: 'street', placeholder: 'Straße *', emptyIsNull: false, autocomplete: 'address-line1' },
  { key: 'house_number', placeholder: 'Hausnummer', emptyIsNull: true, autocomplete: 'off' },
  { key: 'postal_code', placeholder: 'PLZ *', emptyIsNull: false, autocomplete: 'postal-code' },
  { key: 'city', placeholder: 'Ort *', emptyIsNull: false, autocomplete: 'address-level2' },
  { key: 'country_code', placeholder: 'Land (DE)', emptyIsNull: false, autocomplete: 'country' },
  { key: 'email', placeholder: 'E-Mail', emptyIsNull: true, autocomplete: 'email' },
  { key: 'phone', placeholder: 'Telefon', emptyIsNull: true, autocomplete: 'tel' },
];

/** The address with one field set from what was typed: an emptied optional field becomes none. */
export function withSenderField(address: SenderAddress, key: keyof SenderAddress, typed: string): SenderAddress {
  const field = SENDER_FIELDS.find((f) => f.key === key);
  return { ...address, [key]: typed === '' && field?.emptyIsNull ? null : typed };
}

/** How invoices show value added tax: stored value and its text. */
export const TAX_MODES: readonly [string, string][] = [
  ['', '— bitte wählen —'],
  ['kleinunternehmer', 'Kleinunternehmer (§ 19 UStG, keine USt)'],
  ['differenz', 'Differenzbesteuerung (§ 25a UStG, kein USt-Ausweis)'],
  ['regular', 'Regelbesteuerung (Bruttopreise, USt wird ausgewiesen)'],
];

/** The text fields of the document settings: label, field, placeholder. */
export const DOCUMENT_TEXT_FIELDS: readonly [
  string,
  'tax_number' | 'vat_id' | 'invoice_prefix' | 'delivery_note_prefix' | 'credit_note_prefix',
  string,
][] = [
  ['Steuernummer', 'tax_number', ''],
  ['USt-IdNr.', 'vat_id', 'optional'],
  ['Rechnungs-Präfix', 'invoice_prefix', 'RE'],
  ['Lieferschein-Präfix', 'delivery_note_prefix', 'LS'],
  ['Gutschrift-Präfix', 'credit_note_prefix', 'GS'],
];

/** The ways a label reaches the printer: stored value and its text. */
export const LABEL_MODES: readonly [string, string][] = [
  ['pdf', 'PDF über Systemtreiber (jeder Drucker)'],
  ['zpl', 'ZPL-Direktdruck (nur Zebra-kompatibel)'],
];

/** What finishing a parcel does about its delivery note: stored value and its text. */
export const DELIVERY_NOTE_MODES: readonly [string, string][] = [
  ['off', 'aus — Lieferschein nur manuell (Versand / Nach Kunde)'],
  ['create', 'Lieferschein als PDF erzeugen'],
  ['print', 'Lieferschein erzeugen und auf dem A4-Drucker drucken'],
];

/** Why the keys cannot be saved as they stand (what `canSaveKeys` refuses), or null. */
export function sendcloudKeysProblem(publicKey: string, secret: string, secretStored: boolean): string | null {
  if (publicKey.trim() === '') return 'Public Key fehlt — bitte aus dem Sendcloud-Panel eintragen.';
  if (secret.trim() === '' && !secretStored) return 'Secret Key fehlt — bitte aus dem Sendcloud-Panel eintragen.';
  return null;
}

/**
 * Whether the Sendcloud keys may be saved: a public key, and a secret typed
 * or already stored (saving without one would leave the access unusable).
 */
export function canSaveKeys(publicKey: string, secret: string, secretStored: boolean): boolean {
  return sendcloudKeysProblem(publicKey, secret, secretStored) === null;
}

/** The arguments of `sendcloud_save_keys`: a blank secret is left out, so the stored one stays. */
export function sendcloudKeyArgs(publicKey: string, secret: string): { publicKey: string; secretKey?: string } {
  const secretKey = secret.trim();
  return secretKey === '' ? { publicKey } : { publicKey, secretKey };
}
