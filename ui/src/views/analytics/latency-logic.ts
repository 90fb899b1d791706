// What the latency panel of the analytics view shows of the latency report:
// durations, the colour of the rating and the trigger in the head.
import type { LatencyReport } from './analytics-records';

const ONE_DECIMAL = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** Below this a delay is shown as "< 0,1 s": a negative one comes from clocks that differ. */
const SHORTEST = 0.1;

/** "–"; below 0,1 s (also below zero) "< 0,1 s"; under a minute "12,3 s"; from a minute on "2 min 5 s". */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '–';
  if (seconds < SHORTEST) return '< 0,1 s';
  if (seconds < 60) return `${ONE_DECIMAL.format(seconds)} s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)} min ${whole % 60} s`;
}

export type RatingTone = 'ok' | 'accent' | 'warn' | 'muted';

/** GRÜN green, GELB accent, ORANGE and ROT warning, anything else muted. */
export function ratingTone(rating: string | null | undefined): RatingTone {
  const text = rating ?? '';
  if (text.startsWith('GRÜN')) return 'ok';
  if (text.startsWith('GELB')) return 'accent';
  if (text.startsWith('ORANGE') || text.startsWith('ROT')) return 'warn';
  return 'muted';
}

/** "· Auslöser poll", or for push with the push state: "· Auslöser push (verbunden)". */
export function triggerText(report: Pick<LatencyReport, 'trigger_mode' | 'push_state'>): string {
  const base = `· Auslöser ${report.trigger_mode}`;
  if (report.trigger_mode !== 'push') return base;
  return `${base} (${report.push_state === 'connected' ? 'verbunden' : report.push_state})`;
}

/** "1 Messung", "3 Messungen". */
export function measurements(count: number): string {
  return `${count} ${count === 1 ? 'Messung' : 'Messungen'}`;
}

/** The note under the figures when the relay's clock runs ahead of this computer's. */
export const CLOCK_SKEW_NOTE =
  'Die Uhr des Relays geht gegenüber diesem Computer etwas vor: Verzögerungen unter null werden als „< 0,1 s“ gezeigt.';

type SkewReport = Pick<LatencyReport, 'poll' | 'push' | 'push_samples' | 'poll_samples'>;

/** Whether any delay of the report is below zero, which only differing clocks explain. */
export function hasClockSkew(report: SkewReport): boolean {
  const below = (n: number | null | undefined) => typeof n === 'number' && n < 0;
  const figures = [report.poll, report.push].some((f) => below(f.median_s) || below(f.p90_s) || below(f.max_s));
  return (
    figures ||
    report.push_samples.some((s) => below(s.relay_to_app_s) || below(s.order_to_app_s)) ||
    report.poll_samples.some((s) => below(s.seconds))
  );
}
