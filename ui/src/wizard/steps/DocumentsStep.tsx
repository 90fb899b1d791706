// Step 5: how invoices show value added tax, the tax identifiers, the number
// prefixes and the footer lines of the documents.
import { DocumentsForm } from '../../forms/DocumentsForm';
import { Buttons, CheckList, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import styles from '../wizard.module.css';

export function DocumentsStep({ w }: { w: WizardState }) {
  const s = w.status;
  const docs = w.docs;
  if (!s || !docs) return null;

  const save = () =>
    w.confirmFields() &&
    w.act(async () => {
      await w.saveDocs();
      return 'Beleg-Einstellungen gespeichert.';
    });

  return (
    <section class={styles.wzStep}>
      <StepHeading>Belege</StepHeading>
      <CheckList
        items={[
          { ok: s.tax_mode !== '', label: 'Steuermodus gewählt', hint: 'ohne ihn lässt sich keine Rechnung erzeugen' },
          { ok: s.tax_number, label: 'Steuernummer eingetragen' },
        ]}
      />
      <DocumentsForm settings={docs} onChange={w.setDocs} />
      <Buttons>
        <button type="button" class="btn btn-primary" disabled={w.busy} onClick={() => void save()}>
          Speichern
        </button>
      </Buttons>
    </section>
  );
}
