// "Nach Kunde": the sales of the chosen session grouped by buyer, with the
// running numbers for the storage shelf, the buyer's totals and the buttons
// for packing list, invoice and delivery note. Loads the buyer groups itself
// and draws only the cards near the visible part of the list.
import { memo } from 'preact/compat';
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import { EmptyState, heldStates, PaymentBadge, Pill, SeqChip, VirtualList } from '../../components';
import { applyToGroups, useLabelStates } from '../../data/label-states';
import { useCommand } from '../../data/use-command';
import { useIdleWarmup } from '../../data/use-idle-warmup';
import {
  cancelledNote,
  countedOrders,
  formatCount,
  formatMoney,
  groupHaystack,
  isForeign,
  passesFilter,
  plural,
  visibleGroups,
  type GroupFilter,
  type GroupSort,
  counted,
} from '../../format';
import { invoke } from '../../ipc';
import type { CustomerGroup, RunAction, SessionArg } from '../../records';
import styles from './customers.module.css';

export interface CustomersViewProps {
  search: string;
  sessionId: SessionArg;
  run: RunAction;
}

const SORTS: readonly [GroupSort, string][] = [
  ['items', 'Artikelanzahl'],
  ['total', 'Umsatz'],
  ['name', 'Name'],
];

type DocumentKind = 'invoice' | 'delivery_note';

interface CardActions {
  toggle: (buyerId: number) => void;
  packingList: (buyerId: number | null) => void;
  document: (kind: DocumentKind, buyerId: number) => void;
}

const stop = (e: Event) => e.stopPropagation();

/** The buttons in a card's head, which act without opening or closing the card. */
const CARD_BUTTONS: readonly [string, string, (a: CardActions, buyerId: number) => void][] = [
  ['Packliste', 'Packliste als PDF — Laufnummern aufsteigend zum Schrank-Abgehen', (a, id) => a.packingList(id)],
  ['Rechnung', 'Rechnung über alle Käufe dieses Kunden in der Session (A4-PDF)', (a, id) => a.document('invoice', id)],
  ['Lieferschein', 'Lieferschein über alle Käufe dieses Kunden in der Session (A4-PDF)', (a, id) => a.document('delivery_note', id)],
];

/** The invoices that hold the group's items, each once, in item order. */
function invoicesOf(g: CustomerGroup): string[] {
  const numbers: string[] = [];
  for (const it of g.items) if (it.invoice_number && !numbers.includes(it.invoice_number)) numbers.push(it.invoice_number);
  return numbers;
}

