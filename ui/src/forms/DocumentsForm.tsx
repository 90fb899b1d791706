// How invoices show value added tax, the tax identifiers, the number
// prefixes and the footer lines of the documents, as the settings card and
// the wizard edit them. The rate is checked as every typed number is; the
// rest the backend checks. The form hands on the whole copy.
import { useId } from 'preact/hooks';
import type { DocumentSettings } from '../views/documents/document-records';
import { DOCUMENT_TEXT_FIELDS, TAX_MODES } from './form-logic';
import { NumberField, useRecordNumber } from './NumberField';
import { NUMBER_RULES } from './numbers';
import styles from './forms.module.css';

export function DocumentsForm({ settings, onChange }: { settings: DocumentSettings; onChange: (settings: DocumentSettings) => void }) {
  const id = useId();
  const change = <K extends keyof DocumentSettings>(key: K, value: DocumentSettings[K]) => onChange({ ...settings, [key]: value });
  // The rate as typed, so that "7," stays while the seller types on; a
  // record with another rate (loaded, saved) shows its own.
  const [rate, setRate] = useRecordNumber(settings.tax_rate_percent, (n) => change('tax_rate_percent', n), NUMBER_RULES.taxRate);

  return (
    <>
      <div class={styles.pairs}>
        <label for={`${id}-tax`}>Umsatzsteuer auf der Rechnung *</label>
        <select id={`${id}-tax`} class="field" value={settings.tax_mode} onChange={(e) => change('tax_mode', e.currentTarget.value)}>
          {TAX_MODES.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class={`${styles.grid} ${styles.threeColumns}`}>
        <div class={styles.field}>
          <label class={styles.label} for={`${id}-rate`}>
            Steuersatz %
          </label>
          <NumberField
            id={`${id}-rate`}
            text={rate}
            onText={setRate}
            rule={NUMBER_RULES.taxRate}
            placeholder="nur Regelbesteuerung"
            disabled={settings.tax_mode !== 'regular'}
          />
        </div>
        {DOCUMENT_TEXT_FIELDS.map(([label, key, placeholder]) => (
          <label key={key} class={styles.field}>
            <span class={styles.label}>{label}</span>
            <input class="field" placeholder={placeholder} value={settings[key]} onInput={(e) => change(key, e.currentTarget.value)} />
          </label>
        ))}
      </div>
      <label class={styles.label} for={`${id}-footer`}>
        Fußzeilen (Bankverbindung, Zahlungsziel … — eine Angabe je Zeile)
      </label>
      <textarea
        id={`${id}-footer`}
        class={`field ${styles.textarea}`}
        rows={3}
        value={settings.footer}
        onInput={(e) => change('footer', e.currentTarget.value)}
      />
    </>
  );
}
