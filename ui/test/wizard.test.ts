import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { prepareArgs } from '../src/ipc/commands';
import type { PrintSettings, SenderAddress, SetupStatus } from '../src/records';
import {
  clampStep,
  closingChecks,
  DEFAULT_RELAY_URL,
  ebayConfigArgs,
  printerCheck,
  samePrintSettings,
  withSenderField,
} from '../src/wizard/wizard-logic';

const STATUS: SetupStatus = {
  onboarding_done: false,
  onboarding_step: 0,
  ebay_configured: false,
  ebay_connected: false,
  ebay_account: null,
  mock_enabled: false,
  printer_item_label: '',
  printer_packing_list: '',
  label_printed_once: false,
  sendcloud_keys: false,
  sendcloud_validated: false,
  sender_ok: false,
  cartons: 0,
  tax_mode: '',
  tax_number: false,
  relay_url: null,
};

describe('where the wizard resumes', () => {
  const cases: [number | null | undefined, number][] = [
    [0, 0],
    [3, 3],
    [6, 6],
    [9, 6],
    [-2, 0],
    [2.7, 2],
    [Number.NaN, 0],
    [null, 0],
  ];
  for (const [stored, step] of cases) it(`stored ${stored} → step ${step}`, () => assert.equal(clampStep(stored), step));
});

describe('the printer check', () => {
  it('a name on which jobs go nowhere is not a chosen printer, and says so', () => {
    const c = printerCheck({ ...STATUS, printer_item_label: 'Nicht_Vorhanden' });
    assert.equal(c.ok, false);
    assert.equal(c.label, 'Etikettendrucker wählen');
    assert.equal(c.hint, 'Sicherheitsnetz aktiv — Aufträge landen nirgends');
  });
  it('a real printer is named', () => {
    assert.deepEqual(printerCheck({ ...STATUS, printer_item_label: 'Label_Driver' }), {
      ok: true,
      label: 'Etikettendrucker: Label_Driver',
      hint: undefined,
    });
  });
  it('the closing list needs a chosen printer and a printed label both', () => {
    const printed = (s: Partial<SetupStatus>) => closingChecks({ ...STATUS, ...s })[1].ok;
    assert.equal(printed({ printer_item_label: 'Label_Driver', label_printed_once: false }), false);
    assert.equal(printed({ printer_item_label: 'Nicht_Vorhanden', label_printed_once: true }), false);
    assert.equal(printed({ printer_item_label: 'Label_Driver', label_printed_once: true }), true);
  });
  it('the closing list of a finished set-up is all ticked', () => {
    const done = closingChecks({
      ...STATUS,
      ebay_connected: true,
      printer_item_label: 'Label_Driver',
      label_printed_once: true,
      sendcloud_validated: true,
      cartons: 4,
      sender_ok: true,
      tax_mode: 'regular',
    });
    assert.deepEqual(
      done.map((c) => c.ok),
      [true, true, true, true, true, true],
    );
  });
});

describe('the forms as command arguments', () => {
  it('the eBay keys go without an empty Cert ID or relay address', () => {
    const args = ebayConfigArgs({ env: 'sandbox', clientId: ' app ', certId: '  ', ruName: 'ru', relayUrl: '' });
    assert.deepEqual(prepareArgs('ebay_save_config', args), { env: 'sandbox', clientId: 'app', ruName: 'ru' });
    const full = ebayConfigArgs({ env: 'production', clientId: 'a', certId: 'c', ruName: 'r', relayUrl: ' http://127.0.0.1:1 ' });
    assert.deepEqual(prepareArgs('ebay_save_config', full), {
      env: 'production',
      clientId: 'a',
      ruName: 'r',
      relayUrl: 'http://127.0.0.1:1',
      certId: 'c',
    });
  });
  it('an emptied optional sender field becomes none, a required one stays empty text', () => {
    const a: SenderAddress = {
      name: 'Lena',
      company: 'Wren',
      street: 'Weg',
      house_number: '1',
      street_extra: null,
      postal_code: '1',
      city: 'X',
      country_code: 'DE',
      email: null,
      phone: null,
    };
    assert.equal(withSenderField(a, 'company', '').company, null);
    assert.equal(withSenderField(a, 'name', '').name, '');
    assert.equal(withSenderField(a, 'phone', '0171').phone, '0171');
  });
  it('the sendcloud secret is left out when its field is blank', () => {
    assert.deepEqual(prepareArgs('sendcloud_save_keys', { publicKey: 'pk', secretKey: '' }), { publicKey: 'pk' });
  });
});

describe('the built-in relay address', () => {
  it('is the backend\'s own default', () => {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
    const file = path.join(root, 'config/app_config.h');
    assert.ok(existsSync(file));
    const m = /kDefaultRelayUrl\s*=\s*"([^"]+)"/.exec(readFileSync(file, 'utf8'));
    assert.equal(m?.[1], DEFAULT_RELAY_URL);
  });
});

describe('the printer form before "Weiter"', () => {
  const stored: PrintSettings = {
    printer_item_label: 'Zebra_ZPL',
    printer_shipping_label: '',
    printer_packing_list: '',
    label_mode: 'zpl',
    auto_print_labels: true,
    label_width_mm: 101.6,
    label_height_mm: 152.4,
    delivery_note_auto: 'off',
  };
  it('counts as edited when any value differs from what is stored', () => {
    assert.equal(samePrintSettings({ ...stored }, stored), true);
    assert.equal(samePrintSettings({ ...stored, printer_shipping_label: 'Zebra_ZPL' }, stored), false);
    assert.equal(samePrintSettings({ ...stored, auto_print_labels: false }, stored), false);
    assert.equal(samePrintSettings({ ...stored, label_width_mm: 62 }, stored), false);
  });
});
