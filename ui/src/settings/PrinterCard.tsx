// Card "Etikettendrucker": the print settings (the form is the wizard's
// too), the detected label printer, a test label, the label printer's state
// and the print queue. The card edits a copy; nothing is stored before
// "Speichern" or "Testetikett drucken". None of its buttons waits for others.
import { useConfirm } from '../components';
import { counted, formatCount } from '../format';
import { CheckedForm, useFieldChecks } from '../forms/NumberField';
import { PrinterForm } from '../forms/PrinterForm';
import { invoke } from '../ipc';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
import type { CardProps } from './dialog-api';
import { detectedLabelPrinter, withItemPrinter } from '../data/printer-choice';
import styles from './settings.module.css';

/** Re-read of the queue figures after a test label, once the queue had a tick to print it. */
const AFTER_TEST_MS = 2500;

export function PrinterCard({ api }: CardProps) {
  const confirm = useConfirm();
  const loaded = api.data.print;
  const names = api.data.printers ?? [];
  const infos = api.data.printerInfos ?? [];
  const queue = api.data.queue;
  const { edit, setEdit } = useEditCopy(loaded);
  const checks = useFieldChecks();
  if (!edit) return <LoadingCard title="Etikettendrucker" text="Druckeinstellungen werden geladen …" />;

  const reloadQueue = async () => {
    try {
      api.put('queue', await invoke('print_queue_stats'));
    } catch {
      // the figures stay as they were
    }
  };

  const save = () =>
    api.confirmFields(checks) &&
    api.run(async () => {
      api.put('print', await invoke('save_print_settings', { settings: edit }));
      return 'Druckeinstellungen gespeichert.';
    });

  // The test label prints what the form shows: a size that cannot be stored stops it.
  const testLabel = () =>
    api.confirmFields(checks) &&
    api.run(async () => {
      api.put('print', await invoke('save_print_settings', { settings: edit }));
      await invoke('print_test_label');
      setTimeout(() => void reloadQueue(), AFTER_TEST_MS);
      return 'Testetikett in die Druckqueue gestellt — es wird gleich gedruckt.';
    });

  const checkStatus = () =>
    api.run(async () => {
      if (edit.printer_item_label === '') return 'Für den Systemstandard gibt es keine Statusabfrage — bitte einen Drucker wählen.';
      const s = await invoke('printer_status', { name: edit.printer_item_label });
      if (s.problem) throw `Drucker „${s.name}“: ${s.problem}`;
      return `Drucker „${s.name}“ ist bereit (${s.state === 'processing' ? 'druckt gerade' : 'bereit'}).`;
    });

  const clearFailed = async (failed: number) => {
    const yes = await confirm({
      title: `${counted(failed, 'fehlgeschlagenen Druckauftrag', 'fehlgeschlagene Druckaufträge')} verwerfen?`,
      text: `${failed === 1 ? 'Der Auftrag wird' : 'Die Aufträge werden'} aus der Druckqueue gelöscht und nicht mehr versucht. Betroffene Etiketten lassen sich später einzeln oder mit „Alle nicht gedruckten jetzt drucken“ drucken.`,
      confirmLabel: 'Verwerfen',
    });
    if (!yes) return;
    await api.run(async () => {
      const n = await invoke('clear_failed_print_jobs');
      void reloadQueue();
      return n === 1 ? '1 fehlgeschlagener Druckauftrag verworfen.' : `${formatCount(n)} fehlgeschlagene Druckaufträge verworfen.`;
    });
  };

  const detected = edit.printer_item_label === '' ? detectedLabelPrinter(infos) : null;

  return (
    <SettingsCard title="Etikettendrucker">
      <CheckedForm checks={checks}>
        <PrinterForm settings={edit} names={names} infos={infos} onChange={setEdit} />
      </CheckedForm>
      {detected && (
        <div class={`${styles.settingsInfo} ${styles.settingsRow}`}>
          <span class={styles.settingsGrow}>
            Erkannter Etikettendrucker: „{detected.name}“ ({detected.hint}).
          </span>
          <button type="button" class="btn btn-small" onClick={() => setEdit(withItemPrinter(edit, detected.name, infos))}>
            Übernehmen
          </button>
        </div>
      )}
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
        <button type="button" class="btn" onClick={() => void testLabel()}>
          Testetikett drucken
        </button>
        <button
          type="button"
          class="btn"
          title="Fragt das System, ob der Etikettendrucker erreichbar ist und ob Rolle/Deckel in Ordnung sind"
          onClick={() => void checkStatus()}
        >
          Status prüfen
        </button>
        {queue && queue.failed > 0 && (
          <button type="button" class="btn" onClick={() => void clearFailed(queue.failed)}>
            Fehlgeschlagene verwerfen
          </button>
        )}
      </div>
      {queue && (
        <p class={styles.settingsSmall} data-part="queue">
          Druckqueue: {queue.pending} offen · {queue.done} gedruckt ·{' '}
          <span class={queue.failed > 0 ? styles.toneWarn : undefined}>{queue.failed} fehlgeschlagen</span> ·{' '}
          {`${counted(queue.unprinted_items, 'Position', 'Positionen')} ohne Etikett`}
        </p>
      )}
      <p class={styles.settingsSmall}>
        ZPL nur für Zebra-kompatible Drucker wählen — andere Drucker geben den Quelltext als Text aus. Der PDF-Weg erzwingt 100 % Skalierung,
        damit der Barcode lesbar bleibt.
      </p>
    </SettingsCard>
  );
}