// A card draws again only when its group or its open state changed.
const BuyerCard = memo(function BuyerCard({
  g,
  isOpen,
  appear,
  actions,
}: {
  g: CustomerGroup;
  isOpen: boolean;
  /** fade in: the cards of a freshly shown list */
  appear: boolean;
  actions: CardActions;
}) {
  const foreign = isForeign(g);
  const invoices = invoicesOf(g);
  return (
    <li class={`card${isOpen ? ' is-open' : ''}${appear ? ' appear' : ''}`} data-buyer={g.buyer_id}>
      <div
        class="card-head"
        role="button"
        tabIndex={0}
        aria-expanded={isOpen}
        onClick={() => actions.toggle(g.buyer_id)}
        onKeyDown={(e) => {
          if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
            e.preventDefault();
            actions.toggle(g.buyer_id);
          }
        }}
      >
        <div class={styles.cardWho}>
          <span class="username">{g.username ?? ''}</span>
          {g.full_name && <span class="muted">{g.full_name}</span>}
          {(g.city || foreign) && (
            <span class={foreign ? 'place is-foreign' : 'place muted'}>
              {g.city ?? ''} · {g.country_code ?? ''}
            </span>
          )}
          {heldStates(g.items).map((s) => (
            <PaymentBadge key={s} status={s} />
          ))}
        </div>
        <div class={styles.cardFigures}>
          <span class="muted">
            <span title={cancelledNote(g)}>{counted(countedOrders(g), 'Bestellung', 'Bestellungen')}</span> ·{' '}
            {formatCount(g.item_count)} Artikel
          </span>
          <span class={styles.cardTotal}>{formatMoney(g.total, g.currency)}</span>
          {invoices.length > 0 && (
            <span class={`mono ${styles.invoiceRef}`} title="Die Bestellungen stehen auf dieser Rechnung">
              {invoices.join(', ')}
            </span>
          )}
          {CARD_BUTTONS.map(([label, title, press]) => (
            <button
              key={label}
              type="button"
              class="btn btn-small"
              title={title}
              onClick={(e) => {
                stop(e);
                press(actions, g.buyer_id);
              }}
            >
              {label}
            </button>
          ))}
          <span class={styles.cardCaret} aria-hidden="true">
            ▸
          </span>
        </div>
      </div>
      <div class={styles.chipRow}>
        {g.sequence_numbers.map((n) => (
          <SeqChip key={n} n={n} />
        ))}
      </div>
      {isOpen && (
        <ul class="card-items">
          {g.items.map((it) => (
            <li key={it.id} class={styles.cardItem}>
              <SeqChip n={it.sequence_no} />
              <span class={styles.itemTitle}>{it.title ?? ''}</span>
              {it.storage_slot && <span class="mono muted">{it.storage_slot}</span>}
              <PaymentBadge status={it.payment_status} />
              {it.invoice_number && (
                <span class={`mono ${styles.invoiceRef}`} title="Rechnung dieser Bestellung">
                  {it.invoice_number}
                </span>
              )}
              <span class={it.printed_at ? `${styles.labelState} is-printed` : `${styles.labelState} muted`}>
                {it.printed_at ? '✓ Etikett' : 'kein Etikett'}
              </span>
              <span class={styles.cardItemPrice}>{formatMoney(it.unit_price, g.currency)}</span>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
});

/** Height of a card before it was measured: head, chip lines, and the items when open. */
function estimateCard(g: CustomerGroup, open: boolean): number {
  const chipLines = Math.max(1, Math.ceil(g.sequence_numbers.length / 14));
  return 46 + chipLines * 24 + 10 + (open ? 16 + g.items.length * 30 : 0);
}
const groupKey = (g: CustomerGroup) => g.buyer_id;

export function CustomersView({ search, sessionId, run }: CustomersViewProps) {
  const loaded = useCommand('list_customer_groups', { sessionId }, ['orders', 'change'], { keptBySelf: ['print'] });
  useLabelStates(loaded, applyToGroups);
  const groups = loaded.data;
  useIdleWarmup(groups, groupHaystack);
  const [filter, setFilter] = useState<GroupFilter>('all');
  const [sort, setSort] = useState<GroupSort>('items');
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());

  const counts = useMemo(
    () =>
      groups
        ? {
            all: groups.length,
            multi: groups.filter((g) => passesFilter(g, 'multi')).length,
            intl: groups.filter((g) => passesFilter(g, 'intl')).length,
          }
        : { all: 0, multi: 0, intl: 0 },
    [groups],
  );
  const shown = useMemo(() => (groups ? visibleGroups(groups, filter, search, sort) : []), [groups, filter, search, sort]);

  // The actions live in a ref, so that the cards keep one callback object.
  const current = useRef({ sessionId, run });
  current.current = { sessionId, run };
  const actions = useMemo<CardActions>(
    () => ({
      toggle: (id) =>
        setOpen((prev) => {
          const next = new Set(prev);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        }),
      packingList: (buyerId) => {
        const { sessionId: session, run: act } = current.current;
        void act(async () => {
          const r = await invoke('create_packing_list', { sessionId: session, buyerId });
          await invoke('open_pdf', { path: r.path });
          return `Packliste erstellt: ${formatCount(r.customers)} ${plural(r.customers, 'Kunde', 'Kunden')}, ${formatCount(r.pages)} ${plural(r.pages, 'Seite', 'Seiten')} — im PDF-Viewer geöffnet.`;
        });
      },
      document: (kind, buyerId) => {
        const { sessionId: session, run: act } = current.current;
        void act(async () => {
          const r = await invoke('create_document', { kind, buyerId, sessionId: session });
          await invoke('open_pdf', { path: r.path });
          const art = kind === 'invoice' ? 'Rechnung' : 'Lieferschein';
          return r.created ? `${art} ${r.number} erstellt und geöffnet.` : `${art} ${r.number} geöffnet (bereits vorhanden).`;
        });
      },
    }),
    [],
  );
  const exportCsv = () =>
    run(async () => {
      const r = await invoke('export_session_csv', { sessionId });
      return `CSV-Export mit ${counted(r.rows, 'Zeile', 'Zeilen')} gespeichert: ${r.path}`;
    });
  const estimate = useCallback((g: CustomerGroup) => estimateCard(g, open.has(g.buyer_id)), [open]);
  // Cards fade in when the list first shows, not when they are scrolled into view.
  const shownAt = useRef(performance.now());
  const fresh = performance.now() - shownAt.current < 350;

  if (!groups) return <div class="view" data-view="customers" aria-busy="true" />;
  if (groups.length === 0) {
    return (
      <EmptyState
        title="Keine Kunden"
        hint="Hier werden alle Verkäufe der Session nach Kunde gruppiert — mit der Laufnummernliste zum schnellen Finden im Schrank."
      />
    );
  }

  return (
    <div class="view" data-view="customers">
      <div class="toolbar">
        <Pill selected={filter === 'all'} onClick={() => setFilter('all')}>
          Alle {formatCount(counts.all)}
        </Pill>
        <Pill selected={filter === 'multi'} onClick={() => setFilter('multi')}>
          Mehrfach {formatCount(counts.multi)}
        </Pill>
        <Pill selected={filter === 'intl'} onClick={() => setFilter('intl')}>
          Intl. {formatCount(counts.intl)}
        </Pill>
        <span class="toolbar-sep" aria-hidden="true" />
        <span class="toolbar-label">Sortierung</span>
        {SORTS.map(([key, label]) => (
          <Pill key={key} selected={sort === key} onClick={() => setSort(key)}>
            {label}
          </Pill>
        ))}
        <span class="toolbar-fill" />
        <button
          type="button"
          class="btn"
          title="Eine PDF mit allen Kunden der Session — Sammelkunden zuerst"
          onClick={() => actions.packingList(null)}
        >
          Alle Packlisten (PDF)
        </button>
        <button type="button" class="btn" onClick={exportCsv}>
          CSV-Export
        </button>
      </div>
      {shown.length === 0 ? (
        <div class="view-scroll">
          <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />
        </div>
      ) : (
        <VirtualList
          listClass="card-list"
          ariaLabel="Kunden"
          items={shown}
          itemKey={groupKey}
          estimate={estimate}
          gap={8}
          renderRow={(g) => (
            <BuyerCard key={g.buyer_id} g={g} isOpen={open.has(g.buyer_id)} appear={fresh} actions={actions} />
          )}
        />
      )}
    </div>
  );
}
