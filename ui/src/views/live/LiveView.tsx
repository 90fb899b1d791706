// "Live-Verlauf": the orders of the chosen session as they arrive, with the
// label state of every item and four figures on top. It loads the session's
// orders itself and draws only the rows near the visible part of the list.
import { memo } from 'preact/compat';
import { useCallback, useMemo, useRef } from 'preact/hooks';
import { Badge, EmptyState, HourglassIcon, PaymentBadge, SeqChip, VirtualList, type BadgeTone } from '../../components';
import { applyToOrders, useLabelStates } from '../../data/label-states';
import { useCommand } from '../../data/use-command';
import { useHeldFor } from '../../data/use-held';
import { useIdleWarmup } from '../../data/use-idle-warmup';
import { counted, formatCount, formatMoney, formatSeq, formatTimeOfDay, liveFigures, orderHaystack, orderMatches, plural } from '../../format';
import { invoke } from '../../ipc';
import type { OrderItemRow, OrderRow, QueueStats, RunAction, SessionArg } from '../../records';
import { printerNotice } from './printer-check';
import { failedJobText } from './print-problems';
import styles from './live.module.css';

export interface LiveViewProps {
  sessionId: SessionArg;
  search: string;
  queue: QueueStats | null;
  run: RunAction;
  /** tells every shown view that data changed */
  onChanged: () => void;
}

const ORDER_STATES: Record<string, [string, BadgeTone]> = {
  new: ['Neu', 'accent'],
  printed: ['Etikett gedruckt', 'neutral'],
  packed: ['Gepackt', 'neutral'],
  shipped: ['Versendet', 'ok'],
};

/** The label badge of an item: its tone, and the reason of a failure as tooltip. */
function LabelBadge({ item }: { item: OrderItemRow }) {
  if (item.printed_at) return <Badge tone="ok">✓ gedruckt</Badge>;
  if (item.print_status === 'pending') {
    const retry = item.print_error ? `Neuer Versuch folgt — zuletzt fehlgeschlagen: ${item.print_error}` : undefined;
    return (
      <Badge tone="accent" title={retry}>
        <HourglassIcon />
        in der Queue
      </Badge>
    );
  }
  if (item.print_status === 'failed') {
    return (
      <Badge tone="warn" title={item.print_error ?? 'Druckfehler ohne Angabe des Grundes'}>
        ⚠ Druckfehler
      </Badge>
    );
  }
  return <Badge tone="muted">kein Etikett</Badge>;
}

/** Why an order that arrived late carries no label of its own. */
export const FILED_LATE_HINT =
  'Kam erst an, als schon eine spätere Show lief, und steht in der Show seines Verkaufs — ohne automatisches Etikett. Bei Bedarf von Hand drucken.';

/** Figures longer than this many characters are set smaller, so that a large show's sum fits its tile. */
const LONG_FIGURE = 9;

function Tile({ label, value, tone }: { label: string; value: string; tone?: 'warn' }) {
  const classes = [styles.tileValue, tone === 'warn' && styles.tileWarn, value.length > LONG_FIGURE && 'is-long'].filter(Boolean).join(' ');
  return (
    <div class={styles.tile}>
      <div class="tile-label">{label}</div>
      <div class={classes}>{value}</div>
    </div>
  );
}

function ItemLine({ item, onPrintItem }: { item: OrderItemRow; onPrintItem: (id: number) => void }) {
  const failed = !item.printed_at && item.print_status === 'failed';
  const printText = item.printed_at ? 'Nachdrucken' : failed ? 'Erneut drucken' : 'Drucken';
  return (
    <div class={styles.itemLine} data-item={item.id}>
      <span class={styles.itemTitle}>{item.title ?? ''}</span>
      {item.sold_format === 'AUCTION' && <span class="smallcaps">Auktion</span>}
      <LabelBadge item={item} />
      {failed && item.print_error && (
        <span class={styles.itemPrintError} title={item.print_error}>
          {item.print_error}
        </span>
      )}
      {item.print_status !== 'pending' && (
        <button
          type="button"
          class="btn btn-small"
          title={item.printed_at ? 'Etikett nachdrucken' : failed ? 'Etikett erneut drucken' : 'Etikett drucken'}
          aria-label={`${printText}: ${formatSeq(item.sequence_no)} ${item.title ?? ''}`.trim()}
          onClick={() => onPrintItem(item.id)}
        >
          {printText}
        </button>
      )}
    </div>
  );
}

