// The open buyer: who, how far packed, and the open, deferred and packed
// items as one list that draws only its visible rows.
import { memo } from 'preact/compat';
import { useMemo } from 'preact/hooks';
import { PaymentBadge, SeqChip, VirtualList } from '../../components';
import { formatCount, formatMoney, formatSeq } from '../../format';
import { itemClasses, packCounts, packRows, type Mark, type PackGroup, type PackRow } from './packing-logic';

export type MarkItem = (itemId: number, mark: Mark, on: boolean) => void;

const Row = memo(function Row({ row, currency, mark }: { row: PackRow; currency: string | null; mark: MarkItem }) {
  switch (row.kind) {
    case 'done':
      return <div class="pack-all-done">Alles gepackt ✓</div>;
    case 'heading':
      return <h3 class="pack-section-title">{row.text}</h3>;
    case 'open': {
      const i = row.item;
      return (
        <div class="pack-open-item" data-item={i.id}>
          <SeqChip n={i.sequence_no} size="lg" />
          <div class="pack-open-text">
            <div class="pack-open-title">{i.title}</div>
            <div class="pack-open-meta">
              <PaymentBadge status={i.payment_status} />
              {i.storage_slot && <span class="mono">{i.storage_slot}</span>}
              <span>{formatMoney(i.unit_price, currency)}</span>
            </div>
          </div>
          <div class="pack-open-buttons">
            <button type="button" class="btn btn-ok" title="Ohne Scanner abhaken" onClick={() => mark(i.id, 'packed', true)}>
              Abhaken
            </button>
            <button
              type="button"
              class="btn"
              title="Kommt später — bleibt offen, geht nicht in diese Sendung"
              onClick={() => mark(i.id, 'deferred', true)}
            >
              Zurückstellen
            </button>
          </div>
        </div>
      );
    }
    case 'deferred': {
      const i = row.item;
      return (
        <div class="pack-row pack-row-deferred" data-item={i.id}>
          <SeqChip n={i.sequence_no} />
          <span class="pack-row-title">{i.title}</span>
          <PaymentBadge status={i.payment_status} />
          <button type="button" class="btn btn-small" onClick={() => mark(i.id, 'deferred', false)}>
            Zurückholen
          </button>
        </div>
      );
    }
    case 'packed': {
      const i = row.item;
      return (
        <div class="pack-row pack-row-packed" data-item={i.id}>
          <span class="pack-row-tick">✓</span>
          <span class="pack-row-seq mono">{formatSeq(i.sequence_no)}</span>
          <span class="pack-row-title">{i.title}</span>
          <PaymentBadge status={i.payment_status} />
          {i.shipment_id != null ? (
            <span class="pack-row-shipment mono">Sendung #{i.shipment_id}</span>
          ) : (
            <button type="button" class="btn btn-small" onClick={() => mark(i.id, 'packed', false)}>
              Rückgängig
            </button>
          )}
        </div>
      );
    }
    case 'cancelled': {
      const i = row.item;
      return (
        <div class="pack-row pack-row-cancelled" data-item={i.id}>
          <SeqChip n={i.sequence_no} />
          <span class="pack-row-title">{i.title}</span>
          <PaymentBadge status={i.payment_status} />
          <button
            type="button"
            class="btn btn-small"
            title="Die Bestellung ist storniert — nur abhaken, wenn es doch verschickt werden soll"
            onClick={() => mark(i.id, 'packed', true)}
          >
            Trotzdem abhaken
          </button>
        </div>
      );
    }
  }
});

const rowKey = (r: PackRow) => (r.kind === 'heading' ? `h:${r.text}` : r.kind === 'done' ? 'done' : `${r.kind}:${r.item.id}`);
const estimateRow = (r: PackRow) => (r.kind === 'open' ? 74 : r.kind === 'done' ? 58 : r.kind === 'heading' ? 26 : 38);

export function BuyerPanel({ group, mark }: { group: PackGroup; mark: MarkItem }) {
  const classes = useMemo(() => itemClasses(group.items), [group.items]);
  const rows = useMemo(() => packRows(classes), [classes]);
  const { packed, total } = packCounts(group.items);
  const foreign = group.country_code && group.country_code !== 'DE' ? group.country_code : null;
  return (
    <div class="pack-buyer-panel">
      <div class="pack-head">
        <div class="pack-head-who">
          <div class="pack-head-name mono">{group.username}</div>
          <div class="pack-head-sub">
            {group.full_name}
            {group.city && ` · ${group.city}`}
            {foreign && ` · ${foreign}`}
          </div>
        </div>
        <div class="pack-head-count">
          <div class="pack-head-figures">
            <span class="pack-head-packed">{formatCount(packed)}</span> <span class="pack-head-of">von</span>{' '}
            <span class="pack-head-total">{formatCount(total)}</span>
          </div>
          <div class="pack-head-label">
            gepackt{classes.deferred.length > 0 && ` · ${formatCount(classes.deferred.length)} zurückgestellt`}
          </div>
        </div>
      </div>
      <div class="pack-progress" aria-hidden="true">
        <div class="pack-progress-bar" style={{ width: `${total ? (100 * packed) / total : 0}%` }} />
      </div>
      <VirtualList
        class="pack-lists"
        listTag="div"
        ariaLabel="Positionen"
        items={rows}
        itemKey={rowKey}
        estimate={estimateRow}
        gap={8}
        renderRow={(r) => <Row key={rowKey(r)} row={r} currency={group.currency} mark={mark} />}
      />
    </div>
  );
}
