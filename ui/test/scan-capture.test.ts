// The scanner capture: which keys go where, for a scanner (fast keys ending
// in Enter) and for a person typing, wherever the focus is.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ScanCapture, SCAN_KEY_GAP_MS, type CaptureAction, type KeyTarget } from '../src/views/packing/scan-capture';

/** Feeds keys ([key, ms since the previous key]) typed into `target`; returns the actions. */
function feed(target: KeyTarget, keys: [string, number][], scanText = (a: CaptureAction[]) => a.filter((x) => x.kind === 'append').map((x) => (x as { text: string }).text).join('')) {
  const capture = new ScanCapture();
  let t = 1000;
  const actions: CaptureAction[] = [];
  for (const [key, gap] of keys) {
    t += gap;
    actions.push(capture.key({ key, time: t, target, modifiers: false }, scanText(actions)));
  }
  return actions;
}
const scanner = (code: string): [string, number][] => [...code, 'Enter'].map((k, i) => [k, i === 0 ? 500 : 4]);
const person = (text: string): [string, number][] => [...text].map((k) => [k, 180]);
const kinds = (a: CaptureAction[]) => a.map((x) => (x.kind === 'append' || x.kind === 'steal' ? `${x.kind}:${x.text}` : x.kind));

describe('scanner capture', () => {
  it('leaves the scan field to itself', () => {
    assert.deepEqual(kinds(feed('scan', scanner('00000042'))), Array(9).fill('pass'));
  });

  it('outside any text field: every character goes to the scan field, Enter ends the scan', () => {
    // after a click on a button the focus is on the button or the page
    assert.deepEqual(kinds(feed('other', scanner('#12'))), ['append:#', 'append:1', 'append:2', 'submit']);
  });

  it('outside any text field: Enter with an empty scan field and Space press the focused button as usual', () => {
    assert.deepEqual(kinds(feed('other', [['Enter', 500], [' ', 500]])), ['pass', 'pass']);
  });

  it('in the weight field: a person types slowly and keeps what is typed', () => {
    assert.deepEqual(kinds(feed('typing', person('1,25'))), ['pass', 'pass', 'pass', 'pass']);
  });

  it('in the weight field: the scanner\'s fast code and its Enter are taken out at the Enter', () => {
    const a = feed('typing', scanner('00000042'));
    assert.deepEqual(a[0], { kind: 'pass', startsRun: true });
    assert.deepEqual(a[1], { kind: 'pass', startsRun: false });
    assert.deepEqual(a[8], { kind: 'steal', undo: 8, text: '00000042' });
    assert.deepEqual(kinds(feed('typing', scanner('#12'))), ['pass', 'pass', 'pass', 'steal:#12']);
  });

  it('in the weight field: a weight typed as fast as a scanner stays a weight', () => {
    const cases: [string, [string, number][]][] = [
      ['fast, no Enter', [...'1,25'].map((k, i): [string, number] => [k, i === 0 ? 500 : 30])],
      ['fast, with Enter', scanner('1,25')],
      ['point as separator', scanner('0.8')],
      ['a fast Enter after two keys', scanner('12')],
      ['a slow Enter after a fast code', [...scanner('471').slice(0, 3), ['Enter', 400]]],
    ];
    for (const [name, keys] of cases) {
      assert.ok(kinds(feed('typing', keys)).every((k) => k === 'pass'), name);
    }
  });

  it('in the weight field: a slow weight, then a scan, then slow typing again', () => {
    const keys: [string, number][] = [...person('1,5'), ...scanner('471'), ...person('0')];
    assert.deepEqual(kinds(feed('typing', keys)), ['pass', 'pass', 'pass', 'pass', 'pass', 'pass', 'steal:471', 'pass']);
  });

  it('two quick keys of a person are no scan', () => {
    assert.deepEqual(kinds(feed('typing', [['1', 500], [',', 20], ['5', 300]])), ['pass', 'pass', 'pass']);
  });

  it('a key exactly at the gap still counts as fast; one beyond does not', () => {
    const at = feed('typing', [['a', 500], ['b', SCAN_KEY_GAP_MS], ['c', SCAN_KEY_GAP_MS], ['Enter', SCAN_KEY_GAP_MS]]);
    assert.equal(at[3].kind, 'steal');
    const beyond = feed('typing', [['a', 500], ['b', SCAN_KEY_GAP_MS + 1], ['c', SCAN_KEY_GAP_MS], ['Enter', SCAN_KEY_GAP_MS]]);
    assert.equal(beyond[3].kind, 'pass');
  });

  it('shortcuts and other keys break a run and are never taken', () => {
    const capture = new ScanCapture();
    const k = (key: string, time: number, target: KeyTarget, modifiers = false) => capture.key({ key, time, target, modifiers }, '').kind;
    assert.equal(k('3', 0, 'other', true), 'pass', 'Strg+3');
    assert.equal(k('a', 10, 'typing'), 'pass');
    assert.equal(k('Backspace', 12, 'typing'), 'pass');
    assert.equal(k('b', 14, 'typing'), 'pass');
    assert.equal(k('c', 16, 'typing'), 'pass', 'the run started again after Backspace');
    assert.equal(k('d', 18, 'typing'), 'pass');
    assert.equal(k('Enter', 20, 'typing'), 'steal', 'b, c, d and Enter were the scanner');
  });
});
