// Carries out the scan capture's decisions (scan-capture.ts) on the page
// while the pack station is shown, keeps the focus on the scan field after
// every button, and tells whether a scan can reach the field at all.
import type { RefObject } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { ScanCapture, type KeyTarget } from './scan-capture';

const TEXT_INPUTS = new Set(['text', 'search', 'number', 'tel', 'email', 'url', 'password', '']);

function targetKind(el: EventTarget | null, field: HTMLInputElement | null): KeyTarget {
  if (el === field) return 'scan';
  if (el instanceof HTMLTextAreaElement) return 'typing';
  if (el instanceof HTMLInputElement && TEXT_INPUTS.has(el.type)) return 'typing';
  if (el instanceof HTMLElement && el.isContentEditable) return 'typing';
  return 'other';
}

interface Snapshot {
  el: HTMLInputElement | HTMLTextAreaElement;
  value: string;
  start: number | null;
  end: number | null;
}

/** Types `text` at the end of the scan field and gives it the focus. */
function typeInto(field: HTMLInputElement, text: string) {
  field.focus();
  field.value += text;
  field.setSelectionRange(field.value.length, field.value.length);
}

export interface ScannerOptions {
  field: RefObject<HTMLInputElement>;
  /** the pack station, whose buttons must not keep the focus */
  root: RefObject<HTMLElement>;
  /** false while something covers the pack station (a dialog) */
  enabled: boolean;
  onScan: (code: string) => void;
}

export interface Scanner {
  /** false: a scan cannot reach the field now (the window is in the background, a dialog covers the station) */
  ready: boolean;
  /** the user clicked the station: the field takes the focus, the scanner is ready again */
  resume: () => void;
}

/** Runs the scanner capture while the pack station is shown. */
export function useScanner({ field, root, enabled, onScan }: ScannerOptions): Scanner {
  const [windowActive, setWindowActive] = useState(
    () => typeof document === 'undefined' || (document.hasFocus() && document.visibilityState !== 'hidden'),
  );
  const scan = useRef(onScan);
  scan.current = onScan;

  useEffect(() => {
    const update = () => setWindowActive(document.hasFocus() && document.visibilityState !== 'hidden');
    // Focus inside the page (a click on "hier klicken") means the window has it again.
    const onFocus = () => setWindowActive(document.visibilityState !== 'hidden');
    const onBlur = () => setWindowActive(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('focusin', onFocus);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('focusin', onFocus);
      document.removeEventListener('visibilitychange', update);
    };
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const capture = new ScanCapture();
    let snapshot: Snapshot | null = null;

    const onKey = (e: KeyboardEvent) => {
      const input = field.current;
      if (!input || e.isComposing) return;
      const target = targetKind(e.target, input);
      const action = capture.key(
        { key: e.key, time: e.timeStamp, target, modifiers: e.ctrlKey || e.altKey || e.metaKey },
        input.value,
      );
      switch (action.kind) {
        case 'pass':
          if (action.startsRun && (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement)) {
            const el = e.target;
            snapshot = { el, value: el.value, start: el.selectionStart, end: el.selectionEnd };
          }
          return;
        case 'append':
          e.preventDefault();
          typeInto(input, action.text);
          return;
        case 'steal':
          // The Enter is the scanner's: the field's own Enter (finishing) must not see it.
          e.preventDefault();
          e.stopPropagation();
          if (snapshot) {
            // Put the field back as it was before the run, and let its owner hear of it.
            const { el, value, start, end } = snapshot;
            el.value = value;
            if (start !== null && end !== null) el.setSelectionRange(start, end);
            el.dispatchEvent(new Event('input', { bubbles: true }));
            snapshot = null;
          }
          input.focus();
          scan.current(action.text);
          return;
        case 'submit': {
          e.preventDefault();
          const code = input.value;
          input.value = '';
          input.focus();
          scan.current(code);
        }
      }
    };

    // Buttons of the pack station do not take the focus from the scan field
    // (a click still clicks); a button used by keyboard hands it back at once.
    const onMouseDown = (e: MouseEvent) => {
      const el = e.target instanceof Element ? e.target.closest('button, [role="button"]') : null;
      if (el && root.current?.contains(el)) e.preventDefault();
    };
    const onClick = (e: MouseEvent) => {
      const el = e.target instanceof Element ? e.target.closest('button, [role="button"]') : null;
      if (el && root.current?.contains(el)) field.current?.focus();
    };
    // Focus that falls to the page (a clicked button left the list) returns at once.
    const onFocusOut = (e: FocusEvent) => {
      if (e.relatedTarget) return;
      requestAnimationFrame(() => {
        const active = document.activeElement;
        if (!active || active === document.body) field.current?.focus();
      });
    };
    const timer = setInterval(() => {
      const active = document.activeElement;
      if (!active || active === document.body) field.current?.focus();
    }, 1000);

    window.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onMouseDown, true);
    document.addEventListener('click', onClick);
    document.addEventListener('focusout', onFocusOut);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onMouseDown, true);
      document.removeEventListener('click', onClick);
      document.removeEventListener('focusout', onFocusOut);
      clearInterval(timer);
    };
  }, [enabled, field, root]);

  const resume = useCallback(() => {
    setWindowActive(document.visibilityState !== 'hidden');
    field.current?.focus();
  }, [field]);
  return { ready: enabled && windowActive, resume };
}
