// Auswertung: the latency panel, and the figures of the chosen session (or
// of all sessions) that the shell loaded with session_analytics.
import { EmptyState } from '../components';
import { formatMoney } from '../format';
import { LatencyPanel } from './latency-panel';

const ONE_DECIMAL = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

/** A count, ratio or average in German number format with at most one decimal. */
export function formatFigure(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '–';
  return ONE_DECIMAL.format(n);
}

export interface TopCustomer {
  buyer_id: number;
  username: string;
  full_name: string | null;
  orders: number;
  items: number;
  revenue: string;
}

/** The answer of `session_analytics`. */
export interface Analytics {
  orders: number;
  items: number;
  buyers: number;
  revenue: string;
  avg_items_per_buyer: number;
  avg_order_value: string;
  auction_share_percent: number;
  printed_items: number;
  unprinted_items: number;
  packed_items: number;
  top_customers: TopCustomer[];
  one_time_buyers: number;
  returning_buyers: number;
  repeat_rate_percent: number;
  sessions_total: number;
}

export interface AnalyticsViewProps {
  /** the shell's stored `session_analytics` answer; none before the first reload */
  analytics: Analytics | Record<string, unknown> | null;
}

function Tile({ label, value, sub, tone }: { label: string; value: string; sub?: string; tone?: 'accent' | 'ok' }) {
  return (
    <div class="stat-tile">
      <div class="stat-label">{label}</div>
      <div class={tone ? `stat-value is-${tone}` : 'stat-value'}>{value}</div>
      {sub && <div class="stat-sub">{sub}</div>}
    </div>
  );
}

export function AnalyticsView({ analytics }: AnalyticsViewProps) {
  const a = analytics as Analytics | null;
  if (!a || !(a.orders > 0)) {
    return (
      <div class="analytics">
        <LatencyPanel />
        <EmptyState
          title="Noch keine Auswertung"
          hint="Sobald Verkäufe in der gewählten Session vorliegen, erscheinen hier Umsatz, Artikelzahlen, Top-Kunden und Kunden-Insights."
        />
      </div>
    );
  }
  const n = (x: number) => formatFigure(x);
  return (
    <div class="analytics">
      <LatencyPanel />
      <div class="stat-row stat-row-4">
        <Tile label="Umsatz" value={formatMoney(a.revenue)} />
        <Tile label="Bestellungen" value={n(a.orders)} sub={`${n(a.items)} Artikel`} />
        <Tile label="Kunden" value={n(a.buyers)} sub={`Ø ${n(a.avg_items_per_buyer)} Artikel je Kunde`} />
        <Tile
          label="Ø Bestellwert"
          value={formatMoney(a.avg_order_value)}
          sub={`${n(a.auction_share_percent)} % Auktionen`}
        />
      </div>
      <div class="stat-row stat-row-3">
        <Tile
          label="Etiketten gedruckt"
          value={n(a.printed_items)}
          sub={`${n(a.unprinted_items)} offen`}
          tone={a.unprinted_items > 0 ? 'accent' : 'ok'}
        />
        <Tile label="Gepackt" value={n(a.packed_items)} sub={`von ${n(a.items)} Artikeln`} />
        <Tile
          label="Wiederkäufer-Rate"
          value={`${n(a.repeat_rate_percent)} %`}
          sub={`${n(a.returning_buyers)} wiederkehrend · ${n(a.one_time_buyers)} einmalig · über ${n(a.sessions_total)} Sessions`}
        />
      </div>
      <section class="top-customers">
        <h2 class="top-customers-title">Top-Kunden</h2>
        <table class="top-table">
          <thead>
            <tr>
              <th class="num">#</th>
              <th>Käufer</th>
              <th class="num">Bestellungen</th>
              <th class="num">Artikel</th>
              <th class="num">Umsatz</th>
            </tr>
          </thead>
          <tbody>
            {a.top_customers.map((c, i) => (
              <tr key={c.buyer_id}>
                <td class="num mono">{i + 1}</td>
                <td>
                  <span class="top-user mono">{c.username}</span>
                  {c.full_name && <span class="top-full">{c.full_name}</span>}
                </td>
                <td class="num">{n(c.orders)}</td>
                <td class="num">{n(c.items)}</td>
                <td class="num">{formatMoney(c.revenue)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
