// Which printer prints sale labels, shipping labels and A4 documents, PDF or
// ZPL, the label size, automatic printing and the delivery note at the end
// of packing, with the warnings for the chosen set; as the settings card and
// the wizard edit them. A 4 × 6 in label printer chosen for sale labels is
// taken for shipping labels too, unless another one is chosen.
import { useId } from 'preact/hooks';
import { printerOptionText, printerWarnings, withItemPrinter } from '../data/printer-choice';
import type { PrinterInfo, PrintSettings } from '../records';
import { DELIVERY_NOTE_MODES, LABEL_MODES } from './form-logic';
import { FieldProblem, useNumberInput, useRecordNumber } from './NumberField';
import { NUMBER_RULES } from './numbers';
import styles from './forms.module.css';

const SHIPPING_TOOLTIP =
  'Leer = Versandlabels in Originalgröße auf den A4-Drucker. Nur einen Drucker wählen, der 100 × 150 mm bzw. A6 drucken kann (kein 62-mm-Drucker).';
const SIZE_HINT =
  'mm — Breite × Höhe der Rolle, z. B. 62 × 40 oder 62 × 29 (62er-Rolle), 29 × 62 (29er-Rolle, gedreht); 4 × 6 Zoll = 101,6 × 152,4';

type SizeKey = 'label_width_mm' | 'label_height_mm';

/** One side of the label size, bound to the record. */
function useSizeField(settings: PrintSettings, key: SizeKey, onChange: (settings: PrintSettings) => void) {
  const rule = key === 'label_width_mm' ? NUMBER_RULES.labelWidth : NUMBER_RULES.labelHeight;
  const [text, onText] = useRecordNumber(settings[key], (mm) => onChange({ ...settings, [key]: mm }), rule);
  return useNumberInput(text, onText, rule);
}

/** The label size: two fields side by side, their messages under the pair. */
function LabelSize({ settings, id, onChange }: { settings: PrintSettings; id: string; onChange: (settings: PrintSettings) => void }) {
  const width = useSizeField(settings, 'label_width_mm', onChange);
  const height = useSizeField(settings, 'label_height_mm', onChange);
  return (
    <div class={styles.sizeBlock}>
      <div class={styles.size}>
        <input {...width.input} id={`${id}-width`} class={`field ${styles.number}`} aria-label="Etikettenbreite in mm" />
        <span aria-hidden="true">×</span>
        <input {...height.input} class={`field ${styles.number}`} aria-label="Etikettenhöhe in mm" />
        <span class={styles.small}>{SIZE_HINT}</span>
      </div>
      <FieldProblem field={width} />
      <FieldProblem field={height} />
    </div>
  );
}

function Options({ list }: { list: readonly (readonly [string, string])[] }) {
  return (
    <>
      {list.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </>
  );
}

export function PrinterForm({
  settings,
  names,
  infos,
  onChange,
}: {
  settings: PrintSettings;
  /** the installed printers */
  names: readonly string[];
  infos: readonly PrinterInfo[];
  onChange: (settings: PrintSettings) => void;
}) {
  const id = useId();
  const change = <K extends keyof PrintSettings>(key: K, value: PrintSettings[K]) => onChange({ ...settings, [key]: value });
  const printers = names.map((n): [string, string] => [n, printerOptionText(n, infos)]);
  // A stored sale-label printer that is gone stays chosen, so the seller sees what is stored.
  const item = settings.printer_item_label;
  const itemMissing = item !== '' && !names.includes(item);
  const warnings = printerWarnings(settings, infos);

  return (
    <>
      <div class={styles.pairs}>
        <label for={`${id}-item`}>Verkaufsetiketten</label>
        <select id={`${id}-item`} class="field" value={item} onChange={(e) => onChange(withItemPrinter(settings, e.currentTarget.value, infos))}>
          <Options list={[['', 'Systemstandard'], ...printers]} />
          {itemMissing && <option value={item}>{item} (nicht gefunden)</option>}
        </select>
        <label for={`${id}-shipping`}>Versandlabels</label>
        <select
          id={`${id}-shipping`}
          class="field"
          title={SHIPPING_TOOLTIP}
          value={settings.printer_shipping_label}
          onChange={(e) => change('printer_shipping_label', e.currentTarget.value)}
        >
          <Options list={[['', 'A4-Drucker (Originalgröße auf A4)'], ...printers]} />
        </select>
        <label for={`${id}-a4`}>A4-Drucker (Packlisten)</label>
        <select id={`${id}-a4`} class="field" value={settings.printer_packing_list} onChange={(e) => change('printer_packing_list', e.currentTarget.value)}>
          <Options list={[['', 'Systemstandard'], ...printers]} />
        </select>
        <label for={`${id}-mode`}>Druckweg</label>
        <select id={`${id}-mode`} class="field" value={settings.label_mode} onChange={(e) => change('label_mode', e.currentTarget.value)}>
          <Options list={LABEL_MODES} />
        </select>
        <label for={`${id}-width`}>Etikettengröße</label>
        <LabelSize settings={settings} id={id} onChange={onChange} />
        <span class={styles.label}>Automatik</span>
        <label class={styles.check}>
          <input type="checkbox" checked={settings.auto_print_labels} onChange={(e) => change('auto_print_labels', e.currentTarget.checked)} />
          Etikett sofort drucken, wenn ein Verkauf erkannt wird
        </label>
        <label for={`${id}-note`}>Lieferschein beim Packabschluss</label>
        <select id={`${id}-note`} class="field" value={settings.delivery_note_auto} onChange={(e) => change('delivery_note_auto', e.currentTarget.value)}>
          <Options list={DELIVERY_NOTE_MODES} />
        </select>
      </div>
      {warnings.map((w) => (
        <p key={w} class={styles.warning} role="note">
          ⚠ {w}
        </p>
      ))}
    </>
  );
}
