// Card "Rechnung & Lieferschein": how VAT appears on invoices, the tax
// identifiers, the number prefixes and footer lines of the documents, and the
// next number of each kind. The backend checks; the card sends the whole copy.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
import type { CardProps } from './dialog-api';
import { rateText, readRate } from './settings-logic';

const TAX_MODES: readonly [string, string][] = [
  ['', '— bitte wählen —'],
  ['kleinunternehmer', 'Kleinunternehmer (§ 19 UStG, keine USt)'],
  ['differenz', 'Differenzbesteuerung (§ 25a UStG, kein USt-Ausweis)'],
  ['regular', 'Regelbesteuerung (Bruttopreise, USt wird ausgewiesen)'],
];

/** The text fields of the grid: label, field, placeholder. */
const TEXT_FIELDS: readonly [string, 'tax_number' | 'vat_id' | 'invoice_prefix' | 'delivery_note_prefix' | 'credit_note_prefix', string][] = [
  ['Steuernummer', 'tax_number', ''],
  ['USt-IdNr.', 'vat_id', 'optional'],
  ['Rechnungs-Präfix', 'invoice_prefix', 'RE'],
  ['Lieferschein-Präfix', 'delivery_note_prefix', 'LS'],
  ['Gutschrift-Präfix', 'credit_note_prefix', 'GS'],
];

export function DocumentsCard({ api }: CardProps) {
  const loaded = api.data.documents;
  const { edit, change } = useEditCopy(loaded);
  // The rate as typed, so that "7," stays while the seller types on.
  const [rate, setRate] = useState('');
  useEffect(() => {
    if (loaded) setRate(rateText(loaded.tax_rate_percent));
  }, [loaded]);

  if (!edit) return <LoadingCard title="Rechnung & Lieferschein" text="Beleg-Einstellungen werden geladen …" />;
  const save = () =>
    api.run(async () => {
      api.put('documents', await invoke('save_document_settings', { settings: edit }));
      return 'Beleg-Einstellungen gespeichert.';
    });

  return (
    <SettingsCard title="Rechnung & Lieferschein">
      <p class="settings-text">
        Lokale A4-PDFs mit Firmenkopf aus der Absenderadresse — je Sendung (Versand) oder je Kunde und Session (Nach Kunde). Keine Buchhaltung.
        Nächste Nummern:{' '}
        <span class="mono settings-next">
          {[edit.next_invoice_number, edit.next_delivery_note_number, edit.next_credit_note_number].map((n) => n ?? '–').join(' · ')}
        </span>
      </p>
      <div class="settings-form">
        <label for="doc-tax">Umsatzsteuer auf der Rechnung *</label>
        <select id="doc-tax" class="field" value={edit.tax_mode} onChange={(e) => change('tax_mode', e.currentTarget.value)}>
          {TAX_MODES.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class="settings-grid">
        <label class="settings-field">
          <span class="settings-label">Steuersatz %</span>
          <input
            class="field"
            placeholder="nur Regelbesteuerung"
            inputMode="decimal"
            disabled={edit.tax_mode !== 'regular'}
            value={rate}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setRate(text);
              change('tax_rate_percent', readRate(text));
            }}
          />
        </label>
        <span />
        {TEXT_FIELDS.map(([label, key, placeholder]) => (
          <label key={key} class="settings-field">
            <span class="settings-label">{label}</span>
            <input class="field" placeholder={placeholder} value={edit[key]} onInput={(e) => change(key, e.currentTarget.value)} />
          </label>
        ))}
      </div>
      <label class="settings-label" for="doc-footer">
        Fußzeilen (Bankverbindung, Zahlungsziel … — eine Angabe je Zeile)
      </label>
      <textarea id="doc-footer" class="field settings-textarea" rows={3} value={edit.footer} onInput={(e) => change('footer', e.currentTarget.value)} />
      <div class="settings-buttons">
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
      </div>
    </SettingsCard>
  );
}
