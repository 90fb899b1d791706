// "Versand": the shipments of the chosen session, from the draft that the
// pack station made to the reported parcel. The list filters by state and
// search, and acts on all at once (print the labels, report the tracking);
// each shipment is a card (ShipmentCard.tsx) with its purchase panel
// (PurchasePanel.tsx). Loads the shipments itself and draws only the cards
// near the visible part of the list (a show can leave thousands).
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import { BusyLabel, EmptyState, VirtualList } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatCents } from '../../format';
import { invoke } from '../../ipc';
import type { RunAction, SessionArg } from '../../records';
import { PickupsPanel } from './PickupsPanel';
import { ShipmentCard, type CardActions } from './ShipmentCard';
import {
  boughtNotice,
  boughtProblem,
  buyable,
  filterShipments,
  postageCents,
  printable,
  reportAllNotice,
  reportable,
  stateCounts,
  toggleState,
  type Shipment,
} from './shipping-logic';
import styles from './shipping.module.css';

export interface ShippingViewProps {
  sessionId: SessionArg;
  /** runs an action: its text becomes the notice, its failure the error */
  run: RunAction;
  /** tells the other views that data changed */
  onChanged: () => void;
}

/** The running action: a shipment id, or -1 for printing all, -2 for reporting all. */
interface Running {
  id: number;
  text: string;
}
const PRINT_ALL = -1;
const REPORT_ALL = -2;
const NO_ARGS = {};

/** Height of a card before it was measured: head, facts and buttons; the purchase panel when open. */
function estimateCard(open: boolean): number {
  return 62 + (open ? 150 : 0);
}
const shipmentKey = (s: Shipment) => s.id;

