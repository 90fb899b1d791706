// Asking before an action that cannot be taken back (voiding a paid label,
// discarding a shipment or pickup, disconnecting eBay, removing data): one
// small dialog, asked from anywhere with askConfirm(), drawn by the one
// <ConfirmHost/> of the page. It names what goes; Escape, the backdrop and
// "Abbrechen" (which has the focus) keep everything as it was.
import { useEffect, useRef, useState } from 'preact/hooks';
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

/** Asks the seller; true when the action is confirmed. Without a host on the page nothing is done. */
export function askConfirm(question: ConfirmQuestion): Promise<boolean> {
  if (!show) return Promise.resolve(false);
  // A question still open is answered "no" by the newer one.
  waiting?.answer(false);
  return new Promise((resolve) => {
    const asked: Asked = {
      ...question,
      answer: (yes) => {
        if (waiting === asked) {
          waiting = null;
          show?.(null);
        }
        resolve(yes);
      },
    };
    waiting = asked;
    show?.(asked);
  });
}

export function ConfirmHost() {
  const [asked, setAsked] = useState<Asked | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    show = setAsked;
    return () => {
      show = null;
      waiting?.answer(false);
    };
  }, []);
  useEffect(() => {
    if (asked) cancel.current?.focus();
  }, [asked]);
  if (!asked) return null;
  return (
    <div class="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && asked.answer(false)}>
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby={asked.text ? 'confirm-text' : undefined}
        onKeyDown={(e) => {
          // Escape answers this dialog only; the dialog or view beneath stays.
          if (e.key === 'Escape') {
            e.stopPropagation();
            asked.answer(false);
          }
        }}
      >
        <h2 id="confirm-title" class="confirm-title">
          {asked.title}
        </h2>
        {asked.text && (
          <p id="confirm-text" class="confirm-text">
            {asked.text}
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
