import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { NUMBER_RULES, numberText, numberValue, readNumber, type NumberRule } from '../src/forms/numbers';

const label = NUMBER_RULES.labelWidth;

describe('a typed number', () => {
  it('takes a comma and a point alike, and nothing else as a number', () => {
    const cases: [string, NumberRule, number | null][] = [
      ['62,5', label, 62.5],
      ['62.5', label, 62.5],
      [' 101,6 ', label, 101.6],
      ['300', label, 300],
      ['25', label, 25],
      [',5', NUMBER_RULES.parcelWeight, 0.5],
      ['1,201', NUMBER_RULES.parcelWeight, 1.201],
      ['1,2000', NUMBER_RULES.parcelWeight, 1.2],
      ['7,', NUMBER_RULES.taxRate, 7],
      ['0', NUMBER_RULES.taxRate, 0],
      ['86400', NUMBER_RULES.intervalIdle, 86400],
      ['', NUMBER_RULES.packWeight, null],
      ['  ', NUMBER_RULES.packWeight, null],
    ];
    for (const [text, rule, want] of cases) assert.deepEqual(readNumber(text, rule), { ok: true, value: want }, text);
  });

  it('refuses with a German message that names the field', () => {
    const cases: [string, NumberRule, string][] = [
      // a lost comma: 625 mm is no label
      ['625', label, 'Etikettenbreite muss zwischen 25 und 300 mm liegen.'],
      ['24,9', label, 'Etikettenbreite muss zwischen 25 und 300 mm liegen.'],
      ['-62', label, 'Etikettenbreite muss zwischen 25 und 300 mm liegen.'],
      ['', label, 'Etikettenbreite fehlt — bitte eine Zahl zwischen 25 und 300 mm angeben.'],
      ['', NUMBER_RULES.labelHeight, 'Etikettenhöhe fehlt — bitte eine Zahl zwischen 25 und 300 mm angeben.'],
      ['abc', label, 'Etikettenbreite: „abc“ ist keine Zahl.'],
      // a thousands separator is not taken: "1.000,5" could be read two ways
      ['1.000,5', label, 'Etikettenbreite: „1.000,5“ ist keine Zahl.'],
      ['62,5 mm', label, 'Etikettenbreite: „62,5 mm“ ist keine Zahl.'],
      ['100,5', NUMBER_RULES.taxRate, 'Steuersatz muss zwischen 0 und 100 % liegen.'],
      // a minus sign before a zero is no rate of 0
      ['-0', NUMBER_RULES.taxRate, 'Steuersatz muss zwischen 0 und 100 % liegen.'],
      ['-0,0', NUMBER_RULES.taxRate, 'Steuersatz muss zwischen 0 und 100 % liegen.'],
      ['2,5', NUMBER_RULES.intervalActive, 'Intervall aktiv muss eine ganze Zahl zwischen 5 und 3600 s sein.'],
      ['2', NUMBER_RULES.intervalActive, 'Intervall aktiv muss eine ganze Zahl zwischen 5 und 3600 s sein.'],
      ['', NUMBER_RULES.intervalIdle, 'Intervall Ruhe fehlt — bitte eine ganze Zahl zwischen 15 und 86400 s angeben.'],
      ['0', NUMBER_RULES.parcelWeight, 'Gewicht muss zwischen 0,001 und 100 kg liegen.'],
      ['0', NUMBER_RULES.packWeight, 'Gewicht muss zwischen 0,001 und 100 kg liegen.'],
      // a parcel's weight goes to Sendcloud to the gram
      ['1,2005', NUMBER_RULES.parcelWeight, 'Gewicht: höchstens 3 Stellen nach dem Komma (0,001 kg).'],
      ['0.0004', NUMBER_RULES.packWeight, 'Gewicht: höchstens 3 Stellen nach dem Komma (0,001 kg).'],
      ['', NUMBER_RULES.cartonLength, 'Länge fehlt — bitte eine Zahl zwischen 0,1 und 300 cm angeben.'],
    ];
    for (const [text, rule, problem] of cases) assert.deepEqual(readNumber(text, rule), { ok: false, problem }, text);
  });

  it('shows a stored number with a comma and without grouping', () => {
    assert.equal(numberText(101.6), '101,6');
    assert.equal(numberText(19), '19');
    assert.equal(numberText(86400), '86400');
    assert.equal(numberText(null), '');
    assert.equal(numberText(0.2 + 0.4), '0,6', 'a stored sum of floats, to the thousandth');
    assert.equal(numberText(1.2345), '1,235');
    assert.equal(numberText(Number.NaN), '');
    // what a field shows reads back as the same number
    for (const n of [101.6, 152.4, 7.5, 0.001, 86400]) assert.equal(numberValue(numberText(n), { name: 'x', unit: '', min: 0, max: 1e6 }), n);
  });
});
