// The push road in a real browser against the real program (with a keyring
// of its own for the relay token) and the fake relay: a phone scan packs an
// item while the pack station is open, and a sale and a push test pushed
// through the relay show in the analytics view's latency panel.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, SCREENSHOTS, startBackend, startFakeRelay, until } from './harness.mjs';

let relay;
let app;
let browser;
let page;
let problems;

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });

before(async () => {
  relay = await startFakeRelay();
  app = await startBackend({ keyring: true });
  const seeded = await app.call('seed_demo_data');
  assert.equal(seeded.created, true);
  await app.call('set_setting', { key: 'relay_url', value: relay.base });
  const saved = await app.call('save_sync_settings', {
    settings: { trigger_mode: 'push', interval_active_secs: 15, interval_idle_secs: 300, relay_token: 'relay-test-token' },
  });
  assert.equal(saved.trigger_mode, 'push');
  assert.equal(saved.relay_token_stored, true);
  // Without a token the client looks for one every 5 s.
  await until(async () => (await app.call('get_sync_settings')).push_state === 'connected', 20_000, 'push connected');

  // No audio output here: the pack station's beeps are the packing test's
  // subject, and two browsers opening audio at once slow each other down.
  const noAudio = () => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  };
  ({ browser, page, problems } = await openPage(app, { initScript: noAudio }));
});

after(() => closeAll(browser, app, relay));

describe('phone scans through the relay', { timeout: 60_000 }, () => {
  it('a code scanned on the phone page packs the item at the open pack station', async () => {
    await page.locator('.nav [data-view="packing"]').click();
    await page.waitForSelector('.packing_pack-scan-field');
    await page.getByRole('button', { name: 'Handy-Scan' }).click();
    await page.waitForSelector('img.packing_pack-phone-qr');
    const sessions = (await relay.get('/fake/scan-sessions')).body;
    assert.equal(sessions.open.length, 1);
    const session = sessions.open[0];
    assert.equal(
      await page.locator('.packing_pack-phone-session').textContent(),
      `Sitzung ${session.slice(0, 4)}… · gültig 12 h · mehrere Handys gleichzeitig möglich`,
    );
    await shot('relay-phone-session-1280.png');

    // The phone sends the running number of a demo sale through the relay.
    assert.equal((await relay.post(`/scan/code?s=${session}`, { code: '5' })).status, 204);
    await page.waitForFunction(() => document.querySelector('.packing_pack-last-scan')?.textContent?.includes('#005 gepackt'));
    assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('data-status'), 'ok');
    await until(async () => (await page.locator('.packing_pack-phone-button').textContent()) === 'Handy verbunden · 1', 5000, 'count');
    const groups = await app.call('list_customer_groups', { sessionId: null });
    const five = groups.flatMap((g) => g.items).find((i) => i.sequence_no === 5);
    assert.ok(five.packed_at, 'item #005 is packed');

    // Anything but a running number never reaches the pack station.
    assert.equal((await relay.post(`/scan/code?s=${session}`, { code: '5; DROP' })).status, 204);
    await page.waitForTimeout(800);
    assert.equal(await page.locator('.packing_pack-phone-button').textContent(), 'Handy verbunden · 1');
    await shot('relay-phone-scan-1280.png');
    await expectStyled(page, 'pack station with a phone scan');

    // Ending the session ends it at the relay.
    await page.getByRole('button', { name: 'Sitzung beenden' }).click();
    await until(async () => (await relay.get('/fake/scan-sessions')).body.ended.includes(session), 5000, 'session ended');
    assert.equal(await page.locator('.packing_pack-phone-button').textContent(), 'Handy-Scan');
    assert.deepEqual(problems, []);
  });
});