/** How long an item must stay without a label before the queue bar speaks of it. */
export const UNPRINTED_NOTICE_MS = 4000;

/** How long a new row takes to appear, and the stagger of the first rows. */
const APPEAR_MS = 350;
const STAGGER_MS = 35;
const STAGGER_MAX_MS = 400;

interface RowProps {
  order: OrderRow;
  /** delay of the fade-in in ms, or null for a row that is simply there */
  appearDelay: number | null;
  onPrintItem: (id: number) => void;
}

// A row draws again only when its order changed (reloads keep unchanged
// orders as the same objects).
const OrderRowView = memo(function OrderRowView({ order: o, appearDelay, onPrintItem }: RowProps) {
  const state = ORDER_STATES[o.status ?? ''] ?? [o.status ?? '', 'neutral'];
  // A cancelled sale is told apart before any badge is read: it gets no label by itself.
  const cancelled = o.payment_status === 'cancelled';
  const classes = [styles.orderRow, cancelled && styles.orderCancelled, appearDelay !== null && 'appear'].filter(Boolean).join(' ');
  return (
    <li
      class={classes}
      style={appearDelay ? { animationDelay: `${appearDelay}ms` } : undefined}
      data-order={o.id}
      data-cancelled={cancelled ? '' : undefined}
    >
      <div class={styles.orderSeqs}>
        {o.items.map((it) => (
          <SeqChip key={it.id} n={it.sequence_no} size="lg" />
        ))}
      </div>
      <div class={styles.orderMain}>
        <div class={styles.orderBuyer}>
          <span class="username">{o.buyer_username ?? ''}</span>
          {o.buyer_name && <span class="muted">{o.buyer_name}</span>}
        </div>
        {o.items.map((it) => (
          <ItemLine key={it.id} item={it} onPrintItem={onPrintItem} />
        ))}
      </div>
      <div class={styles.orderSide}>
        <div class={styles.orderTotal}>{formatMoney(o.total_amount, o.currency)}</div>
        <div class={styles.orderMeta}>
          <span class="mono muted">{formatTimeOfDay(o.created_at_remote)}</span>
          {o.filed_late && (
            <span class="badge badge-accent filed-late" title={FILED_LATE_HINT}>
              nachträglich übernommen
            </span>
          )}
          <PaymentBadge status={o.payment_status} />
          {state[0] && <Badge tone={state[1]}>{state[0]}</Badge>}
        </div>
      </div>
    </li>
  );
});

/**
 * Height of a row before it was measured: padding and border, the buyer's
 * line, one line per item (the chips beside take less). A close estimate
 * saves the list a second draw for every row that scrolls into view.
 */
function estimateRow(o: OrderRow): number {
  return 48.4 + 35.2 * Math.max(1, o.items.length);
}
const orderKey = (o: OrderRow) => o.id;

/**
 * When each order first came into the list: rows fade in only while they are
 * new (at the first load, or when a sale arrives), not when they are
 * scrolled into view.
 */
function useArrivals(orders: readonly OrderRow[] | undefined) {
  const arrived = useRef(new Map<number, number>());
  const known = useRef<readonly OrderRow[] | undefined>(undefined);
  if (orders && orders !== known.current) {
    const now = performance.now();
    const next = new Map<number, number>();
    for (const o of orders) next.set(o.id, arrived.current.get(o.id) ?? now);
    arrived.current = next;
    known.current = orders;
  }
  return arrived.current;
}

