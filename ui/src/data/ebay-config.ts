// The eBay connection form that the settings card and the wizard share: what
// "Speichern" sends, when it may be pressed, and whether the section with the
// own developer keyset starts open.
import type { EbayStatus } from '../records';

export interface EbayForm {
  env: string;
  clientId: string;
  certId: string;
  ruName: string;
  relayUrl: string;
}

/** The environment a new installation signs in to (the backend's own default). */
export const DEFAULT_EBAY_ENV = 'production';

/** The title of the closed section that holds the environment and the own keyset. */
export const KEYSET_SECTION = 'Erweitert (eigenes Entwickler-Keyset)';

/**
 * The arguments of `ebay_save_config`, every text trimmed. The command layer
 * leaves empty optional texts out, so a relay address saved on its own never
 * overwrites the App ID and RuName (which would replace the built-in ones).
 */
export function ebayConfigArgs(form: EbayForm) {
  return {
    env: form.env,
    clientId: form.clientId.trim(),
    ruName: form.ruName.trim(),
    relayUrl: form.relayUrl.trim(),
    certId: form.certId.trim(),
  };
}

/**
 * Whether "Speichern" has something whole to save: an own keyset needs App ID
 * and RuName together (a Cert ID belongs to one); without a keyset a relay
 * address or a changed environment is saved on its own.
 */
export function canSaveEbayConfig(form: EbayForm, storedEnv: string | null): boolean {
  const id = form.clientId.trim() !== '';
  const ru = form.ruName.trim() !== '';
  if (id !== ru) return false;
  if (id) return true;
  if (form.certId.trim() !== '') return false;
  return form.relayUrl.trim() !== '' || form.env !== (storedEnv ?? DEFAULT_EBAY_ENV);
}

/**
 * Why the form cannot be stored as it stands, or null: an own keyset needs
 * App ID and RuName together, and a Cert ID belongs to one.
 */
export function ebayConfigProblem(form: EbayForm): string | null {
  const id = form.clientId.trim() !== '';
  const ru = form.ruName.trim() !== '';
  if (id && !ru) return 'RuName fehlt: ein eigenes eBay-Keyset braucht App ID und RuName — bitte ergänzen oder die App ID leeren.';
  if (ru && !id) return 'App ID fehlt: ein eigenes eBay-Keyset braucht App ID und RuName — bitte ergänzen oder den RuName leeren.';
  if (!id && form.certId.trim() !== '') return 'Cert ID ohne Keyset: bitte App ID und RuName dazu eintragen oder die Cert ID leeren.';
  return null;
}

/** Whether the form holds something other than `stored` (a typed Cert ID always counts: it is never shown). */
export function ebayFormEdited(form: EbayForm, stored: EbayForm): boolean {
  const fields = ['clientId', 'ruName', 'relayUrl'] as const;
  return form.env !== stored.env || form.certId.trim() !== '' || fields.some((k) => form[k].trim() !== stored[k].trim());
}

/** The keyset section starts open only when the stored set-up is not the normal one. */
export function keysetInUse(status: Pick<EbayStatus, 'env' | 'client_id' | 'ru_name'>): boolean {
  return status.env !== DEFAULT_EBAY_ENV || !!status.client_id || !!status.ru_name;
}
