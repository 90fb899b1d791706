// The open buyer: who, how far packed, and the open, deferred and packed
// items as one list that draws only its visible rows.
import { memo } from 'preact/compat';
import { useMemo } from 'preact/hooks';
import { PaymentBadge, SeqChip, VirtualList } from '../../components';
import { formatCount, formatMoney, formatSeq } from '../../format';
import { itemClasses, packCounts, packRows, type Mark, type PackGroup, type PackRow } from './packing-logic';
import styles from './packing.module.css';

export type MarkItem = (itemId: number, mark: Mark, on: boolean) => void;

const Row = memo(function Row({ row, currency, mark }: { row: PackRow; currency: string | null; mark: MarkItem }) {
  switch (row.kind) {
    case 'done':
      return <div class={styles.packAllDone}>Alles gepackt ✓</div>;
    case 'heading':
      return <h3 class={styles.packSectionTitle}>{row.text}</h3>;
    case 'open': {
      const i = row.item;
      return (
        <div class={styles.packOpenItem} data-item={i.id}>
          <SeqChip n={i.sequence_no} size="lg" />
          <div class={styles.packOpenText}>
            <div class={styles.packOpenTitle}>{i.title}</div>
            <div class={styles.packOpenMeta}>
              <PaymentBadge status={i.payment_status} />
              {i.storage_slot && <span class="mono">{i.storage_slot}</span>}
              <span>{formatMoney(i.unit_price, currency)}</span>
            </div>
          </div>
          <div class={styles.packOpenButtons}>
            <button type="button" class={`btn ${styles.btnOk}`} title="Ohne Scanner abhaken" onClick={() => mark(i.id, 'packed', true)}>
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
        <div class={styles.packRow} data-part="deferred-row" data-item={i.id}>
          <SeqChip n={i.sequence_no} />
          <span class={styles.packRowTitle}>{i.title}</span>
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
        <div class={`${styles.packRow} ${styles.packRowPacked}`} data-item={i.id}>
          <span class={styles.packRowTick}>✓</span>
          <span class={`${styles.packRowSeq} mono`}>{formatSeq(i.sequence_no)}</span>
          <span class={styles.packRowTitle}>{i.title}</span>
          <PaymentBadge status={i.payment_status} />
          {i.shipment_id != null ? (
            <span class={`${styles.packRowShipment} mono`}>Sendung #{i.shipment_id}</span>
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
        <div class={`${styles.packRow} ${styles.packRowCancelled}`} data-item={i.id}>
          <SeqChip n={i.sequence_no} />
          <span class={styles.packRowTitle}>{i.title}</span>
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
    <div class={styles.packBuyerPanel}>
      <div class={styles.packHead}>
        <div class={styles.packHeadWho}>
          <div class={`${styles.packHeadName} mono`}>{group.username}</div>
          <div class={styles.packHeadSub}>
            {group.full_name}
            {group.city && ` · ${group.city}`}
            {foreign && ` · ${foreign}`}
          </div>
        </div>
        <div class={styles.packHeadCount}>
          <div class={styles.packHeadFigures}>
            <span class={styles.packHeadPacked}>{formatCount(packed)}</span> <span class={styles.packHeadOf}>von</span>{' '}
            {formatCount(total)}
          </div>
          <div class={styles.packHeadLabel}>
            gepackt{classes.deferred.length > 0 && ` · ${formatCount(classes.deferred.length)} zurückgestellt`}
          </div>
        </div>
      </div>
      <div class={styles.packProgress} aria-hidden="true">
        <div class={styles.packProgressBar} style={{ width: `${total ? (100 * packed) / total : 0}%` }} />
      </div>
      <VirtualList
        class={styles.packLists}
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
