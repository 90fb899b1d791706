// Before a sale label is printed by hand: is a label printer chosen? Without
// one, a PDF label goes to the system's default printer (said in the notice
// bar), and a ZPL label cannot be printed at all (said in the error bar, and
// nothing is queued).
import { invoke } from '../../ipc';
import type { PrintSettings } from '../../records';

export const NO_PRINTER_PDF =
  'Kein Etikettendrucker eingestellt — das Etikett geht an den Standarddrucker des Systems. Drucker wählen: Einstellungen → Etikettendrucker.';
export const NO_PRINTER_ZPL =
  'Kein Etikettendrucker eingestellt — ZPL-Etiketten brauchen einen. Bitte unter Einstellungen → Etikettendrucker einen Drucker wählen.';

/** What to say about the printer choice; throws the text when printing cannot work. */
export function printerNoticeFor(settings: Pick<PrintSettings, 'printer_item_label' | 'label_mode'>): string | null {
  if (settings.printer_item_label.trim() !== '') return null;
  if (settings.label_mode === 'zpl') throw NO_PRINTER_ZPL;
  return NO_PRINTER_PDF;
}

export async function printerNotice(): Promise<string | null> {
  return printerNoticeFor(await invoke('get_print_settings'));
}