export function ShippingView({ sessionId, run, onChanged }: ShippingViewProps) {
  // Packing makes drafts, the print queue marks labels printed, the other
  // views' changes may touch a shipment: each reloads the list.
  const loaded = useCommand('list_shipments', { sessionId }, ['orders', 'print', 'change']);
  const sizesLoaded = useCommand('list_package_sizes', NO_ARGS, ['change'], { silent: true });
  const shipments = loaded.data;
  const sizes = sizesLoaded.data ?? [];
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());
  const [running, setRunning] = useState<Running | null>(null);
  // A show leaves hundreds of shipments: the seller narrows them to one state and finds one buyer or parcel.
  const [stateFilter, setStateFilter] = useState<string | null>(null);
  const [query, setQuery] = useState('');

  // The actions live in a ref, so that the cards keep one callback object.
  const current = useRef({ run, onChanged, reload: loaded.reload });
  current.current = { run, onChanged, reload: loaded.reload };
  const actions = useMemo<CardActions>(() => {
    const act: CardActions['act'] = (id, text, action) =>
      current.current.run(async () => {
        setRunning({ id, text });
        try {
          return await action();
        } finally {
          setRunning(null);
          current.current.onChanged();
        }
      });
    return {
      toggle: (id) =>
        setOpen((prev) => {
          const next = new Set(prev);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        }),
      act,
      bought: (id, bought) => {
        setOpen((prev) => {
          const next = new Set(prev);
          next.delete(id);
          return next;
        });
        // A label that cannot go to a printer is bought all the same: the
        // seller learns at once why it was not queued and how to fix it.
        const problem = boughtProblem(bought);
        void current.current.run(async () => {
          if (problem) throw problem;
          return boughtNotice(bought);
        });
        current.current.onChanged();
      },
      changed: () => current.current.onChanged(),
      run: (action) => current.current.run(action),
    };
  }, []);

  const figures = useMemo(
    () =>
      shipments
        ? {
            counts: stateCounts(shipments),
            toPrint: printable(shipments),
            toReport: reportable(shipments),
            postage: postageCents(shipments),
          }
        : null,
    [shipments],
  );
  const shown = useMemo(
    () => (shipments ? filterShipments(shipments, { state: stateFilter, query }) : []),
    [shipments, stateFilter, query],
  );
  const estimate = useCallback((s: Shipment) => estimateCard(open.has(s.id) && buyable(s)), [open]);

  if (!shipments || !figures) return <div class="view" data-view="shipping" aria-busy="true" />;
  if (shipments.length === 0) {
    return (
      <div class="view" data-view="shipping">
        <EmptyState
          title="Keine Sendungen"
          hint="Sendungen entstehen im Packmodus („Fertig gepackt → Sendung anlegen“). Hier kaufst du dann das Label, druckst es und meldest das Tracking an eBay."
        />
      </div>
    );
  }

  const { counts, toPrint, toReport, postage } = figures;
  const printAll = () =>
    actions.act(PRINT_ALL, 'Labels werden in die Druckqueue gestellt …', async () => {
      for (const s of toPrint) await invoke('print_shipping_label', { shipmentId: s.id });
      return `${toPrint.length} Versandlabels in die Druckqueue gestellt.`;
    });
  const reportAll = () =>
    actions.act(REPORT_ALL, 'Tracking wird an eBay übermittelt …', async () => {
      let orders = 0;
      let failures = 0;
      for (const s of toReport) {
        try {
          const r = await invoke('report_shipment_tracking', { shipmentId: s.id });
          orders += r.orders_reported;
        } catch {
          failures += 1;
        }
      }
      return reportAllNotice(toReport.length, orders, failures);
    });

  return (
    <div class="view" data-view="shipping">
      <div class={`toolbar ${styles.shippingCounters}`}>
        <button
          type="button"
          class={stateFilter === null ? `pill ${styles.stateFilterAll} is-selected` : `pill ${styles.stateFilterAll}`}
          aria-pressed={stateFilter === null}
          onClick={() => setStateFilter(null)}
        >
          Alle
        </button>
        {counts.map((c) => (
          <button
            key={c.state}
            type="button"
            class={`badge badge-${c.tone} ${styles.stateFilter}${stateFilter === c.state ? ' is-selected' : ''}`}
            aria-pressed={stateFilter === c.state}
            title={stateFilter === c.state ? 'Filter aufheben' : `Nur „${c.text}“ zeigen`}
            onClick={() => setStateFilter((current) => toggleState(current, c.state))}
          >
            {c.text} {c.count}
          </button>
        ))}
        <span class={styles.shippingPostage}>· Porto gesamt {formatCents(postage)}</span>
        <input
          type="search"
          class={`field ${styles.shippingSearch}`}
          placeholder="Käufer, #Nr., Tracking"
          aria-label="Sendungen suchen"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <span class={styles.shippingBulk}>
          {running && running.id < 0 && <BusyLabel text={running.text} />}
          <button type="button" class="btn btn-small" disabled={toPrint.length === 0 || running !== null} onClick={printAll}>
            Alle Labels drucken ({toPrint.length})
          </button>
          <button type="button" class="btn btn-small" disabled={toReport.length === 0 || running !== null} onClick={reportAll}>
            Tracking für alle übermitteln ({toReport.length})
          </button>
        </span>
      </div>
      <PickupsPanel run={run} onChanged={onChanged} />
      {shown.length === 0 && <p class={`muted ${styles.shippingNoMatch}`}>Keine Sendung passt zu Filter und Suche.</p>}
      <VirtualList
        listClass={`card-list ${styles.shipmentList}`}
        ariaLabel="Sendungen"
        items={shown}
        itemKey={shipmentKey}
        estimate={estimate}
        gap={6}
        renderRow={(s) => (
          <ShipmentCard
            key={s.id}
            shipment={s}
            sizes={sizes}
            isOpen={open.has(s.id) && buyable(s)}
            busy={running?.id === s.id ? running.text : null}
            anyRunning={running !== null}
            actions={actions}
          />
        )}
      />
    </div>
  );
}
