// The pack station owns the scanner. A barcode scanner is a keyboard that
// types the label's code very fast and ends it with Enter; wherever the
// focus is, that code must reach the scan field:
// - in the scan field itself the field takes it as typed;
// - outside any text field (the page, a button just clicked, a list box)
//   every character goes to the scan field, and Enter ends the scan;
// - in another text field (the weight, a rename) a person types on purpose;
//   speed alone does not tell a scan there (a weight like "1,25" may be
//   typed fast). A scan is a fast run of at least three keys that forms a
//   code (a running number or item id, no decimal comma) and ends in Enter:
//   at that Enter the run is taken out of the field and scanned. Anything
//   else stays in the field as typed.
// This file decides; the hook in use-scanner.ts carries the decisions out
// on the page.

import { SCAN_KEY_GAP_MS } from '../../components/question-keys';

/** Where the key was typed. */
export type KeyTarget = 'scan' | 'typing' | 'other';

export interface KeyInfo {
  /** KeyboardEvent.key */
  key: string;
  /** event time in milliseconds */
  time: number;
  target: KeyTarget;
  /** Ctrl, Alt or Meta held: a shortcut, never part of a scan */
  modifiers: boolean;
}

export type CaptureAction =
  /** the browser handles the key as usual; `startsRun`: the first key of a new run in a typing field */
  | { kind: 'pass'; startsRun?: boolean }
  /** the key goes into the scan field instead (which takes the focus) */
  | { kind: 'append'; text: string }
  /** Enter ended a scan in a typing field: its last `undo` keys were the scanner; take them back and scan `text` */
  | { kind: 'steal'; undo: number; text: string }
  /** Enter ends the scan that the scan field holds */
  | { kind: 'submit' };

/** Keys of a scanner follow each other at most this far apart (ms); a person's do not, as a rule. */
export { SCAN_KEY_GAP_MS };
/** A run this long in a typing field, ended by Enter, may be the scanner. */
export const SCAN_RUN_KEYS = 3;

/** What a label's barcode holds: a running number ("#12", "12") or an item id; never a decimal. */
export function isScanCode(text: string): boolean {
  return /^#?[0-9A-Za-z-]+$/.test(text);
}

export class ScanCapture {
  /** the fast run of characters typed into a typing field so far */
  private run: string[] = [];
  private lastTime = -Infinity;

  constructor(
    private readonly gapMs = SCAN_KEY_GAP_MS,
    private readonly runKeys = SCAN_RUN_KEYS,
  ) {}

  /** Decides about one key; `scanText` is what the scan field holds. */
  key(k: KeyInfo, scanText: string): CaptureAction {
    const printable = k.key.length === 1 && !k.modifiers;
    const fast = k.time - this.lastTime <= this.gapMs;
    this.lastTime = k.time;

    if (k.target === 'scan' || k.modifiers) {
      this.run = [];
      return { kind: 'pass' };
    }
    if (k.target === 'other') {
      this.run = [];
      // A space outside a text field presses the focused button, as usual.
      if (printable && k.key !== ' ') return { kind: 'append', text: k.key };
      if (k.key === 'Enter' && scanText.trim() !== '') return { kind: 'submit' };
      return { kind: 'pass' };
    }
    // A typing field: people type here on purpose, the scanner only passes.
    if (k.key === 'Enter' && fast && this.run.length >= this.runKeys && isScanCode(this.run.join(''))) {
      const taken = this.run;
      this.run = [];
      return { kind: 'steal', undo: taken.length, text: taken.join('') };
    }
    if (!printable) {
      this.run = [];
      return { kind: 'pass' };
    }
    this.run = fast && this.run.length > 0 ? [...this.run, k.key] : [k.key];
    return { kind: 'pass', startsRun: this.run.length === 1 };
  }
}
