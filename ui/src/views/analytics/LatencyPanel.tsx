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

function FiguresTile({ label, figures, note }: { label: string; figures: LatencyFigures; note: string }) {
  return (
    <div class="stat-tile latency-tile">
      <div class="stat-label">{label}</div>
      <div class="stat-value">{formatDuration(figures.median_s)}</div>
      <div class="stat-sub">
        {`${measurements(figures.count)} · P90 ${formatDuration(figures.p90_s)} · max ${formatDuration(figures.max_s)} · ${note}`}
      </div>
    </div>
  );
}

export function LatencyPanel() {
  const { data: report, error, reload } = useCommand('latency_report', {}, ['orders'], { silent: true });
  const [open, setOpen] = useState(false);

  return (
    <section class="latency">
      <div class="latency-head">
        <span class="latency-title">Latenz · Verkauf → App</span>
        {report && (
          <>
            <span class={`latency-rating is-${ratingTone(report.bewertung)}`}>{report.bewertung}</span>
            <span class="latency-trigger">{triggerText(report)}</span>
          </>
        )}
        {error && <span class="latency-error">{error}</span>}
        <span class="latency-actions">
          <button type="button" class="btn btn-small" onClick={() => void reload()}>
            Aktualisieren
          </button>
          <button type="button" class="btn btn-small" onClick={() => setOpen(!open)}>
            {open ? 'Schließen' : 'Details'}
          </button>
        </span>
      </div>
      {open && report && (
        <div class="latency-details">
          <div class="stat-row stat-row-3">
            <FiguresTile label="Polling (Sichtbarkeit)" figures={report.poll} note="first_seen − creationDate" />
            <FiguresTile label="Push (Relay → Bestellung)" figures={report.push} note="creationDate → App-Empfang" />
            <div class="stat-tile latency-tile">
              <div class="stat-label">Relay-Messstand</div>
              {report.relay ? (
                <>
                  <div class="stat-value">{formatDuration(report.relay.median_s)}</div>
                  <div class="stat-sub">{`${report.relay.messungen} Push-Messungen · ${report.relay.bewertung ?? '–'}`}</div>
                </>
              ) : (
                <div class="stat-sub latency-relay-missing">{report.relay_error ?? 'Noch keine Messungen am Relay.'}</div>
              )}
            </div>
          </div>
          {hasClockSkew(report) && <p class="latency-note latency-skew">{CLOCK_SKEW_NOTE}</p>}
          <p class="latency-note">
            Zielwerte: unter 20 s grün, bis 2 min brauchbar, bis 10 min grenzwertig (dann Push nutzen), darüber
            Konzept anpassen. Der Erstsync (90 Tage) zählt nicht mit. Mock-Daten liefern keine echte Latenz — die
            Zahlen werden erst mit echten Verkäufen aussagekräftig.
          </p>
          {report.push_samples.length > 0 && (
            <div class="latency-samples">
              <h3 class="latency-samples-title">{`Push-Ereignisse (letzte ${report.push_samples.length})`}</h3>
              {report.push_samples.map((s, i) => (
                <div class="latency-sample latency-push-sample" key={i}>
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
            <div class="latency-samples">
              <h3 class="latency-samples-title">{`Polling-Stichproben (letzte ${report.poll_samples.length})`}</h3>
              {report.poll_samples.map((s, i) => (
                <div class="latency-sample latency-poll-sample" key={i}>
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
