// What the latency panel of the analytics view shows of the latency report:
// durations, the colour of the rating and the trigger in the head.
import type { LatencyReport } from '../../records';

const ONE_DECIMAL = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** "–"; under a minute "12,3 s"; from a minute on, whole seconds as "2 min 5 s". */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '–';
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
