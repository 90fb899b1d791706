import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { detectedLabelPrinter, printerOptionText, printerWarnings, withItemPrinter } from '../src/data/printer-choice';
import type { PrinterInfo } from '../src/records';

const info = (name: string, cls: string, max_width_mm: number, extra: Partial<PrinterInfo> = {}): PrinterInfo => ({
  name,
  class: cls,
  hint: `Hinweis ${name}`,
  max_width_mm,
  supports_a4: false,
  supports_4x6: false,
  zpl: false,
  ...extra,
});

const ROLL62 = info('Brother_QL', 'label_roll', 62);
const THERMO = info('Zebra_GK420d', 'thermo4x6', 104, { supports_4x6: true, zpl: true });
// The backend's word for ZPL counts, not how the name looks.
const ZEBRA_LOOKALIKE = info('Zebra_Lookalike', 'thermo4x6', 104, { supports_4x6: true });
const OFFICE = info('HP LaserJet', 'office', 216, { supports_a4: true, supports_4x6: true });
const SMALL = info('Receipt80', 'label_roll', 80);
const ODD = info('Odd_Printer', 'unknown', 0);
// A 4×6 label printer that prints no ZPL at all (its own raster language).
const DYMO = info('DYMO_LabelWriter_4XL', 'thermo4x6', 104, { supports_4x6: true, no_zpl: true });
const INFOS = [ROLL62, THERMO, OFFICE, SMALL, ODD, ZEBRA_LOOKALIKE, DYMO];

const base = {
  printer_item_label: '',
  printer_shipping_label: '',
  printer_packing_list: '',
  label_mode: 'pdf',
  label_width_mm: 101.6,
  label_height_mm: 152.4,
};

describe('printer warnings', () => {
  const cases: { name: string; settings: Partial<typeof base>; expect: RegExp[] }[] = [
    { name: 'nothing chosen', settings: {}, expect: [] },
    {
      name: 'a 4×6 label on a 62 mm roll',
      settings: { printer_item_label: 'Brother_QL' },
      expect: [/^Etikettengröße 101,6 × 152,4 mm passt nicht auf „Brother_QL“ \(Rolle bis 62 mm breit\)\.$/],
    },
    { name: '62 × 29 on a 62 mm roll fits (62 is not above 62.5)', settings: { printer_item_label: 'Brother_QL', label_width_mm: 62, label_height_mm: 29 }, expect: [] },
    { name: '29 × 100 fits a 62 mm roll turned (the smaller side counts)', settings: { printer_item_label: 'Brother_QL', label_width_mm: 29, label_height_mm: 100 }, expect: [] },
    { name: '63 × 70 on a 62 mm roll does not', settings: { printer_item_label: 'Brother_QL', label_width_mm: 63, label_height_mm: 70 }, expect: [/^Etikettengröße 63 × 70 mm/] },
    {
      name: 'ZPL to an office printer: office warning first, then the ZPL one',
      settings: { printer_item_label: 'HP LaserJet', label_mode: 'zpl' },
      expect: [/^„HP LaserJet“ ist ein Bürodrucker/, /^Druckweg „ZPL“ ist gewählt, aber „HP LaserJet“/],
    },
    { name: 'ZPL to a printer the backend says takes ZPL', settings: { printer_item_label: 'Zebra_GK420d', label_mode: 'zpl' }, expect: [] },
    { name: 'ZPL to a printer the backend says does not', settings: { printer_item_label: 'Zebra_Lookalike', label_mode: 'zpl' }, expect: [/^Druckweg „ZPL“ ist gewählt, aber „Zebra_Lookalike“/] },
    { name: 'ZPL to an undescribed name still warns', settings: { printer_item_label: 'Gone_Printer', label_mode: 'zpl' }, expect: [/^Druckweg „ZPL“/] },
    { name: 'shipping labels on a narrow roll', settings: { printer_shipping_label: 'Brother_QL' }, expect: [/^„Brother_QL“ ist eine schmale Etikettenrolle/] },
    {
      name: 'shipping printer of unknown class without 4×6 or A4',
      settings: { printer_shipping_label: 'Odd_Printer' },
      expect: [],
    },
    {
      name: 'ZPL with a shipping printer that prints none: its labels are bought as PDF, and the page says why',
      settings: { printer_shipping_label: 'DYMO_LabelWriter_4XL', label_mode: 'zpl' },
      expect: [/^„DYMO_LabelWriter_4XL“ druckt kein ZPL — Versandlabels werden für diesen Drucker deshalb als PDF gekauft\.$/],
    },
    { name: 'the same printer with PDF needs no word', settings: { printer_shipping_label: 'DYMO_LabelWriter_4XL' }, expect: [] },
    { name: 'A4 printer that cannot print A4', settings: { printer_packing_list: 'Zebra_GK420d' }, expect: [/^„Zebra_GK420d“ kann kein A4/] },
    {
      name: 'all at once, in order',
      settings: { printer_item_label: 'HP LaserJet', printer_shipping_label: 'Receipt80', printer_packing_list: 'Brother_QL', label_mode: 'zpl' },
      expect: [/Bürodrucker/, /schmale Etikettenrolle/, /Druckweg „ZPL“/, /kann kein A4/],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = printerWarnings({ ...base, ...c.settings }, INFOS);
      assert.equal(got.length, c.expect.length, got.join('\n'));
      c.expect.forEach((re, i) => assert.match(got[i], re));
    });
  }

  it('a shipping printer that reports its width but neither 4×6 nor A4 may cut labels', () => {
    const narrowOffice = info('Mini', 'office', 90);
    assert.deepEqual(printerWarnings({ ...base, printer_shipping_label: 'Mini' }, [narrowOffice]), [
      '„Mini“ meldet kein 100 × 150 mm / A6-Format — Versandlabels könnten abgeschnitten werden.',
    ]);
  });
});

