// Every number the seller types on the page is read by one rule: a comma or
// a point before the decimals ("62,5" and "62.5" alike, never a thousands
// separator), the field's plausible range, and a German message that names
// the field. Pure functions: the unit tests run them.

export interface NumberRule {
  /** the field's name as the messages say it ("Etikettenbreite") */
  name: string;
  /** the unit after the range ("mm", "kg", "s", "%") */
  unit: string;
  min: number;
  max: number;
  /** whole numbers only (the polling intervals are whole seconds) */
  whole?: boolean;
  /** an empty field means no value (the weight at the pack station) */
  optional?: boolean;
  /** at most this many places after the comma (a parcel's weight to the gram, as it goes to Sendcloud) */
  decimals?: number;
}

export type NumberReading = { ok: true; value: number | null } | { ok: false; problem: string };

/**
 * The plausible range of each number the page takes. The lower bounds the
 * program itself insists on are kept (a label side of 25 mm, the polling
 * intervals, the tax rate); the upper ones stop a slip of the finger (a
 * lost comma makes 62,5 mm a 625 mm label).
 */
export const NUMBER_RULES = {
  labelWidth: { name: 'Etikettenbreite', unit: 'mm', min: 25, max: 300 },
  labelHeight: { name: 'Etikettenhöhe', unit: 'mm', min: 25, max: 300 },
  taxRate: { name: 'Steuersatz', unit: '%', min: 0, max: 100 },
  intervalActive: { name: 'Intervall aktiv', unit: 's', min: 5, max: 3600, whole: true },
  intervalIdle: { name: 'Intervall Ruhe', unit: 's', min: 15, max: 86400, whole: true },
  cartonLength: { name: 'Länge', unit: 'cm', min: 0.1, max: 300 },
  cartonWidth: { name: 'Breite', unit: 'cm', min: 0.1, max: 300 },
  cartonHeight: { name: 'Höhe', unit: 'cm', min: 0.1, max: 300 },
  cartonWeight: { name: 'max. Gewicht', unit: 'kg', min: 0.001, max: 100 },
  parcelWeight: { name: 'Gewicht', unit: 'kg', min: 0.001, max: 100, decimals: 3 },
  packWeight: { name: 'Gewicht', unit: 'kg', min: 0.001, max: 100, optional: true, decimals: 3 },
} as const satisfies Record<string, NumberRule>;

// At most three decimals (a gram, a tenth of a millimetre and finer): a stored
// 0.6000000000000001 (a sum of floats) reads "0,6", never with the float's tail.
const SHOWN = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3, useGrouping: false });

/** A number as a field shows it: a comma before the decimals, no grouping, to the thousandth; empty for none. */
export function numberText(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '';
  return SHOWN.format(value);
}

// Digits with at most one comma or point among or before them, and a sign.
const DECIMAL = /^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/;

function between(rule: NumberRule): string {
  return `zwischen ${numberText(rule.min)} und ${numberText(rule.max)} ${rule.unit}`;
}

/** What a typed text stands for under `rule`: the number (none for an empty optional field), or the message. */
export function readNumber(text: string, rule: NumberRule): NumberReading {
  const t = text.trim();
  if (t === '') {
    if (rule.optional) return { ok: true, value: null };
    return { ok: false, problem: `${rule.name} fehlt — bitte eine ${rule.whole ? 'ganze ' : ''}Zahl ${between(rule)} angeben.` };
  }
  if (!DECIMAL.test(t)) return { ok: false, problem: `${rule.name}: „${t}“ ist keine Zahl.` };
  const places = (t.split(/[.,]/)[1] ?? '').replace(/0+$/, '').length;
  if (rule.decimals !== undefined && places > rule.decimals)
    return {
      ok: false,
      problem: `${rule.name}: höchstens ${rule.decimals} Stellen nach dem Komma (${numberText(10 ** -rule.decimals)} ${rule.unit}).`,
    };
  const value = Number(t.replace(',', '.'));
  if (rule.whole && !(Number.isInteger(value) && value >= rule.min && value <= rule.max))
    return { ok: false, problem: `${rule.name} muss eine ganze Zahl ${between(rule)} sein.` };
  // "-0" in a range that starts at 0 (the tax rate): its minus sign is refused as any number below it.
  if (!(value >= rule.min && value <= rule.max) || (Object.is(value, -0) && rule.min === 0))
    return { ok: false, problem: `${rule.name} muss ${between(rule)} liegen.` };
  return { ok: true, value };
}

/** The number a text stands for under `rule`; null when it stands for none or is unusable. */
export function numberValue(text: string, rule: NumberRule): number | null {
  const r = readNumber(text, rule);
  return r.ok ? r.value : null;
}
