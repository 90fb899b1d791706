// "Live-Verlauf": the orders of the chosen session as they arrive, with the
// label state of every item and four figures on top. Keeps no state: the
// shell loads the data and reloads after each action.
import { Badge, EmptyState, SeqChip, type BadgeTone } from '../components';
import { formatMoney, formatTimeOfDay, liveFigures, orderMatches, plural } from '../format';
import type { OrderItemRow, OrderRow, QueueStats } from '../records';

export interface LiveViewProps {
  orders: OrderRow[];
  search: string;
  queue: QueueStats | null;
  onPrintAll: () => void;
  onPrintItem: (itemId: number) => void;
  onSeedDemo: () => void;
}

const ORDER_STATES: Record<string, [string, BadgeTone]> = {
  new: ['Neu', 'accent'],
  printed: ['Etikett gedruckt', 'neutral'],
  packed: ['Gepackt', 'neutral'],
  shipped: ['Versendet', 'ok'],
};

function labelBadge(item: OrderItemRow): [string, BadgeTone] {
  if (item.printed_at) return ['✓ gedruckt', 'ok'];
  if (item.print_status === 'pending') return ['⏳ in der Queue', 'accent'];
  if (item.print_status === 'failed') return ['⚠ Druckfehler', 'warn'];
  return ['kein Etikett', 'muted'];
}

function Tile({ label, children, tone }: { label: string; children: preact.ComponentChildren; tone?: 'warn' }) {
  return (
    <div class="tile">
      <div class="tile-label">{label}</div>
      <div class={tone ? `tile-value tile-${tone}` : 'tile-value'}>{children}</div>
    </div>
  );
}

function ItemLine({ item, onPrintItem }: { item: OrderItemRow; onPrintItem: (id: number) => void }) {
  const [text, tone] = labelBadge(item);
  return (
    <div class="item-line">
      <span class="item-title">{item.title ?? ''}</span>
      {item.sold_format === 'AUCTION' && <span class="smallcaps">Auktion</span>}
      <Badge tone={tone}>{text}</Badge>
      {item.print_status !== 'pending' && (
        <button
          type="button"
          class="btn btn-small"
          title={item.printed_at ? 'Etikett nachdrucken' : 'Etikett drucken'}
          onClick={() => onPrintItem(item.id)}
        >
          {item.printed_at ? 'Nachdrucken' : 'Drucken'}
        </button>
      )}
    </div>
  );
}

export function LiveView({ orders, search, queue, onPrintAll, onPrintItem, onSeedDemo }: LiveViewProps) {
  if (orders.length === 0) {
    return (
      <EmptyState
        title="Noch keine Verkäufe"
        hint="Sobald ein eBay-Konto verbunden ist, erscheinen Verkäufe hier in Echtzeit. Zum Ausprobieren können Testdaten angelegt werden."
        action={{ label: 'Testdaten anlegen', onClick: onSeedDemo }}
      />
    );
  }
  const figures = liveFigures(orders);
  const failed = queue?.failed ?? 0;
  const unprinted = queue?.unprinted_items ?? 0;
  const found = orders.filter((o) => orderMatches(o, search));

  return (
    <div class="view live-view">
      <div class="tiles">
        <Tile label="Verkäufe">{figures.sales}</Tile>
        <Tile label="Umsatz">{figures.revenue}</Tile>
        <Tile label="Kunden">{figures.customers}</Tile>
        {failed > 0 ? (
          <Tile label="Druckfehler" tone="warn">
            ⚠ {failed}
          </Tile>
        ) : (
          <Tile label="Druckfehler">{failed}</Tile>
        )}
      </div>
      {(unprinted > 0 || failed > 0) && (
        <div class="bar bar-accent queue-bar">
          <span class="bar-text">
            {unprinted} {plural(unprinted, 'Position', 'Positionen')} ohne Etikett
            {failed > 0 && ` · ${failed} Druckaufträge fehlgeschlagen`}
          </span>
          <button type="button" class="btn btn-primary" onClick={onPrintAll}>
            Alle nicht gedruckten jetzt drucken
          </button>
        </div>
      )}
      <div class="view-scroll">
        {found.length === 0 ? (
          <EmptyState title="Keine Treffer" hint="Suchbegriff anpassen." />
        ) : (
          <ul class="order-list">
            {found.map((o, i) => {
              const state = ORDER_STATES[o.status ?? ''] ?? [o.status ?? '', 'neutral'];
              return (
                <li key={o.id} class="order-row appear" style={{ animationDelay: `${Math.min(i * 35, 400)}ms` }} data-order={o.id}>
                  <div class="order-seqs">
                    {o.items.map((it) => (
                      <SeqChip key={it.id} n={it.sequence_no} size="lg" />
                    ))}
                  </div>
                  <div class="order-main">
                    <div class="order-buyer">
                      <span class="username">{o.buyer_username ?? ''}</span>
                      {o.buyer_name && <span class="muted">{o.buyer_name}</span>}
                    </div>
                    {o.items.map((it) => (
                      <ItemLine key={it.id} item={it} onPrintItem={onPrintItem} />
                    ))}
                  </div>
                  <div class="order-side">
                    <div class="order-total">{formatMoney(o.total_amount, o.currency)}</div>
                    <div class="order-meta">
                      <span class="mono muted">{formatTimeOfDay(o.created_at_remote)}</span>
                      {state[0] && <Badge tone={state[1]}>{state[0]}</Badge>}
                    </div>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
