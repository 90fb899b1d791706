// The keys of an open question: it alone hears them. Escape answers "no",
// Tab goes round its buttons, shortcuts act on nothing behind it, and a
// scanner's code never presses a button with its Enter.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { QuestionKeys, SCAN_KEY_GAP_MS, type QuestionKey } from '../src/components/question-keys';

type Key = [key: string, gapMs: number, mods?: { shift?: boolean; modifiers?: boolean }];

/** Feeds keys ([key, ms since the previous key, held keys]) to one open question. */
function feed(keys: Key[]): QuestionKey[] {
  const question = new QuestionKeys();
  let t = 1000;
  return keys.map(([key, gap, mods]) => {
    t += gap;
    return question.key({ key, time: t, shift: mods?.shift ?? false, modifiers: mods?.modifiers ?? false });
  });
}
const show = (a: QuestionKey[]) =>
  a.map((x) =>
    x.kind === 'refuse' ? `refuse:${x.code}` : x.kind === 'block' ? `block${x.suppress ? '!' : ''}` : x.kind === 'cycle' ? `cycle${x.back ? '-back' : ''}` : x.kind,
  );

describe('keys while a question is open', () => {
  it('Escape answers no; Tab and Shift+Tab go round the buttons; Enter and Space press the focused one', () => {
    assert.deepEqual(show(feed([['Tab', 500], ['Tab', 300, { shift: true }], ['Enter', 400], [' ', 400], ['Escape', 400]])), [
      'cycle',
      'cycle-back',
      'pass',
      'pass',
      'cancel',
    ]);
  });

  it('view shortcuts act on nothing behind it; Strg+digit not even on the web view', () => {
    assert.deepEqual(show(feed([['1', 500, { modifiers: true }], ['6', 500, { modifiers: true }], ['c', 500, { modifiers: true }]])), [
      'block!',
      'block!',
      'block',
    ]);
  });

  it('a scanner\'s code ending in Enter is refused, whole, and presses nothing', () => {
    const scan: Key[] = [...'#12', 'Enter'].map((k, i) => [k, i === 0 ? 500 : 4]);
    assert.deepEqual(show(feed(scan)), ['block!', 'block!', 'block!', 'refuse:#12']);
    // Two scans in a row are two refusals.
    assert.deepEqual(show(feed([...scan, ...scan])).filter((k) => k.startsWith('refuse')), ['refuse:#12', 'refuse:#12']);
  });

  it('a key typed by a person and a later Enter: the Enter presses the focused button', () => {
    assert.deepEqual(show(feed([['x', 500], ['Enter', 400]])), ['block!', 'pass']);
    // At the edge of a scanner's pace it is still a scan; beyond it, a person.
    assert.deepEqual(show(feed([['7', 500], ['Enter', SCAN_KEY_GAP_MS]])), ['block!', 'refuse:7']);
    assert.deepEqual(show(feed([['7', 500], ['Enter', SCAN_KEY_GAP_MS + 1]])), ['block!', 'pass']);
    // A slow start does not join a later fast run.
    assert.deepEqual(show(feed([['a', 500], ['4', 300], ['2', 4], ['Enter', 4]])).at(-1), 'refuse:42');
  });
});
