// Display elements that several views share.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { formatSeq } from './format';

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
export function Badge({ tone, children }: { tone: BadgeTone; children: ComponentChildren }) {
  return <span class={`badge badge-${tone}`}>{children}</span>;
}
