// Card "Rechnung & Lieferschein": how VAT appears on invoices, the tax
// identifiers, the number prefixes and footer lines of the documents, and the
// next number of each kind. Its tax rate is checked here as every typed
// number is; the rest the backend checks. The card sends the whole copy.
import { DocumentsForm } from '../forms/DocumentsForm';
import { CheckedForm, useFieldChecks } from '../forms/NumberField';
import { invoke } from '../ipc';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
import type { CardProps } from './dialog-api';
import styles from './settings.module.css';

export function DocumentsCard({ api }: CardProps) {
  const loaded = api.data.documents;
  const { edit, setEdit } = useEditCopy(loaded);
  const checks = useFieldChecks();

  if (!edit) return <LoadingCard title="Rechnung & Lieferschein" text="Beleg-Einstellungen werden geladen …" />;
  const save = () =>
    api.confirmFields(checks) &&
    api.run(async () => {
      api.put('documents', await invoke('save_document_settings', { settings: edit }));
      return 'Beleg-Einstellungen gespeichert.';
    });

  return (
    <SettingsCard title="Rechnung & Lieferschein">
      <p class={styles.settingsText}>
        Lokale A4-PDFs mit Firmenkopf aus der Absenderadresse — je Sendung (Versand) oder je Kunde und Session (Nach Kunde). Keine Buchhaltung.
        Nächste Nummern:{' '}
        <span class={`mono ${styles.settingsNext}`}>
          {[edit.next_invoice_number, edit.next_delivery_note_number, edit.next_credit_note_number].map((n) => n ?? '–').join(' · ')}
        </span>
      </p>
      <CheckedForm checks={checks}>
        <DocumentsForm settings={edit} onChange={setEdit} />
      </CheckedForm>
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
      </div>
    </SettingsCard>
  );
}
