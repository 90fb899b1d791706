// The pack station owns the scanner. A barcode scanner is a keyboard that
// types the label's code very fast and ends it with Enter; wherever the
// focus is, that code must reach the scan field:
// - in the scan field itself the field takes it as typed;
// - outside any text field (the page, a button just clicked, a list box)
//   every character goes to the scan field, and Enter ends the scan;
// - in another text field (the weight, a rename) a person types on purpose,
//   slowly; a fast run of keys there is the scanner: from the third key of
//   such a run on, the run is taken out of that field and continues in the
//   scan field.
// This file decides; the hook in use-scanner.ts carries the decisions out
// on the page.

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
  /** the typing field's last `undo` keys were the scanner: take them back, then type `text` into the scan field */
  | { kind: 'steal'; undo: number; text: string }
  /** Enter ends the scan that the scan field holds */
  | { kind: 'submit' };

/** Keys of a scanner follow each other faster than this (ms); a person's do not, as a rule. */
export const SCAN_KEY_GAP_MS = 50;
/** A run this long in a typing field is taken for the scanner. */
export const SCAN_RUN_KEYS = 3;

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
    if (!printable) {
      this.run = [];
      return { kind: 'pass' };
    }
    this.run = fast && this.run.length > 0 ? [...this.run, k.key] : [k.key];
    if (this.run.length < this.runKeys) return { kind: 'pass', startsRun: this.run.length === 1 };
    const taken = this.run;
    this.run = [];
    return { kind: 'steal', undo: taken.length - 1, text: taken.join('') };
  }
}
