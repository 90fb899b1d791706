// Auswertung: the latency panel, and the figures of the chosen session (or
// of all sessions) from session_analytics, which the view loads itself.
import { EmptyState } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatFigure, formatMoney, plural } from '../../format';
import type { SessionArg } from '../../records';
import type { SessionAnalytics } from './analytics-records';
import './analytics.css';
import { LatencyPanel } from './LatencyPanel';

export interface AnalyticsViewProps {
  sessionId: SessionArg;
}

function Tile({ label, value, sub, tone }: { label: string; value: string; sub?: string; tone?: 'accent' | 'ok' }) {
  return (
    <div class="stat-tile">
      <div class="stat-label">{label}</div>
      <div class={['stat-value', tone && `is-${tone}`, value.length > 9 && 'is-long'].filter(Boolean).join(' ')}>{value}</div>
      {sub && <div class="stat-sub">{sub}</div>}
    </div>
  );
}

export function AnalyticsView({ sessionId }: AnalyticsViewProps) {
  const a: SessionAnalytics | undefined = useCommand('session_analytics', { sessionId }, ['orders', 'print', 'change']).data;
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
          sub={`${n(a.returning_buyers)} wiederkehrend · ${n(a.one_time_buyers)} einmalig · über ${n(a.sessions_total)} ${plural(a.sessions_total, 'Session', 'Sessions')}`}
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
