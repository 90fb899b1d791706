// The latency panel above the analytics figures: how fast a sale reaches the
// program by polling and by push, from the latency report. The panel loads
// it when it appears, again after new orders while it is shown, and on
// "Aktualisieren". A failed load keeps the report shown and says why in the
// panel, not in the shell's error bar: the figures are only nice to have, and
// a machine without access to its keyring would otherwise show an error on
// every visit.
import { useState } from 'preact/hooks';
import { useCommand } from '../../data/use-command';
import { formatShortDateTime } from '../../format';
import type { LatencyFigures } from './analytics-records';
import { CLOCK_SKEW_NOTE, formatDuration, hasClockSkew, measurements, ratingTone, triggerText } from './latency-logic';
import styles from './analytics.module.css';

function FiguresTile({ label, figures, note }: { label: string; figures: LatencyFigures; note: string }) {
  return (
    <div class={styles.statTile} data-part="latency-tile">
      <div class="stat-label">{label}</div>
      <div class={styles.statValue}>{formatDuration(figures.median_s)}</div>
      <div class={styles.statSub}>
        {`${measurements(figures.count)} · P90 ${formatDuration(figures.p90_s)} · max ${formatDuration(figures.max_s)} · ${note}`}
      </div>
    </div>
  );
}

export function LatencyPanel() {
  const { data: report, error, reload } = useCommand('latency_report', {}, ['orders'], { silent: true });
  const [open, setOpen] = useState(false);

  return (
    <section class={styles.latency}>
      <div class={styles.latencyHead}>
        <span class={styles.latencyTitle}>Latenz · Verkauf → App</span>
        {report && (
          <>
            <span class={`${styles.latencyRating} is-${ratingTone(report.bewertung)}`}>{report.bewertung}</span>
            <span class={styles.latencyTrigger}>{triggerText(report)}</span>
          </>
        )}
        {error && <span class={styles.latencyError}>{error}</span>}
        <span class={styles.latencyActions}>
          <button type="button" class="btn btn-small" onClick={() => void reload()}>
            Aktualisieren
          </button>
          <button type="button" class="btn btn-small" onClick={() => setOpen(!open)}>
            {open ? 'Schließen' : 'Details'}
          </button>
        </span>
      </div>
      {open && report && (
        <div class={styles.latencyDetails}>
          <div class={`${styles.statRow} ${styles.statRow3}`}>
            <FiguresTile label="Polling (Sichtbarkeit)" figures={report.poll} note="first_seen − creationDate" />
            <FiguresTile label="Push (Relay → Bestellung)" figures={report.push} note="creationDate → App-Empfang" />
            <div class={styles.statTile} data-part="latency-tile">
              <div class="stat-label">Relay-Messstand</div>
              {report.relay ? (
                <>
                  <div class={styles.statValue}>{formatDuration(report.relay.median_s)}</div>
                  <div class={styles.statSub}>{`${report.relay.messungen} Push-Messungen · ${report.relay.bewertung ?? '–'}`}</div>
                </>
              ) : (
                <div class={`${styles.statSub} ${styles.latencyRelayMissing}`}>{report.relay_error ?? 'Noch keine Messungen am Relay.'}</div>
              )}
            </div>
          </div>
          {hasClockSkew(report) && <p class={styles.latencyNote} data-part="latency-skew">{CLOCK_SKEW_NOTE}</p>}
          <p class={styles.latencyNote}>
            Zielwerte: unter 20 s grün, bis 2 min brauchbar, bis 10 min grenzwertig (dann Push nutzen), darüber
            Konzept anpassen. Der Erstsync (90 Tage) zählt nicht mit. Mock-Daten liefern keine echte Latenz — die
            Zahlen werden erst mit echten Verkäufen aussagekräftig.
          </p>
          {report.push_samples.length > 0 && (
            <div>
              <h3 class={styles.latencySamplesTitle}>{`Push-Ereignisse (letzte ${report.push_samples.length})`}</h3>
              {report.push_samples.map((s, i) => (
                <div class={styles.latencySample} data-part="push-sample" key={i}>
                  <span class="mono">{s.topic || '?'}</span>
                  <span class="mono">{s.kennung || '–'}</span>
                  <span>{formatShortDateTime(s.app_received_at)}</span>
                  <span>
                    {`Relay → App ${formatDuration(s.relay_to_app_s)}`}
                    {s.order_to_app_s !== null && ` · Verkauf → App ${formatDuration(s.order_to_app_s)}`}
                  </span>
                </div>
              ))}
            </div>
          )}
          {report.poll_samples.length > 0 && (
            <div>
              <h3 class={styles.latencySamplesTitle}>{`Polling-Stichproben (letzte ${report.poll_samples.length})`}</h3>
              {report.poll_samples.map((s, i) => (
                <div class={styles.latencySample} data-part="poll-sample" key={i}>
                  <span class="mono">{s.external_id}</span>
                  <span>{s.account}</span>
                  <span>{formatShortDateTime(s.first_seen_at)}</span>
                  <span>{formatDuration(s.seconds)}</span>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
