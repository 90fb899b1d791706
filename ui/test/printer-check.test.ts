import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { NO_PRINTER_PDF, NO_PRINTER_ZPL, printerNoticeFor } from '../src/views/live/printer-check';

describe('printing a label by hand without a label printer', () => {
  it('a chosen printer needs no word', () => {
    assert.equal(printerNoticeFor({ printer_item_label: 'Zebra_ZPL', label_mode: 'zpl' }), null);
  });
  it('a PDF label goes to the default printer, and the notice says where to choose one', () => {
    assert.equal(printerNoticeFor({ printer_item_label: '  ', label_mode: 'pdf' }), NO_PRINTER_PDF);
    assert.match(NO_PRINTER_PDF, /Einstellungen → Etikettendrucker/);
  });
  it('a ZPL label cannot print at all: refused with the way to the settings', () => {
    assert.throws(() => printerNoticeFor({ printer_item_label: '', label_mode: 'zpl' }), (e) => e === NO_PRINTER_ZPL);
    assert.match(NO_PRINTER_ZPL, /Einstellungen → Etikettendrucker/);
  });
});
