// An order eBay sends that the program cannot store (it names one line
// twice): the rest of the show arrives, and the sidebar's sync status names
// the order with its reason until the seller dismisses it. An order without
// its number, which no later sync can ask for, is named by the sync that saw it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { startFake } from './services.mjs';

let fake;
let app;
let browser;
let page;
let problems;

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const leftOut = () => page.locator('.channels .left-out-order');

before(async () => {
  fake = await startFake('fake_ebay', ['--doubled-line', '--nameless-order']);
  app = await startBackend();
  await app.call('ebay_set_mock', { enabled: true, base: fake.base });
  const synced = await app.call('sync_now');
  assert.ok(synced.new_orders > 5, JSON.stringify(synced));

  ({ browser, page, problems } = await openPage(app));
});

after(() => closeAll(browser, app, fake));

describe('an order the sync had to leave out', { timeout: 60_000 }, () => {
  let orderId;

  it('shows in the sync status with its reason and stays through the next sync', async () => {
    await leftOut().first().waitFor();
    assert.equal(await leftOut().count(), 1);
    orderId = await leftOut().getAttribute('data-order');
    assert.match(orderId, /^27-\d+-\d+$/);
    const entry = leftOut().first();
    assert.equal(await entry.locator('.left-out-title').textContent(), `Bestellung ${orderId} nicht übernommen`);
    assert.match(
      await entry.locator('.left-out-reason').textContent(),
      /^eBay nennt eine Position der Bestellung doppelt \(UNIQUE constraint failed/,
    );
    assert.match(await entry.locator('.left-out-since').textContent(), /^seit \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC/);
    // The rest of the show is there, and the channel is in order; the order
    // without a number is named as the sync left it.
    assert.equal(await page.locator('.channels .channel-state').first().textContent(), 'verbunden');
    assert.equal(
      await page.locator('.channels .channel-note').textContent(),
      'Eine Bestellung von eBay ohne Bestellnummer wurde nicht übernommen — Einzelheiten im Protokoll (Einstellungen → Updates & Support).',
    );
    await shot('left-out-order.png');

    // Still broken at eBay: asked for again, still shown, once. The order
    // without a number is out of the window now, and so is the note.
    await app.call('sync_now');
    await page.waitForTimeout(300);
    assert.equal(await leftOut().count(), 1);
    await until(async () => (await page.locator('.channels .channel-note').count()) === 0, 5000, 'note gone');
  });

  it('can be dismissed and is not asked for again', async () => {
    await leftOut().first().getByRole('button', { name: 'Verwerfen' }).click();
    await until(async () => (await leftOut().count()) === 0, 5000, 'entry gone');
    const channels = await app.call('list_channels');
    assert.ok(channels.every((c) => !('left_out' in c)), JSON.stringify(channels));
    await app.call('sync_now');
    await page.waitForTimeout(300);
    assert.equal(await leftOut().count(), 0);
    assert.deepEqual(problems, []);
  });
});
