// The left column of the pack station: the buyers, most open items first.
import { memo } from 'preact/compat';
import { heldStates, PaymentBadge, VirtualList } from '../../components';
import { formatCount } from '../../format';
import { packCounts, type PackGroup } from './packing-logic';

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
      class={isOpen ? 'pack-buyer is-open' : 'pack-buyer'}
      data-buyer={g.username}
      onClick={() => onOpen(g.buyer_id)}
    >
      <span class="pack-buyer-line">
        <span class="pack-buyer-name mono">{g.username}</span>
        {done ? (
          <span class="pack-buyer-count is-done">✓</span>
        ) : (
          <span class="pack-buyer-count mono">
            {formatCount(packed)}/{formatCount(total)}
          </span>
        )}
      </span>
      {g.full_name && <span class="pack-buyer-full">{g.full_name}</span>}
      {held.length > 0 && (
        <span class="pack-buyer-held">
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
    <aside class="pack-buyers">
      <div class="pack-buyers-head">
        <h2 class="pack-heading">Kunden · offen zuerst</h2>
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
        class="pack-buyer-list"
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
