// Display elements that several views share.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { formatSeq } from '../format';
import './components.css';

export { VirtualList } from './VirtualList';

/** A running number in its chip; "lg" for the live view and packing mode. */
export function SeqChip({ n, size = 'sm' }: { n: number | null | undefined; size?: 'sm' | 'lg' }) {
  return <span class={`seq-chip seq-chip-${size}`}>{formatSeq(n)}</span>;
}

/** The block a view shows when it has nothing (or a filter leaves nothing). */
export function EmptyState({
  title,
  hint,
  action,
}: {
  title: string;
  hint?: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div class="empty-state">
      <div class="empty-title">{title}</div>
      {hint && <div class="empty-hint">{hint}</div>}
      {action && (
        <button type="button" class="btn btn-primary" onClick={action.onClick}>
          {action.label}
        </button>
      )}
    </div>
  );
}

const SLOW_HINT = ' · Anbieter antwortet langsam, das kann bis zu einer Minute dauern.';

/** Shown while a call to an outside provider runs; after 5 s it says that this can take a while. */
export function BusyLabel({ text }: { text: string }) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSlow(true), 5000);
    return () => clearTimeout(timer);
  }, []);
  return (
    <span class="busy" role="status" aria-live="polite">
      <span class="busy-ring" aria-hidden="true" />
      {slow ? text + SLOW_HINT : text}
    </span>
  );
}

/** A round filter button; the selected one in accent colours. */
export function Pill({
  selected,
  onClick,
  children,
  title,
}: {
  selected: boolean;
  onClick: () => void;
  children: ComponentChildren;
  title?: string;
}) {
  return (
    <button type="button" class={selected ? 'pill is-selected' : 'pill'} aria-pressed={selected} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export type BadgeTone = 'accent' | 'ok' | 'warn' | 'neutral' | 'muted' | 'stop';

/** A small pill badge in the colours of its state. */
export function Badge({ tone, children, title }: { tone: BadgeTone; children: ComponentChildren; title?: string }) {
  return (
    <span class={`badge badge-${tone}`} title={title}>
      {children}
    </span>
  );
}

/**
 * An hourglass, for a label that waits in the print queue. Drawn here because
 * neither the bundled fonts nor a plain system has the hourglass character.
 */
export function HourglassIcon() {
  return (
    <svg class="icon" viewBox="0 0 12 16" width="9" height="12" aria-hidden="true" focusable="false">
      <path
        d="M1.5 1h9M1.5 15h9M2.5 1v2.5L6 8l3.5-4.5V1M2.5 15v-2.5L6 8l3.5 4.5V15"
        fill="none"
        stroke="currentColor"
        stroke-width="1.4"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
      <path d="M4 13.5h4L6 11z" fill="currentColor" />
    </svg>
  );
}

export { heldStates, PAYMENT_STATES, PaymentBadge } from './PaymentBadge';
export { ConfirmHost, questionClosed, questionOpen, useConfirm, useQuestionOpen, type ConfirmQuestion } from './ConfirmDialog';
