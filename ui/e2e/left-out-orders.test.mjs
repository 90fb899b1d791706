// An order eBay sends that the program cannot store (it names one line
// twice): the rest of the show arrives, and the sidebar's sync status names
// the order, its buyer, what was bought and for how much, why it is missing
// in German words and since when in local time, until the seller discards it
// after a question. At 1024×700 the sidebar scrolls to it. An order without
// its number, which no later sync can ask for, is named by the sync that saw it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { startFake } from './services.mjs';

const NBSP = '\u00a0';
// The show's third order, as the fake sends it with --doubled-line.
const BUYER = 'holo_hunter_de · Deniz Yılmaz';
const WHAT = `Pikachu Illustration Rare 173/165 – PSA-ready, 2× Toploader 35pt, 25 Stück · 42,47${NBSP}€`;

let fake;
let app;
let browser;
let page;
let problems;

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const leftOut = () => page.locator('.channels .left-out-order');
const question = () => page.getByRole('alertdialog');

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

  it('names who bought what for how much, why in German and since when in local time; stays through the next sync', async () => {
    await leftOut().first().waitFor();
    assert.equal(await leftOut().count(), 1);
    orderId = await leftOut().getAttribute('data-order');
    assert.match(orderId, /^27-\d+-\d+$/);
    const entry = leftOut().first();
    assert.equal(await entry.locator('.left-out-title').textContent(), `Bestellung ${orderId} nicht übernommen`);
    assert.equal(await entry.locator('.left-out-who').textContent(), BUYER);
    assert.equal(await entry.locator('.left-out-what').textContent(), WHAT);
    assert.equal(await entry.locator('.left-out-reason').textContent(), 'eBay nennt eine Position der Bestellung doppelt.');
    assert.match(
      await entry.locator('.left-out-since').textContent(),
      /^seit \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2} · wird bei jedem Abgleich erneut abgerufen$/,
    );
    // The database's words are for the log, not for the seller.
    assert.doesNotMatch(await entry.textContent(), /constraint|UTC/i);
    assert.match(app.log(), /Bestellung 27-\d+-\d+ nicht übernommen: UNIQUE constraint failed/);
    // The rest of the show is there, and the channel is in order; the order
    // without a number is named as the sync left it.
    assert.equal(await page.locator('.channels .channel-state').first().textContent(), 'verbunden');
    assert.equal(
      await page.locator('.channels .channel-note').textContent(),
      'Eine Bestellung von eBay ohne Bestellnummer wurde nicht übernommen — Einzelheiten im Protokoll (Einstellungen → Updates & Support).',
    );
    await shot('left-out-order-1280.png');
    await expectStyled(page, 'a left-out order in the channel box');
    // "Verwerfen" is one of the page's small buttons, not a bare one that looks disabled.
    const looks = await entry.getByRole('button', { name: 'Verwerfen' }).evaluate((button) => {
      const probe = document.createElement('button');
      probe.className = 'btn btn-small';
      probe.textContent = 'Verwerfen';
      button.parentElement.append(probe);
      const keys = ['backgroundColor', 'borderTopColor', 'borderTopWidth', 'borderRadius', 'color', 'fontFamily', 'fontSize'];
      const pick = (el) => Object.fromEntries([...keys, 'textTransform', 'height', 'opacity'].map((k) => [k, getComputedStyle(el)[k]]));
      const shown = { own: pick(button), page: pick(probe), disabled: button.disabled };
      probe.remove();
      return shown;
    });
    assert.deepEqual(looks.own, looks.page);
    assert.equal(looks.own.opacity, '1');
    assert.equal(looks.disabled, false);

    // Still broken at eBay: asked for again, still shown, once. The order
    // without a number is out of the window now, and so is the note.
    await app.call('sync_now');
    await page.waitForTimeout(300);
    assert.equal(await leftOut().count(), 1);
    await until(async () => (await page.locator('.channels .channel-note').count()) === 0, 5000, 'note gone');
  });

  it('stays reachable at 1024×700: the sidebar scrolls to it', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    const dismiss = leftOut().first().getByRole('button', { name: 'Verwerfen' });
    const sidebar = await page.locator('.sidebar').evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    assert.ok(sidebar.scroll > sidebar.client, `the sidebar is taller than the window: ${JSON.stringify(sidebar)}`);
    await dismiss.scrollIntoViewIfNeeded();
    const box = await dismiss.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 700, `the button in sight: ${JSON.stringify(box)}`);
    assert.equal(
      await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight),
      false,
      'the page itself does not scroll',
    );
    await shot('left-out-order-1024.png');
  });

  it('is discarded only after a question that names it; "Abbrechen" keeps it', async () => {
    const discard = () => leftOut().first().getByRole('button', { name: 'Verwerfen' }).click();
    await discard();
    await question().waitFor();
    assert.equal(await question().locator('.confirm-title').textContent(), `Bestellung ${orderId} von holo_hunter_de verwerfen?`);
    assert.equal(
      await question().locator('.confirm-text').textContent(),
      `${WHAT}. Die Bestellung wird nicht mehr bei eBay abgerufen und kommt nicht in die Verkäufe; bei eBay selbst bleibt sie bestehen.`,
    );
    await shot('left-out-question-1024.png');
    await question().getByRole('button', { name: 'Abbrechen' }).click();
    await page.waitForTimeout(300);
    assert.equal(await leftOut().count(), 1, 'kept');
    assert.equal((await app.call('list_channels'))[0].left_out?.length, 1);

    await discard();
    await question().getByRole('button', { name: 'Verwerfen' }).click();
    await until(async () => (await leftOut().count()) === 0, 5000, 'entry gone');
    const channels = await app.call('list_channels');
    assert.ok(channels.every((c) => !('left_out' in c)), JSON.stringify(channels));
    await app.call('sync_now');
    await page.waitForTimeout(300);
    assert.equal(await leftOut().count(), 0);
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });

  it('of many waiting, names the oldest ten and says how many wait; the syncs take them in turn', async () => {
    app.sql(
      `INSERT INTO left_out_orders (account_id, external_id, reason, first_seen_at, last_tried_at, items)
       SELECT a.id, printf('27-00000-%05d', n), 'eBay nennt kein lesbares Verkaufsdatum (creationDate „gestern“)',
              datetime('now', printf('-%d minutes', 2000 - n)), datetime('now'), '[]'
       FROM accounts a, (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1234) SELECT n FROM c)
       WHERE a.display_name = 'Mock-Server'`,
    );
    await app.emit('sync-status', { status: 'ok', checked_at: '2026-01-01 00:00:00', message: null });
    await until(async () => (await leftOut().count()) === 10, 5000, 'the oldest ten');
    assert.equal(await leftOut().first().getAttribute('data-order'), '27-00000-00001');
    assert.equal(
      await page.locator('.channels .left-out-more').textContent(),
      '1.234 Bestellungen nicht übernommen, hier die 10 ältesten — die Abgleiche rufen sie der Reihe nach erneut bei eBay ab.',
    );
    assert.match(await leftOut().first().locator('.left-out-since').textContent(), /^seit \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}$/);
    const [channel] = await app.call('list_channels');
    assert.equal(channel.left_out.length, 10);
    assert.equal(channel.left_out_count, 1234);
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.locator('.channels .left-out-more').scrollIntoViewIfNeeded();
      await shot(`left-out-many-${width}.png`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await expectStyled(page, 'many left-out orders in the channel box');
    assert.deepEqual(problems, []);
  });
});
