import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { PrinterInfo } from '../src/records';
import { detectLabelPrinter, printerOptionText, printerWarnings } from '../src/settings/printer-logic';

const info = (name: string, cls: string, max = 0, a4 = false, x46 = false): PrinterInfo => ({
  name,
  class: cls,
  hint: `Hinweis ${name}`,
  max_width_mm: max,
  supports_a4: a4,
  supports_4x6: x46,
});
const INFOS = [
  info('Brother_62', 'label_roll', 62),
  info('HP LaserJet', 'office', 210, true),
  info('ZDesigner GK420d', 'thermo4x6', 104, false, true),
  info('Narrow_Thermo', 'thermo4x6', 80),
  info('Mystery', 'unknown'),
  info('Photo_Only', 'office', 150, false, false),
];
const base = {
  printer_item_label: '',
  printer_shipping_label: '',
  printer_packing_list: '',
  label_mode: 'pdf',
  label_width_mm: 62,
  label_height_mm: 29,
};

describe('printer choice', () => {
  it('names a printer with its kind only when the kind is known', () => {
    assert.equal(printerOptionText('Brother_62', INFOS), 'Brother_62 — Hinweis Brother_62');
    assert.equal(printerOptionText('Mystery', INFOS), 'Mystery');
    assert.equal(printerOptionText('Not_Described', INFOS), 'Not_Described');
  });

  it('warns about settings that do not fit the chosen printers', () => {
    const cases: [string, Partial<typeof base>, string[]][] = [
      ['nothing chosen', {}, []],
      ['62 × 29 on a 62 mm roll fits', { printer_item_label: 'Brother_62' }, []],
      ['62.5 is still within the roll', { printer_item_label: 'Brother_62', label_width_mm: 62.5, label_height_mm: 80 }, []],
      [
        '4 × 6 inch on a 62 mm roll',
        { printer_item_label: 'Brother_62', label_width_mm: 101.6, label_height_mm: 152.4 },
        ['Etikettengröße 101.6 × 152.4 mm passt nicht auf „Brother_62“ (Rolle bis 62 mm breit).'],
      ],
      [
        'office printer with ZPL: both warnings, office first',
        { printer_item_label: 'HP LaserJet', label_mode: 'zpl' },
        [
          '„HP LaserJet“ ist ein Bürodrucker — Verkaufsetiketten gehören auf einen Etikettendrucker.',
          'Druckweg „ZPL“ ist gewählt, aber „HP LaserJet“ sieht nicht nach einem Zebra-kompatiblen Drucker aus — bei leeren oder wirren Ausdrucken auf „PDF über Systemtreiber“ umstellen.',
        ],
      ],
      ['ZPL on a Zebra', { printer_item_label: 'ZDesigner GK420d', label_mode: 'zpl' }, []],
      ['ZPL on an undescribed queue with a Zebra word', { printer_item_label: 'my_ZEBRA_queue', label_mode: 'zpl' }, []],
      [
        'ZPL on an undescribed queue: only the ZPL warning',
        { printer_item_label: 'Kitchen', label_mode: 'zpl' },
        [
          'Druckweg „ZPL“ ist gewählt, aber „Kitchen“ sieht nicht nach einem Zebra-kompatiblen Drucker aus — bei leeren oder wirren Ausdrucken auf „PDF über Systemtreiber“ umstellen.',
        ],
      ],
      [
        'shipping labels on a narrow roll',
        { printer_shipping_label: 'Brother_62' },
        [
          '„Brother_62“ ist eine schmale Etikettenrolle — Versandlabels (100 × 150 mm) passen dort nicht. Feld leer lassen, dann druckt der A4-Drucker.',
        ],
      ],
      [
        'shipping labels on a printer without 4 × 6 or A4',
        { printer_shipping_label: 'Narrow_Thermo' },
        ['„Narrow_Thermo“ meldet kein 100 × 150 mm / A6-Format — Versandlabels könnten abgeschnitten werden.'],
      ],
      ['shipping labels on a 4 × 6 printer', { printer_shipping_label: 'ZDesigner GK420d' }, []],
      [
        'A4 on a printer without A4',
        { printer_packing_list: 'Photo_Only' },
        ['„Photo_Only“ kann kein A4 — Packlisten und Belege brauchen einen Bürodrucker.'],
      ],
      ['A4 on an undescribed printer', { printer_packing_list: 'Mystery' }, []],
    ];
    for (const [what, change, want] of cases) assert.deepEqual(printerWarnings({ ...base, ...change }, INFOS), want, what);
  });

  it('detects the label printer only when there is exactly one', () => {
    assert.equal(detectLabelPrinter(INFOS), null, 'two label printers');
    assert.equal(detectLabelPrinter([INFOS[0], INFOS[1]])?.name, 'Brother_62');
    assert.equal(detectLabelPrinter([INFOS[1], INFOS[4]]), null, 'none');
  });
});