describe('printer entries and the one label printer', () => {
  it('an entry shows the hint of a known class only', () => {
    assert.equal(printerOptionText('Brother_QL', INFOS), 'Brother_QL — Hinweis Brother_QL');
    assert.equal(printerOptionText('Odd_Printer', INFOS), 'Odd_Printer');
    assert.equal(printerOptionText('Not_Described', INFOS), 'Not_Described');
  });
  it('is found only when exactly one is installed', () => {
    assert.equal(detectedLabelPrinter([OFFICE, THERMO, ODD])?.name, 'Zebra_GK420d');
    assert.equal(detectedLabelPrinter([OFFICE, ROLL62, THERMO]), null);
    assert.equal(detectedLabelPrinter([OFFICE, ODD]), null);
  });
});

describe('choosing the sale-label printer', () => {
  // [what, shipping printer before, item printer before, chosen, shipping printer after]
  const cases: [string, string, string, string, string][] = [
    ['a 4×6 printer is taken for shipping labels while none is chosen', '', '', 'Zebra_GK420d', 'Zebra_GK420d'],
    ['and while the shipping printer was the old sale-label printer', 'Odd_Printer', 'Odd_Printer', 'Zebra_GK420d', 'Zebra_GK420d'],
    ['a shipping printer of its own stays', 'HP LaserJet', '', 'Zebra_GK420d', 'HP LaserJet'],
    ['a narrow roll cannot take shipping labels', '', '', 'Brother_QL', ''],
    ['an office printer is not taken either', '', '', 'HP LaserJet', ''],
    ['an undescribed printer is not taken', '', '', 'Not_Described', ''],
    ['the default for sale labels takes the following shipping printer back to A4', 'Zebra_GK420d', 'Zebra_GK420d', '', ''],
  ];
  for (const [what, shipping, item, chosen, after] of cases) {
    it(what, () => {
      const next = withItemPrinter({ ...base, printer_item_label: item, printer_shipping_label: shipping }, chosen, INFOS);
      assert.equal(next.printer_item_label, chosen);
      assert.equal(next.printer_shipping_label, after);
      assert.equal(next.label_mode, 'pdf', 'the rest stays');
    });
  }
});
