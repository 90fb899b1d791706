// Step 5: how invoices show value added tax, the tax identifiers and the
// footer lines of the documents.
import { invoke } from '../../ipc';
import type { DocumentSettings } from '../../views/documents/document-records';
import { Buttons, CheckList, Choice, Field, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import { TAX_MODES } from '../wizard-logic';

export function DocumentsStep({ w }: { w: WizardState }) {
  const s = w.status;
  const docs = w.docs;
  if (!s || !docs) return null;
  const change = (c: Partial<DocumentSettings>) => w.setDocs({ ...docs, ...c });

  const save = () =>
    w.act(async () => {
      w.setDocs(await invoke('save_document_settings', { settings: docs }));
      return 'Beleg-Einstellungen gespeichert.';
    });

  return (
    <section class="wz-step">
      <StepHeading>Belege</StepHeading>
      <CheckList
        items={[
          { ok: s.tax_mode !== '', label: 'Steuermodus gewählt', hint: 'ohne ihn lässt sich keine Rechnung erzeugen' },
          { ok: s.tax_number, label: 'Steuernummer eingetragen' },
        ]}
      />
      <div class="wz-grid">
        <Choice
          label="Umsatzsteuer auf der Rechnung"
          value={docs.tax_mode}
          options={TAX_MODES}
          onChange={(tax_mode) => change({ tax_mode })}
        />
        <span aria-hidden="true" />
        <Field label="Steuernummer" value={docs.tax_number} onInput={(tax_number) => change({ tax_number })} />
        <Field label="USt-IdNr. (optional)" value={docs.vat_id} onInput={(vat_id) => change({ vat_id })} />
        <label class="wz-field is-wide">
          <span class="wz-label">Fußzeilen</span>
          <textarea
            class="field wz-textarea"
            rows={3}
            placeholder="Fußzeilen: Bankverbindung, Zahlungsziel … (eine Angabe je Zeile)"
            value={docs.footer}
            onInput={(e) => change({ footer: e.currentTarget.value })}
          />
        </label>
      </div>
      <Buttons>
        <button type="button" class="btn btn-primary" disabled={w.busy} onClick={() => void save()}>
          Speichern
        </button>
      </Buttons>
    </section>
  );
}
