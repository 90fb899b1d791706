// The left column of the pack station: the buyers, most open items first.
import { memo } from 'preact/compat';
import { heldStates, PaymentBadge, VirtualList } from '../../components';
import { formatCount } from '../../format';
import { packCounts, type PackGroup } from './packing-logic';
import styles from './packing.module.css';

const BuyerButton = memo(function BuyerButton({
  g,
  isOpen,
  onOpen,
}: {
  g: PackGroup;
  isOpen: boolean;
  onOpen: (buyerId: number) => void;
}) {
  const { packed, total } = packCounts(g.items);
  const done = total > 0 && packed === total;
  const held = heldStates(g.items);
  return (
    <button
      type="button"
      class={isOpen ? `${styles.packBuyer} is-open` : styles.packBuyer}
      data-buyer={g.username}
      onClick={() => onOpen(g.buyer_id)}
    >
      <span class={styles.packBuyerLine}>
        <span class={`${styles.packBuyerName} mono`}>{g.username}</span>
        {done ? (
          <span class={`${styles.packBuyerCount} is-done`}>✓</span>
        ) : (
          <span class={`${styles.packBuyerCount} mono`}>
            {formatCount(packed)}/{formatCount(total)}
          </span>
        )}
      </span>
      {g.full_name && <span class={styles.packBuyerFull}>{g.full_name}</span>}
      {held.length > 0 && (
        <span class={styles.packBuyerHeld}>
          {held.map((s) => (
            <PaymentBadge key={s} status={s} />
          ))}
        </span>
      )}
    </button>
  );
});

const buyerKey = (g: PackGroup) => g.buyer_id;
const estimateBuyer = (g: PackGroup) => (g.full_name ? 56 : 38);

export function BuyerList({
  buyers,
  openBuyer,
  onOpen,
  fullScreen,
  onToggleFullScreen,
}: {
  buyers: readonly PackGroup[];
  openBuyer: number | null;
  onOpen: (buyerId: number) => void;
  fullScreen: boolean;
  onToggleFullScreen: () => void;
}) {
  return (
    <aside class={styles.packBuyers}>
      <div class={styles.packBuyersHead}>
        <h2 class={styles.packHeading}>Kunden · offen zuerst</h2>
        <button
          type="button"
          class="btn btn-small"
          title={fullScreen ? 'Vollbild verlassen (Esc)' : 'Vollbild für den Packtisch'}
          onClick={onToggleFullScreen}
        >
          {fullScreen ? 'Vollbild aus' : 'Vollbild'}
        </button>
      </div>
      <VirtualList
        class={styles.packBuyerList}
        listTag="div"
        ariaLabel="Kunden"
        items={buyers}
        itemKey={buyerKey}
        estimate={estimateBuyer}
        gap={2}
        renderRow={(g) => <BuyerButton key={g.buyer_id} g={g} isOpen={g.buyer_id === openBuyer} onOpen={onOpen} />}
      />
    </aside>
  );
}
