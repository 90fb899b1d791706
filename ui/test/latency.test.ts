// What the latency panel shows: durations in seconds or minutes, the colour
// of the rating and the trigger in the head.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { formatDuration, hasClockSkew, measurements, ratingTone, triggerText } from '../src/views/analytics/latency-logic';

describe('latency panel', () => {
  it('writes durations under a minute with one decimal, longer ones as minutes and seconds', () => {
    const cases: [number | null | undefined, string][] = [
      [null, '–'],
      [undefined, '–'],
      [0, '< 0,1 s'],
      [0.09, '< 0,1 s'],
      [0.1, '0,1 s'],
      [7.5, '7,5 s'],
      [-1, '< 0,1 s'],
      [-0.04, '< 0,1 s'],
      [59.94, '59,9 s'],
      [59.96, '60,0 s'],
      [60, '1 min 0 s'],
      [90, '1 min 30 s'],
      [119.6, '2 min 0 s'],
      [150, '2 min 30 s'],
      [3725.4, '62 min 5 s'],
    ];
    for (const [s, text] of cases) assert.equal(formatDuration(s), text, String(s));
  });

  it('notes differing clocks only when a delay is below zero', () => {
    const fig = (median_s: number | null) => ({ count: 1, median_s, p90_s: median_s, max_s: median_s });
    const base = { poll: fig(12), push: fig(1.5), push_samples: [], poll_samples: [] };
    const push = (relay_to_app_s: number, order_to_app_s: number | null) =>
      ({ topic: 't', kennung: 'k', app_received_at: '2026-12-17 13:00:00', relay_to_app_s, order_to_app_s }) as never;
    const cases: [string, Parameters<typeof hasClockSkew>[0], boolean][] = [
      ['all delays positive', base, false],
      ['no figures yet', { ...base, poll: fig(null), push: fig(null) }, false],
      ['a negative push median', { ...base, push: fig(-0.3) }, true],
      ['a push sample received before the relay sent it', { ...base, push_samples: [push(-0.2, 3)] }, true],
      ['a sale seen before it was made', { ...base, push_samples: [push(0.2, -1)] }, true],
      ['a zero delay', { ...base, push_samples: [push(0, 0)] }, false],
    ];
    for (const [title, report, want] of cases) assert.equal(hasClockSkew(report), want, title);
  });

  it('colours the rating by its first word', () => {
    assert.equal(ratingTone('GRÜN — Sofort-Etikett hält'), 'ok');
    assert.equal(ratingTone('GELB — brauchbar'), 'accent');
    assert.equal(ratingTone('ORANGE — grenzwertig, Push nutzen'), 'warn');
    assert.equal(ratingTone('ROT — Konzept anpassen (Etiketten nach der Session gesammelt drucken)'), 'warn');
    assert.equal(ratingTone('noch keine Messung'), 'muted');
    assert.equal(ratingTone(null), 'muted');
  });

  it('names the push state only for the trigger push', () => {
    assert.equal(triggerText({ trigger_mode: 'poll', push_state: 'connected' }), '· Auslöser poll');
    assert.equal(triggerText({ trigger_mode: 'push', push_state: 'connected' }), '· Auslöser push (verbunden)');
    assert.equal(triggerText({ trigger_mode: 'push', push_state: 'error' }), '· Auslöser push (error)');
    assert.equal(measurements(1), '1 Messung');
    assert.equal(measurements(0), '0 Messungen');
    assert.equal(measurements(2), '2 Messungen');
  });
});
