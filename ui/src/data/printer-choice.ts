// What the page says about a choice of printers, from the descriptions the
// backend gives (`list_printer_infos`): the text of a printer's entry in a
// selection, the warnings for a set of print settings, and the one label
// printer, when exactly one is installed. The settings card and the
// onboarding wizard both use these.
import { formatMeasure } from '../format';
import type { PrinterInfo, PrintSettings } from '../records';

/** A printer's entry in a selection: its name, with the description's hint when the class is known. */
export function printerOptionText(name: string, infos: readonly PrinterInfo[]): string {
  const info = infos.find((i) => i.name === name);
  return info && info.class !== 'unknown' ? `${name} — ${info.hint}` : name;
}

/** The warnings for a set of print settings, in a fixed order; empty when nothing is wrong. */
export function printerWarnings(
  s: Pick<
    PrintSettings,
    'printer_item_label' | 'printer_shipping_label' | 'printer_packing_list' | 'label_mode' | 'label_width_mm' | 'label_height_mm'
  >,
  infos: readonly PrinterInfo[],
): string[] {
  const find = (name: string) => (name ? infos.find((i) => i.name === name) : undefined);
  const item = find(s.printer_item_label);
  const shipping = find(s.printer_shipping_label);
  const a4 = find(s.printer_packing_list);
  // Sizes are written as plain numbers with a point (62, 101.6).
  const out: string[] = [];

  if (item?.class === 'office') {
    out.push(`„${item.name}“ ist ein Bürodrucker — Verkaufsetiketten gehören auf einen Etikettendrucker.`);
  }
  if (item && item.max_width_mm > 0 && Math.min(s.label_width_mm, s.label_height_mm) > item.max_width_mm + 0.5) {
    out.push(
      `Etikettengröße ${formatMeasure(s.label_width_mm)} × ${formatMeasure(s.label_height_mm)} mm passt nicht auf „${item.name}“ (Rolle bis ${Math.round(item.max_width_mm)} mm breit).`,
    );
  }
  if (shipping?.class === 'label_roll') {
    out.push(
      `„${shipping.name}“ ist eine schmale Etikettenrolle — Versandlabels (100 × 150 mm) passen dort nicht. Feld leer lassen, dann druckt der A4-Drucker.`,
    );
  } else if (shipping && shipping.max_width_mm > 0 && !shipping.supports_4x6 && !shipping.supports_a4) {
    out.push(`„${shipping.name}“ meldet kein 100 × 150 mm / A6-Format — Versandlabels könnten abgeschnitten werden.`);
  }
  const itemName = s.printer_item_label;
  // A printer the backend does not describe (no longer installed) cannot be vouched for.
  if (s.label_mode === 'zpl' && itemName !== '' && !item?.zpl) {
    out.push(
      `Druckweg „ZPL“ ist gewählt, aber „${itemName}“ sieht nicht nach einem Zebra-kompatiblen Drucker aus — bei leeren oder wirren Ausdrucken auf „PDF über Systemtreiber“ umstellen.`,
    );
  }
  // Bought shipping labels follow the printer: one that prints no ZPL gets PDFs, whatever the print path says.
  if (s.label_mode === 'zpl' && shipping?.no_zpl) {
    out.push(`„${shipping.name}“ druckt kein ZPL — Versandlabels werden für diesen Drucker deshalb als PDF gekauft.`);
  }
  if (a4 && a4.max_width_mm > 0 && !a4.supports_a4) {
    out.push(`„${a4.name}“ kann kein A4 — Packlisten und Belege brauchen einen Bürodrucker.`);
  }
  return out;
}

/** The installed label printer when there is exactly one; with none or several, none. */
export function detectedLabelPrinter(infos: readonly PrinterInfo[]): PrinterInfo | null {
  const labels = infos.filter((i) => i.class === 'label_roll' || i.class === 'thermo4x6');
  return labels.length === 1 ? labels[0] : null;
}

/**
 * The settings with a new sale-label printer. The shipping-label printer goes along while it was empty or the same
 * printer, when the new one prints 4 × 6 in labels: a seller with one label printer means it for both (in ZPL, bought
 * labels are ZPL only for a shipping-label printer). A narrow roll or an A4 printer leaves it as it was.
 */
export function withItemPrinter<T extends Pick<PrintSettings, 'printer_item_label' | 'printer_shipping_label'>>(
  s: T,
  name: string,
  infos: readonly PrinterInfo[],
): T {
  const following = s.printer_shipping_label === '' || s.printer_shipping_label === s.printer_item_label;
  const takesShippingLabels = name === '' || infos.find((i) => i.name === name)?.class === 'thermo4x6';
  return {
    ...s,
    printer_item_label: name,
    printer_shipping_label: following && takesShippingLabels ? name : s.printer_shipping_label,
  };
}
