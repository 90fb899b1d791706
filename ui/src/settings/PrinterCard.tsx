// Card "Etikettendrucker": which printer prints sale labels, shipping labels
// and A4 documents, PDF or ZPL, the label size, automatic printing, the
// delivery note at the end of packing, a test label, the label printer's
// state and the print queue. The card edits a copy; nothing is stored before
// "Speichern" or "Testetikett drucken". None of its buttons waits for others.
// A 4 × 6 in label printer chosen for sale labels is taken for shipping
// labels too, unless another shipping-label printer is chosen.
import { askConfirm } from '../components';
import { counted, formatCount } from '../format';
import { invoke } from '../ipc';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
import type { CardProps } from './dialog-api';
import { detectedLabelPrinter, printerOptionText, printerWarnings, withItemPrinter } from '../data/printer-choice';

/** Re-read of the queue figures after a test label, once the queue had a tick to print it. */
const AFTER_TEST_MS = 2500;

const SHIPPING_TOOLTIP =
  'Leer = Versandlabels in Originalgröße auf den A4-Drucker. Nur einen Drucker wählen, der 100 × 150 mm bzw. A6 drucken kann (kein 62-mm-Drucker).';
const SIZE_HINT =
  'mm — Breite × Höhe der Rolle, z. B. 62 × 40 oder 62 × 29 (62er-Rolle), 29 × 62 (29er-Rolle, gedreht); 4 × 6 Zoll = 101,6 × 152,4';

