// Auswertung: the latency panel, and the figures of the chosen session (or
// of all sessions) from session_analytics, which the view loads itself.
import { EmptyState } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatFigure, formatMoney, plural } from '../../format';
import type { SessionArg } from '../../records';
import type { SessionAnalytics } from './analytics-records';
import styles from './analytics.module.css';
import { LatencyPanel } from './LatencyPanel';

export interface AnalyticsViewProps {
  sessionId: SessionArg;
}

function Tile({ label, value, sub, tone }: { label: string; value: string; sub?: string; tone?: 'accent' | 'ok' }) {
  return (
    <div class={styles.statTile}>
      <div class="stat-label">{label}</div>
      <div class={[styles.statValue, tone && `is-${tone}`, value.length > 9 && 'is-long'].filter(Boolean).join(' ')}>{value}</div>
      {sub && <div class={styles.statSub}>{sub}</div>}
    </div>
  );
}

export function AnalyticsView({ sessionId }: AnalyticsViewProps) {
  const a: SessionAnalytics | undefined = useCommand('session_analytics', { sessionId }, ['orders', 'print', 'change']).data;
  if (!a || !(a.orders > 0)) {
    return (
      <div class={styles.analytics}>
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
    <div class={styles.analytics}>
      <LatencyPanel />
      <div class={`${styles.statRow} ${styles.statRow4}`}>
        <Tile label="Umsatz" value={formatMoney(a.revenue)} />
        <Tile label="Bestellungen" value={n(a.orders)} sub={`${n(a.items)} Artikel`} />
        <Tile label="Kunden" value={n(a.buyers)} sub={`Ø ${n(a.avg_items_per_buyer)} Artikel je Kunde`} />
        <Tile
          label="Ø Bestellwert"
          value={formatMoney(a.avg_order_value)}
          sub={`${n(a.auction_share_percent)} % Auktionen`}
        />
      </div>
      <div class={`${styles.statRow} ${styles.statRow3}`}>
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
      <section class={styles.topCustomers}>
        <h2 class={styles.topCustomersTitle}>Top-Kunden</h2>
        <table class="top-table">
          <thead>
            <tr>
              <th class={styles.num}>#</th>
              <th>Käufer</th>
              <th class={styles.num}>Bestellungen</th>
              <th class={styles.num}>Artikel</th>
              <th class={styles.num}>Umsatz</th>
            </tr>
          </thead>
          <tbody>
            {a.top_customers.map((c, i) => (
              <tr key={c.buyer_id}>
                <td class={`${styles.num} mono`}>{i + 1}</td>
                <td>
                  <span class={`${styles.topUser} mono`}>{c.username}</span>
                  {c.full_name && <span class={styles.topFull}>{c.full_name}</span>}
                </td>
                <td class={styles.num}>{n(c.orders)}</td>
                <td class={styles.num}>{n(c.items)}</td>
                <td class={styles.num}>{formatMoney(c.revenue)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
