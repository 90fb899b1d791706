// The state of an order that should not go out as it stands: cancelled at
// eBay, with a cancellation request the seller has not answered, or unpaid.
// Paid orders show nothing. Shared by the live view, the buyer view, the pack
// station and the shipping view, so the same order reads the same everywhere.
import type { BadgeTone } from './index';

interface PaymentState {
  text: string;
  tone: BadgeTone;
  hint: string;
}

export const PAYMENT_STATES: Record<string, PaymentState> = {
  cancelled: { text: 'storniert', tone: 'stop', hint: 'eBay meldet die Bestellung als storniert — nicht verschicken.' },
  cancel_requested: {
    text: 'Storno beantragt',
    tone: 'warn',
    hint: 'Der Käufer hat die Stornierung beantragt — erst bei eBay zustimmen oder ablehnen.',
  },
  pending: { text: 'unbezahlt', tone: 'warn', hint: 'Noch nicht bezahlt — erst nach Zahlungseingang verschicken.' },
};

/** The states of a list of items, each once, in the order of PAYMENT_STATES. */
export function heldStates(items: readonly { payment_status?: string | null }[]): string[] {
  const present = new Set(items.map((i) => i.payment_status ?? ''));
  return Object.keys(PAYMENT_STATES).filter((s) => present.has(s));
}

/** The badge of one state; nothing for a paid order (or an unknown state). */
export function PaymentBadge({ status, prefix }: { status: string | null | undefined; prefix?: string }) {
  const state = PAYMENT_STATES[status ?? ''];
  if (!state) return null;
  return (
    <span class={`badge badge-${state.tone} payment-badge`} data-payment={status} title={state.hint}>
      {prefix}
      {state.text}
    </span>
  );
}
