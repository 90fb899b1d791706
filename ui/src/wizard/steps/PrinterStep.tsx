// Step 2: the print settings, in the form of the settings card, and a test
// label on what the form shows.
import { PrinterForm } from '../../forms/PrinterForm';
import { invoke } from '../../ipc';
import { Buttons, CheckList, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import { printerCheck } from '../wizard-logic';
import styles from '../wizard.module.css';

export function PrinterStep({ w }: { w: WizardState }) {
  const s = w.status;
  if (!s) return null;
  const print = w.print;

  const save = () =>
    w.confirmFields() &&
    w.act(async () => {
      if (!print) return null;
      await w.savePrint();
      return 'Druckereinstellungen gespeichert.';
    });
  // The test label goes to the printer the form shows: the choice is stored first.
  const testLabel = () =>
    w.confirmFields() &&
    w.act(async () => {
      await w.savePrint();
      await invoke('print_test_label');
      return 'Testetikett in die Druckqueue gestellt — es sollte gleich aus dem Drucker kommen.';
    });

  return (
    <section class={styles.wzStep}>
      <StepHeading>Drucker</StepHeading>
      <CheckList items={[printerCheck(s), { ok: s.label_printed_once, label: 'Ein Etikett wurde an den Drucker übergeben' }]} />
      {print && <PrinterForm settings={print} names={w.printers} infos={w.infos} onChange={w.setPrint} />}
      <Buttons>
        <button type="button" class="btn" disabled={w.busy || !print} onClick={() => void save()}>
          Speichern
        </button>
        <button type="button" class="btn btn-primary" disabled={w.busy} onClick={() => void testLabel()}>
          Testetikett drucken
        </button>
      </Buttons>
    </section>
  );
}