export function PrinterCard({ api }: CardProps) {
  const loaded = api.data.print;
  const names = api.data.printers ?? [];
  const infos = api.data.printerInfos ?? [];
  const queue = api.data.queue;
  const { edit, change } = useEditCopy(loaded);
  if (!edit) return <LoadingCard title="Etikettendrucker" text="Druckeinstellungen werden geladen …" />;

  const reloadQueue = async () => {
    try {
      api.put('queue', await invoke('print_queue_stats'));
    } catch {
      // the figures stay as they were
    }
  };

  const save = () =>
    api.run(async () => {
      api.put('print', await invoke('save_print_settings', { settings: edit }));
      return 'Druckeinstellungen gespeichert.';
    });

  const testLabel = () =>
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
    const yes = await askConfirm({
      title: `${counted(failed, 'fehlgeschlagenen Druckauftrag', 'fehlgeschlagene Druckaufträge')} verwerfen?`,
      text: 'Sie werden aus der Druckqueue gelöscht und nicht mehr versucht. Betroffene Etiketten lassen sich später einzeln oder mit „Alle nicht gedruckten jetzt drucken“ drucken.',
      confirmLabel: 'Verwerfen',
    });
    if (!yes) return;
    await api.run(async () => {
      const n = await invoke('clear_failed_print_jobs');
      void reloadQueue();
      return n === 1 ? '1 fehlgeschlagener Druckauftrag verworfen.' : `${formatCount(n)} fehlgeschlagene Druckaufträge verworfen.`;
    });
  };

  const options = (list: readonly string[], withInfo: boolean) =>
    list.map((name) => (
      <option key={name} value={name}>
        {withInfo ? printerOptionText(name, infos) : name}
      </option>
    ));
  // The shipping-label printer goes along with a 4 × 6 in label printer.
  const chooseItemPrinter = (name: string) => {
    const next = withItemPrinter(edit, name, infos);
    change('printer_item_label', next.printer_item_label);
    change('printer_shipping_label', next.printer_shipping_label);
  };
  const itemMissing = edit.printer_item_label !== '' && !names.includes(edit.printer_item_label);
  const detected = edit.printer_item_label === '' ? detectedLabelPrinter(infos) : null;
  const warnings = printerWarnings(edit, infos);

  return (
    <SettingsCard title="Etikettendrucker">
      <div class="settings-form">
        <label for="print-item">Verkaufsetiketten</label>
        <select id="print-item" class="field" value={edit.printer_item_label} onChange={(e) => chooseItemPrinter(e.currentTarget.value)}>
          <option value="">Systemstandard</option>
          {options(names, true)}
          {itemMissing && <option value={edit.printer_item_label}>{edit.printer_item_label} (nicht gefunden)</option>}
        </select>
        <label for="print-shipping">Versandlabels</label>
        <select
          id="print-shipping"
          class="field"
          title={SHIPPING_TOOLTIP}
          value={edit.printer_shipping_label}
          onChange={(e) => change('printer_shipping_label', e.currentTarget.value)}
        >
          <option value="">A4-Drucker (Originalgröße auf A4)</option>
          {options(names, true)}
        </select>
        <label for="print-a4">A4-Drucker (Packlisten)</label>
        <select id="print-a4" class="field" value={edit.printer_packing_list} onChange={(e) => change('printer_packing_list', e.currentTarget.value)}>
          <option value="">Systemstandard</option>
          {options(names, true)}
        </select>
        <label for="print-mode">Druckweg</label>
        <select id="print-mode" class="field" value={edit.label_mode} onChange={(e) => change('label_mode', e.currentTarget.value)}>
          <option value="pdf">PDF über Systemtreiber (jeder Drucker)</option>
          <option value="zpl">ZPL-Direktdruck (nur Zebra-kompatibel)</option>
        </select>
        <label for="print-width">Etikettengröße</label>
        <div class="settings-size">
          <input
            id="print-width"
            class="field settings-number"
            type="number"
            step="0.1"
            aria-label="Etikettenbreite in mm"
            value={edit.label_width_mm}
            onInput={(e) => change('label_width_mm', e.currentTarget.valueAsNumber)}
          />
          <span aria-hidden="true">×</span>
          <input
            class="field settings-number"
            type="number"
            step="0.1"
            aria-label="Etikettenhöhe in mm"
            value={edit.label_height_mm}
            onInput={(e) => change('label_height_mm', e.currentTarget.valueAsNumber)}
          />
          <span class="settings-small">{SIZE_HINT}</span>
        </div>
        <span class="settings-label">Automatik</span>
        <label class="settings-check">
          <input type="checkbox" checked={edit.auto_print_labels} onChange={(e) => change('auto_print_labels', e.currentTarget.checked)} />
          Etikett sofort drucken, wenn ein Verkauf erkannt wird
        </label>
        <label for="print-note">Lieferschein beim Packabschluss</label>
        <select id="print-note" class="field" value={edit.delivery_note_auto} onChange={(e) => change('delivery_note_auto', e.currentTarget.value)}>
          <option value="off">aus — Lieferschein nur manuell (Versand / Nach Kunde)</option>
          <option value="create">Lieferschein als PDF erzeugen</option>
          <option value="print">Lieferschein erzeugen und auf dem A4-Drucker drucken</option>
        </select>
      </div>
      {warnings.map((w) => (
        <p key={w} class="settings-warning" role="note">
          ⚠ {w}
        </p>
      ))}
      {detected && (
        <div class="settings-info settings-row">
          <span class="settings-grow">
            Erkannter Etikettendrucker: „{detected.name}“ ({detected.hint}).
          </span>
          <button type="button" class="btn btn-small" onClick={() => chooseItemPrinter(detected.name)}>
            Übernehmen
          </button>
        </div>
      )}
      <div class="settings-buttons">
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
        <p class="settings-small settings-queue">
          Druckqueue: {queue.pending} offen · {queue.done} gedruckt ·{' '}
          <span class={queue.failed > 0 ? 'tone-warn' : undefined}>{queue.failed} fehlgeschlagen</span> ·{' '}
          {`${counted(queue.unprinted_items, 'Position', 'Positionen')} ohne Etikett`}
        </p>
      )}
      <p class="settings-small">
        ZPL nur für Zebra-kompatible Drucker wählen — andere Drucker geben den Quelltext als Text aus. Der PDF-Weg erzwingt 100 % Skalierung,
        damit der Barcode lesbar bleibt.
      </p>
    </SettingsCard>
  );
}