describe('the latency panel', { timeout: 60_000 }, () => {
  it('shows the push events of a sale and of the push test, and the relay figures', async () => {
    await app.call('ebay_set_mock', { enabled: true, base: relay.base });
    const confirmation = await app.call('push_test');
    assert.equal(confirmation, 'Testereignis an den Relay geschickt — bei aktivem Push erscheint es gleich unter „Push-Ereignisse“.');
    const sale = (await relay.post('/fake/sale', { title: 'Push-Verkauf', price: '19.90' })).body.orderId;
    // The sale is synced at once and its push event recorded.
    await until(
      async () => (await app.call('list_orders', { sessionId: null })).some((o) => o.external_id === sale),
      15_000,
      'the pushed sale',
    );
    await until(async () => (await app.call('latency_report')).push_samples.length === 2, 10_000, 'two push events');

    await page.locator('.nav [data-view="analytics"]').click();
    await page.waitForSelector('.analytics_latency-rating');
    assert.equal(await page.locator('.analytics_latency-title').textContent(), 'Latenz · Verkauf → App');
    assert.equal(await page.locator('.analytics_latency-trigger').textContent(), '· Auslöser push (verbunden)');
    const rating = await page.locator('.analytics_latency-rating').textContent();
    assert.match(rating, /^(GRÜN|GELB|ORANGE|ROT) — |^noch keine Messung$/);
    assert.equal(await page.locator('.analytics_latency-details').count(), 0, 'details start closed');

    await page.getByRole('button', { name: 'Details' }).click();
    await page.waitForSelector('.analytics_latency-details');
    assert.deepEqual(await page.locator('[data-part="latency-tile"] .stat-label').allTextContents(), [
      'Polling (Sichtbarkeit)',
      'Push (Relay → Bestellung)',
      'Relay-Messstand',
    ]);
    const tiles = await page.locator('[data-part="latency-tile"] .analytics_stat-sub').allTextContents();
    assert.match(tiles[0], /^0 Messungen · P90 – · max – · first_seen − creationDate$/, 'mock orders are no measurement');
    assert.match(tiles[1], /^1 Messung · P90 (?:\d+,\d|< 0,1) s · max (?:\d+,\d|< 0,1) s · creationDate → App-Empfang$/);
    assert.equal(tiles[2], '12 Push-Messungen · gut');
    assert.equal(await page.locator('.analytics_latency-samples-title').first().textContent(), 'Push-Ereignisse (letzte 2)');
    const lines = await page.locator('[data-part="push-sample"]').allTextContents();
    assert.equal(lines.length, 2);
    assert.ok(lines[0].startsWith(`ORDER_CONFIRMATION${sale}`), lines[0]);
    assert.match(lines[0], /Relay → App (?:\d+,\d|< 0,1) s · Verkauf → App (?:\d+,\d|< 0,1) s$/);
    assert.doesNotMatch(lines.join(' '), /-\d+,\d s/, 'no negative delay');
    assert.ok(lines[1].startsWith('CRATELOOM_TESTtest-'), lines[1]);
    assert.doesNotMatch(lines[1], /Verkauf → App/, 'a push test names no order');
    await shot('relay-latency-1280.png');
    await expectStyled(page, 'latency panel');

    // "Aktualisieren" asks again; "Schließen" folds the details.
    await page.getByRole('button', { name: 'Aktualisieren' }).click();
    await page.getByRole('button', { name: 'Schließen' }).click();
    assert.equal(await page.locator('.analytics_latency-details').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('a relay clock ahead of this computer shows no negative delay, but "< 0,1 s" with a note', async () => {
    // The relay's clock is a few tenths ahead: its sending time lies after the receipt here.
    await page.route('**/ipc/latency_report', async (route) => {
      const real = await (await route.fetch()).json();
      real.push_samples = real.push_samples.map((p) => ({ ...p, relay_to_app_s: -0.4 }));
      real.push = { ...real.push, median_s: -0.3, p90_s: -0.2, max_s: -0.1 };
      await route.fulfill({ json: real });
    });
    try {
      await page.getByRole('button', { name: 'Aktualisieren' }).click();
      if ((await page.locator('.analytics_latency-details').count()) === 0) await page.getByRole('button', { name: 'Details' }).click();
      await page.waitForSelector('[data-part="latency-skew"]');
      assert.equal(
        await page.locator('[data-part="latency-skew"]').textContent(),
        'Die Uhr des Relays geht gegenüber diesem Computer etwas vor: Verzögerungen unter null werden als „< 0,1 s“ gezeigt.',
      );
      const push = page.locator('[data-part="latency-tile"]').nth(1);
      assert.equal(await push.locator('.analytics_stat-value').textContent(), '< 0,1 s');
      for (const line of await page.locator('[data-part="push-sample"]').allTextContents()) assert.match(line, /Relay → App < 0,1 s/);
      assert.doesNotMatch(await page.locator('.analytics_latency-details').textContent(), /-\d+,\d s/, 'no negative delay');
      await shot('relay-latency-skew-1280.png');
    } finally {
      await page.unroute('**/ipc/latency_report');
    }
  });
});
