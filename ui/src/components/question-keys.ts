// What a key does while a question (ConfirmDialog) is open: the question is
// modal, so nothing behind it hears a key. Escape answers "no", Tab moves
// between its buttons, Enter and Space press the focused button, and a
// barcode scanner's code, typed faster than a person types and ended with
// Enter, is refused instead of pressing that button. Pure: the unit tests
// run it.

/** A scanner's keys follow each other at most this far apart (ms); a person's, as a rule, further. */
export const SCAN_KEY_GAP_MS = 50;

export interface QuestionKeyInfo {
  /** KeyboardEvent.key */
  key: string;
  /** event time in milliseconds */
  time: number;
  shift: boolean;
  /** Ctrl, Alt or Meta held */
  modifiers: boolean;
}

export type QuestionKey =
  /** answers the question "no" */
  | { kind: 'cancel' }
  /** the focus moves to the next (or, with Shift, the previous) button of the question */
  | { kind: 'cycle'; back: boolean }
  /** heard by nothing; `suppress`: the browser's own action is kept off too */
  | { kind: 'block'; suppress: boolean }
  /** the Enter of a scan: nothing is pressed, the code is refused */
  | { kind: 'refuse'; code: string }
  /** the focused button handles it (Enter, Space) */
  | { kind: 'pass' };

export class QuestionKeys {
  private typed = '';
  private last = -Infinity;

  constructor(private readonly gapMs = SCAN_KEY_GAP_MS) {}

  key(k: QuestionKeyInfo): QuestionKey {
    const fast = k.time - this.last <= this.gapMs;
    if (k.key === 'Escape') return this.reset({ kind: 'cancel' });
    if (k.key === 'Tab') return this.reset({ kind: 'cycle', back: k.shift });
    // No view shortcut acts behind the question; Strg+digit would also switch the web view's tabs.
    if (k.modifiers) return this.reset({ kind: 'block', suppress: /^[0-9]$/.test(k.key) });
    if (k.key.length === 1 && k.key !== ' ') {
      // A question has no field to type in: a character is a scanner's (or a slip).
      this.typed = fast ? this.typed + k.key : k.key;
      this.last = k.time;
      return { kind: 'block', suppress: true };
    }
    if (k.key === 'Enter' && this.typed !== '' && fast) {
      const code = this.typed;
      return this.reset({ kind: 'refuse', code });
    }
    return this.reset({ kind: 'pass' });
  }

  private reset(answer: QuestionKey): QuestionKey {
    this.typed = '';
    this.last = -Infinity;
    return answer;
  }
}
