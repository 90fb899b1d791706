import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { canSaveEbayConfig, ebayConfigProblem, ebayFormEdited, keysetInUse, type EbayForm } from '../src/data/ebay-config';
import { prepareArgs } from '../src/ipc/commands';
import type { PrintSettings } from '../src/records';
import type { SetupStatus } from '../src/settings/settings-records';
import {
  clampStep,
  closingChecks,
  DEFAULT_RELAY_URL,
  ebayConfigArgs,
  ebayCredentialsCheck,
  inWizardWords,
  printerCheck,
  stepsInWords,
  sameRecord,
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
  it('a relay address saved on its own sends neither App ID nor RuName, so the built-in ones stay', () => {
    const args = ebayConfigArgs({ env: 'production', clientId: ' ', certId: '', ruName: '', relayUrl: ' https://relay.example.org ' });
    assert.deepEqual(prepareArgs('ebay_save_config', args), { env: 'production', relayUrl: 'https://relay.example.org' });
  });
  it('"Speichern" of the eBay form: a whole keyset, or without one a relay address or a changed environment', () => {
    const form = (f: Partial<EbayForm>): EbayForm => ({ env: 'production', clientId: '', certId: '', ruName: '', relayUrl: '', ...f });
    const cases: [string, Partial<EbayForm>, string | null, boolean][] = [
      ['nothing typed, environment as stored', {}, 'production', false],
      ['nothing stored yet, the default environment', {}, null, false],
      ['relay address alone', { relayUrl: 'https://relay.example.org' }, 'production', true],
      ['blank relay address', { relayUrl: '   ' }, 'production', false],
      ['environment changed alone', { env: 'sandbox' }, 'production', true],
      ['App ID and RuName', { clientId: 'app', ruName: 'ru' }, 'production', true],
      ['App ID, RuName and Cert ID', { clientId: 'app', ruName: 'ru', certId: 'c' }, 'sandbox', true],
      ['App ID without RuName, even with a relay address', { clientId: 'app', relayUrl: 'https://r' }, 'production', false],
      ['RuName without App ID', { ruName: 'ru' }, 'production', false],
      ['Cert ID without the ids it belongs to', { certId: 'c', relayUrl: 'https://r' }, 'production', false],
    ];
    for (const [title, f, stored, expected] of cases) assert.equal(canSaveEbayConfig(form(f), stored), expected, title);
  });
  it('leaving the eBay step: what counts as typed, and why half a keyset cannot be stored', () => {
    const form = (f: Partial<EbayForm>): EbayForm => ({ env: 'production', clientId: '', certId: '', ruName: '', relayUrl: 'https://r', ...f });
    const cases: [string, Partial<EbayForm>, boolean, RegExp | null][] = [
      ['as loaded', {}, false, null],
      ['blanks around what is stored', { relayUrl: ' https://r ' }, false, null],
      ['relay address changed', { relayUrl: 'https://other' }, true, null],
      ['environment changed', { env: 'sandbox' }, true, null],
      ['a Cert ID typed alone', { certId: 'c' }, true, /^Cert ID ohne Keyset/],
      ['App ID without RuName', { clientId: 'app' }, true, /^RuName fehlt/],
      ['RuName without App ID', { ruName: 'ru' }, true, /^App ID fehlt/],
      ['a whole keyset', { clientId: 'app', ruName: 'ru', certId: 'c' }, true, null],
    ];
    for (const [title, f, edited, problem] of cases) {
      assert.equal(ebayFormEdited(form(f), form({})), edited, title);
      const text = ebayConfigProblem(form(f));
      if (problem) assert.match(text ?? '', problem, title);
      else assert.equal(text, null, title);
    }
  });
  it('the keyset section starts open only for a stored sandbox or own keyset', () => {
    const cases: [string, { env: string; client_id: string | null; ru_name: string | null }, boolean][] = [
      ['fresh installation', { env: 'production', client_id: null, ru_name: null }, false],
      ['stored sandbox', { env: 'sandbox', client_id: null, ru_name: null }, true],
      ['own App ID', { env: 'production', client_id: 'app', ru_name: null }, true],
      ['own RuName', { env: 'production', client_id: null, ru_name: 'ru' }, true],
      ['stored empty ids', { env: 'production', client_id: '', ru_name: '' }, false],
    ];
    for (const [title, status, expected] of cases) assert.equal(keysetInUse(status), expected, title);
  });
  it('the credentials check is ticked for an own keyset and after a sign-in through the server', () => {
    assert.deepEqual(ebayCredentialsCheck({ ebay_configured: false, ebay_connected: false }), {
      ok: false,
      label: 'Zugangsdaten hinterlegt (App ID, Cert ID, RuName)',
    });
    assert.equal(ebayCredentialsCheck({ ebay_configured: true, ebay_connected: false }).ok, true);
    assert.equal(ebayCredentialsCheck({ ebay_configured: true, ebay_connected: true }).hint, undefined);
    assert.deepEqual(ebayCredentialsCheck({ ebay_configured: false, ebay_connected: true }), {
      ok: true,
      label: 'Zugangsdaten hinterlegt',
      hint: 'liegen beim PARCELWREN-Server',
    });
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

describe("the wizard's own words", () => {
  it('a program text that sends the seller to the settings points here in the wizard', () => {
    const cases: [string, string][] = [
      [
        'Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.',
        'Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key hier im Assistenten prüfen.',
      ],
      [
        'Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.',
        'Absenderadresse fehlt. Bitte zuerst hier im Assistenten unter „Absender“ eintragen.',
      ],
      ['Drucker nicht gefunden', 'Drucker nicht gefunden'],
    ];
    for (const [given, shown] of cases) assert.equal(inWizardWords(given), shown);
  });
  it('the welcome counts the steps its list names', () => {
    assert.equal(stepsInWords(5), 'fünf');
    assert.equal(stepsInWords(6), 'sechs');
    assert.equal(stepsInWords(12), '12');
    const welcome = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../src/wizard/steps/WelcomeStep.tsx'), 'utf8');
    assert.doesNotMatch(welcome, /In (?:sechs|fünf) kurzen/, 'the count comes from the list');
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
    assert.equal(sameRecord({ ...stored }, stored), true);
    assert.equal(sameRecord({ ...stored, printer_shipping_label: 'Zebra_ZPL' }, stored), false);
    assert.equal(sameRecord({ ...stored, auto_print_labels: false }, stored), false);
    assert.equal(sameRecord({ ...stored, label_width_mm: 62 }, stored), false);
    // a size typed as no usable number is an edit, which the form's check then stops
    assert.equal(sameRecord({ ...stored, label_width_mm: Number.NaN }, stored), false);
  });
});
