// Asking before an action that cannot be taken back (voiding a paid label,
// discarding a shipment, pickup or left-out order, disconnecting eBay,
// removing data): one small dialog, asked from a component with the ask
// function of useConfirm(), drawn by the one <ConfirmHost/> of the page. It
// names what goes; Escape, the backdrop and "Abbrechen" (which has the focus)
// keep everything as it was.
//
// The question is modal: the focus stays in it (Tab goes round its buttons),
// no key reaches the page behind it (no view shortcut, no Escape for the
// dialog beneath, no scan: a scanner's code is refused with a tone and
// Enter never presses a button for it), and a question whose asker goes
// away (its view or dialog closes, its shipment is gone) is answered "no"
// and closes with it.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { QuestionKeys } from './question-keys';
import './confirm-dialog.css';

export interface ConfirmQuestion {
  /** the question, naming what goes: "Label von Sendung #12 stornieren?" */
  title: string;
  /** what follows from it, in a sentence or two */
  text?: string;
  /** the button that does it: "Stornieren" */
  confirmLabel: string;
}

type Asked = ConfirmQuestion & { answer: (yes: boolean) => void };

let show: ((q: Asked | null) => void) | null = null;
let waiting: Asked | null = null;
const watchers = new Set<(open: boolean) => void>();

function announce() {
  for (const w of [...watchers]) w(waiting !== null);
}

/**
 * Asks the seller; true when the action is confirmed. Without a host on the
 * page nothing is done. `owner` collects the questions of one asker, so that
 * they can be taken back when it goes away (useConfirm does that).
 */
export function askConfirm(question: ConfirmQuestion, owner?: Set<Asked>): Promise<boolean> {
  if (!show) return Promise.resolve(false);
  // A question still open is answered "no" by the newer one.
  waiting?.answer(false);
  return new Promise((resolve) => {
    const asked: Asked = {
      ...question,
      answer: (yes) => {
        owner?.delete(asked);
        if (waiting === asked) {
          waiting = null;
          show?.(null);
          announce();
        }
        resolve(yes);
      },
    };
    owner?.add(asked);
    waiting = asked;
    show?.(asked);
    announce();
  });
}

/** The ask function of a component: its open question is answered "no" when the component goes. */
export function useConfirm(): (question: ConfirmQuestion) => Promise<boolean> {
  const mine = useRef(new Set<Asked>());
  useEffect(() => {
    const asked = mine.current;
    return () => {
      for (const q of [...asked]) q.answer(false);
    };
  }, []);
  return useCallback((question: ConfirmQuestion) => askConfirm(question, mine.current), []);
}

/** Whether a question is open now. */
export function questionOpen(): boolean {
  return waiting !== null;
}

/** Resolves once no question is open (at once when none is). */
export function questionClosed(): Promise<void> {
  if (!waiting) return Promise.resolve();
  return new Promise((resolve) => {
    const watch = (open: boolean) => {
      if (open) return;
      watchers.delete(watch);
      resolve();
    };
    watchers.add(watch);
  });
}

/** Whether a question is open, for drawing (the pack station pauses its scanner). */
export function useQuestionOpen(): boolean {
  const [open, setOpen] = useState(waiting !== null);
  useEffect(() => {
    watchers.add(setOpen);
    setOpen(waiting !== null);
    return () => void watchers.delete(setOpen);
  }, []);
  return open;
}

const REFUSED = (code: string) => `Scan „${code}“ nicht angenommen — erst diese Frage beantworten.`;

/** Draws the open question. `onRefusedScan` sounds the refusal of a scan typed while it is open. */
export function ConfirmHost({ onRefusedScan }: { onRefusedScan?: () => void }) {
  const [asked, setAsked] = useState<Asked | null>(null);
  const [refused, setRefused] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const refusedSound = useRef(onRefusedScan);
  refusedSound.current = onRefusedScan;

  useEffect(() => {
    show = (q) => {
      setRefused(null);
      setAsked(q);
    };
    return () => {
      show = null;
      waiting?.answer(false);
    };
  }, []);

  // Heard before any other key handler of the page (the host is mounted
  // first, and stops every key): while a question is open, it alone decides.
  useEffect(() => {
    const keys = new QuestionKeys();
    const buttons = () => [...(dialog.current?.querySelectorAll<HTMLElement>('button:not([disabled])') ?? [])];
    const onKey = (e: KeyboardEvent) => {
      const current = waiting;
      if (!current || e.isComposing) return;
      const decided = keys.key({
        key: e.key,
        time: e.timeStamp,
        shift: e.shiftKey,
        modifiers: e.ctrlKey || e.altKey || e.metaKey,
      });
      e.stopImmediatePropagation();
      switch (decided.kind) {
        case 'cancel':
          e.preventDefault();
          current.answer(false);
          return;
        case 'cycle': {
          e.preventDefault();
          const list = buttons();
          if (list.length === 0) return;
          const at = list.indexOf(document.activeElement as HTMLElement);
          const next = at < 0 ? 0 : (at + (decided.back ? list.length - 1 : 1)) % list.length;
          list[next].focus();
          return;
        }
        case 'block':
          if (decided.suppress) e.preventDefault();
          return;
        case 'refuse':
          e.preventDefault();
          setRefused(decided.code);
          refusedSound.current?.();
          return;
        case 'pass':
          // Enter or Space press the focused button of the question, and only that.
          if (!dialog.current?.contains(document.activeElement)) {
            e.preventDefault();
            cancel.current?.focus();
          }
      }
    };
    // The focus never stays behind the question (a click beside it, a view that takes it).
    const onFocus = (e: FocusEvent) => {
      if (waiting && dialog.current && e.target instanceof Node && !dialog.current.contains(e.target)) cancel.current?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus, true);
    };
  }, []);

  // The safe answer has the focus; once answered, the focus goes back where it was.
  useEffect(() => {
    if (!asked) return;
    const before = document.activeElement;
    cancel.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected && !waiting) before.focus();
    };
  }, [asked]);

  if (!asked) return null;
  return (
    <div class="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && asked.answer(false)}>
      <div
        ref={dialog}
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby={asked.text ? 'confirm-text' : undefined}
      >
        <h2 id="confirm-title" class="confirm-title">
          {asked.title}
        </h2>
        {asked.text && (
          <p id="confirm-text" class="confirm-text">
            {asked.text}
          </p>
        )}
        {refused !== null && (
          <p class="confirm-refused" role="alert">
            {REFUSED(refused)}
          </p>
        )}
        <div class="confirm-buttons">
          <button ref={cancel} type="button" class="btn" onClick={() => asked.answer(false)}>
            Abbrechen
          </button>
          <button type="button" class="btn btn-primary" onClick={() => asked.answer(true)}>
            {asked.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