export function LiveView({ sessionId, search, queue, run, onChanged }: LiveViewProps) {
  const orders = useCommand('list_orders', { sessionId }, ['orders', 'change'], { keptBySelf: ['print'] });
  useLabelStates(orders, applyToOrders);
  const list = orders.data;
  const arrivals = useArrivals(list);
  useIdleWarmup(list, orderHaystack);
  const figures = useMemo(() => (list ? liveFigures(list) : null), [list]);
  const failedJobs = useCommand('list_print_jobs', { status: 'failed' }, ['print', 'orders', 'change'], { silent: true });
  const seqOfItem = useMemo(() => {
    const seqs = new Map<number, number | null>();
    for (const o of list ?? []) for (const i of o.items) seqs.set(i.id, i.sequence_no ?? null);
    return (itemId: number) => seqs.get(itemId);
  }, [list]);
  const found = useMemo(() => (list ? list.filter((o) => orderMatches(o, search)) : []), [list, search]);
  const unprinted = queue?.unprinted_items ?? 0;
  const unprintedLasts = useHeldFor(unprinted > 0, UNPRINTED_NOTICE_MS);

  const act = (action: () => Promise<unknown>, notice?: () => Promise<string | null>) =>
    run(async () => {
      const hint = notice ? await notice() : null;
      await action();
      onChanged();
      // The action ran; a hint about it (no printer chosen) is a warning, not a success.
      return hint ? { warning: hint } : null;
    });
  // Rows keep this one callback, so a redraw of the view does not redraw them.
  const actRef = useRef(act);
  actRef.current = act;
  const printItem = useCallback(
    (itemId: number) => void actRef.current(() => invoke('reprint_item_label', { itemId }), printerNotice),
    [],
  );

  if (!list) return <div class={`view ${styles.liveView}`} aria-busy="true" />;
  if (list.length === 0) {
    return (
      <EmptyState
        title="Noch keine Verkäufe"
        hint="Sobald ein eBay-Konto verbunden ist, erscheinen Verkäufe hier in Echtzeit. Zum Ausprobieren können Testdaten angelegt werden."
        action={{ label: 'Testdaten anlegen', onClick: () => void act(() => invoke('seed_demo_data')) }}
      />
    );
  }
  const failed = queue?.failed ?? 0;
  const lastFailure = failed > 0 ? failedJobText(failedJobs.data, seqOfItem) : '';
  const now = performance.now();

  return (
    <div class={`view ${styles.liveView}`}>
      <div class={styles.tiles}>
        <Tile label="Verkäufe" value={formatCount(figures!.sales)} />
        <Tile label="Umsatz" value={figures!.revenue} />
        <Tile label="Kunden" value={formatCount(figures!.customers)} />
        {failed > 0 ? (
          <Tile label="Druckfehler" tone="warn" value={`⚠ ${formatCount(failed)}`} />
        ) : (
          <Tile label="Druckfehler" value={formatCount(failed)} />
        )}
      </div>
      {/* Floats above the list's end, so that it never pushes the rows about. */}
      {(unprintedLasts || failed > 0) && (
        <div class={`bar bar-accent ${styles.queueBar}`} role="status">
          <span class="bar-text">
            {formatCount(unprinted)} {plural(unprinted, 'Position', 'Positionen')} ohne Etikett
            {failed > 0 && ` · ${counted(failed, 'Druckauftrag', 'Druckaufträge')} fehlgeschlagen`}
            {lastFailure}
          </span>
          <button
            type="button"
            class="btn btn-primary"
            onClick={() => void act(() => invoke('print_all_unprinted', { sessionId }), printerNotice)}
          >
            Alle nicht gedruckten jetzt drucken
          </button>
        </div>
      )}
      {found.length === 0 ? (
        <div class="view-scroll">
          <EmptyState title="Keine Treffer" hint="Suchbegriff anpassen." />
        </div>
      ) : (
        <VirtualList
          listClass="order-list"
          ariaLabel="Bestellungen"
          items={found}
          itemKey={orderKey}
          estimate={estimateRow}
          gap={8}
          renderRow={(o, i) => {
            const age = now - (arrivals.get(o.id) ?? 0);
            const delay = age < APPEAR_MS ? Math.min(i * STAGGER_MS, STAGGER_MAX_MS) : null;
            return <OrderRowView key={o.id} order={o} appearDelay={delay} onPrintItem={printItem} />;
          }}
        />
      )}
    </div>
  );
}
