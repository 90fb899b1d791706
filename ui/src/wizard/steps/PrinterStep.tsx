// Step 2: choose the sale-label printer (and the shipping-label and A4
// printers) and print a test label on what the form shows; the finer
// settings stay in the settings dialog.
import { printerOptionText, printerWarnings, withItemPrinter } from '../../data/printer-choice';
import { invoke } from '../../ipc';
import type { PrintSettings } from '../../records';
import { Buttons, CheckList, Choice, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import { printerCheck } from '../wizard-logic';

const LABEL_MODES = [
  ['pdf', 'PDF über Systemtreiber (jeder Drucker)'],
  ['zpl', 'ZPL direkt (nur Zebra-kompatibel)'],
] as const;

/** The sale-label entries: the default, the installed printers, and a stored one that is gone. */
function itemPrinterOptions(print: PrintSettings, names: string[], w: WizardState): [string, string][] {
  const options: [string, string][] = [['', 'Systemstandard'], ...names.map((n): [string, string] => [n, printerOptionText(n, w.infos)])];
  const stored = print.printer_item_label;
  if (stored && !names.includes(stored)) options.push([stored, `${stored} (nicht gefunden)`]);
  return options;
}

/** The shipping-label entries: the A4 path, the installed printers, and a stored one that is gone. */
function shippingPrinterOptions(print: PrintSettings, names: string[], w: WizardState): [string, string][] {
  const options: [string, string][] = [
    ['', 'A4-Drucker (Originalgröße auf A4)'],
    ...names.map((n): [string, string] => [n, printerOptionText(n, w.infos)]),
  ];
  const stored = print.printer_shipping_label;
  if (stored && !names.includes(stored)) options.push([stored, `${stored} (nicht gefunden)`]);
  return options;
}

function PrinterForm({ w, print }: { w: WizardState; print: PrintSettings }) {
  const change = (c: Partial<PrintSettings>) => w.setPrint({ ...print, ...c });
  const warnings = printerWarnings(print, w.infos);
  return (
    <>
      <div class="wz-grid">
        <Choice
          label="Verkaufsetiketten"
          value={print.printer_item_label}
          options={itemPrinterOptions(print, w.printers, w)}
          onChange={(name) => w.setPrint(withItemPrinter(print, name, w.infos))}
        />
        <Choice
          label="Versandlabels"
          value={print.printer_shipping_label}
          options={shippingPrinterOptions(print, w.printers, w)}
          onChange={(printer_shipping_label) => change({ printer_shipping_label })}
        />
        <Choice
          label="A4-Drucker (Packlisten, Belege)"
          value={print.printer_packing_list}
          options={[['', 'Systemstandard'], ...w.printers.map((n): [string, string] => [n, n])]}
          onChange={(printer_packing_list) => change({ printer_packing_list })}
        />
        <Choice label="Druckweg" value={print.label_mode} options={LABEL_MODES} onChange={(label_mode) => change({ label_mode })} />
      </div>
      {warnings.map((text) => (
        <div key={text} class="bar bar-error wz-warning" role="note">
          <span aria-hidden="true">⚠</span>
          <span class="bar-text">{text}</span>
        </div>
      ))}
    </>
  );
}

export function PrinterStep({ w }: { w: WizardState }) {
  const s = w.status;
  if (!s) return null;
  const print = w.print;

  const save = () =>
    w.act(async () => {
      if (!print) return null;
      await w.savePrint();
      return 'Druckereinstellungen gespeichert.';
    });
  // The test label goes to the printer the form shows: the choice is stored first.
  const testLabel = () =>
    w.act(async () => {
      await w.savePrint();
      await invoke('print_test_label');
      return 'Testetikett in die Druckqueue gestellt — es sollte gleich aus dem Drucker kommen.';
    });

  return (
    <section class="wz-step">
      <StepHeading>Drucker</StepHeading>
      <CheckList items={[printerCheck(s), { ok: s.label_printed_once, label: 'Ein Etikett wurde an den Drucker übergeben' }]} />
      {print && <PrinterForm w={w} print={print} />}
      <Buttons>
        <button type="button" class="btn" disabled={w.busy || !print} onClick={() => void save()}>
          Speichern
        </button>
        <button type="button" class="btn btn-primary" disabled={w.busy} onClick={() => void testLabel()}>
          Testetikett drucken
        </button>
      </Buttons>
      <p class="wz-note">
        Etikettengröße (Standard 4×6 Zoll) und Automatik lassen sich unter Einstellungen → Etikettendrucker feinjustieren.
      </p>
    </section>
  );
}
