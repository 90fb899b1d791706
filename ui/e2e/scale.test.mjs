// The page at show scale, in Chromium against the real program: one show of
// 10,000 generated sales. The lists draw only their visible rows, and still
// show the right rows wherever they are scrolled; counts carry German
// thousands separators; search, the buyer cards and the pack station work on
// the whole show.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';

const SALES = 10_000;
const de = (n) => new Intl.NumberFormat('de-DE').format(n);
const money = (s) => new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(Number(s));

let app;
let browser;
let page;
let show;
let groups;
let problems;

/** The drawn rows cover the visible part of their list, with nothing blank in between. */
const covered = (list) =>
  page.locator(list).evaluate((rows) => {
    const scroller = rows.closest('.vlist');
    const view = scroller.getBoundingClientRect();
    const drawn = [...rows.children].map((r) => r.getBoundingClientRect());
    const top = Math.min(...drawn.map((r) => r.top));
    const bottom = Math.max(...drawn.map((r) => r.bottom));
    const gaps = drawn.slice(1).filter((r, i) => r.top - drawn[i].bottom > 12).length;
    // The list may keep room below its last row (the live view's floating queue bar).
    const end = Math.min(view.bottom, view.top + scroller.scrollHeight, rows.getBoundingClientRect().bottom);
    return top <= view.top + 1 && bottom >= end - 1 && gaps === 0;
  });
const chips = () => page.locator('.live_order-row .seq-chip').allTextContents();

before(async () => {
  app = await startBackend();
  await app.call('generate_test_data', { customers: 1000, sales: SALES }, 300_000);
  show = (await app.call('list_sessions')).find((s) => s.order_count === SALES);
  assert.ok(show, 'one show with all sales');
  groups = await app.call('list_customer_groups', { sessionId: show.id }, 60_000);
  // How the program compresses its replies is not this test's matter: ask for them plain.
  const plainReplies = (p) => p.setExtraHTTPHeaders({ 'accept-encoding': 'identity' });
  ({ browser, page, problems } = await openPage(app, { onPage: plainReplies, waitFor: null }));
  await page.waitForSelector('.live_order-row', { timeout: 60_000 });
});

after(() => closeAll(browser, app));

describe('the page at show scale', { timeout: 240_000 }, () => {
  it('the live view draws only the visible rows, counts with thousands separators', async () => {
    const tiles = await page.locator('.live_tile').evaluateAll((ts) => ts.map((t) => t.querySelector('.live_tile-value').textContent));
    assert.deepEqual(tiles.slice(0, 3), [de(SALES), money(show.revenue), de(groups.length)]);
    assert.equal(await page.locator('.session-summary').textContent(), `${de(SALES)} Bestellungen · ${money(show.revenue)}`);
    assert.match(await page.locator('.live_queue-bar .bar-text').textContent(), new RegExp(`^${de(SALES).replace('.', '\\.')} Positionen ohne Etikett`));
    const drawn = await page.locator('.live_order-row').count();
    assert.ok(drawn > 3 && drawn < 60, `${drawn} rows drawn`);
    assert.deepEqual((await chips()).slice(0, 2), ['#10000', '#9999']);
    assert.ok(await page.evaluate(() => document.getElementsByTagName('*').length) < 2500);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'scale-live-1280.png') });
  });

  it('shows the right rows wherever the list is scrolled', async () => {
    const scroller = page.locator('.live_live-view .vlist');
    for (const [where, fraction] of [
      ['the middle', 0.5],
      ['the end', 1],
      ['a quarter', 0.25],
    ]) {
      await scroller.evaluate((el, f) => (el.scrollTop = f * (el.scrollHeight - el.clientHeight)), fraction);
      await until(() => covered('.order-list'), 3000, `rows at ${where}`);
      const seen = (await chips()).map((c) => Number(c.slice(1)));
      const expected = Math.round(SALES * (1 - fraction));
      assert.ok(seen.some((n) => Math.abs(n - expected) < 150), `${where}: ${seen.slice(0, 3)} … expected about #${expected}`);
    }
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await until(async () => (await chips()).includes('#001'), 3000, 'the first sale at the end');
    await scroller.evaluate((el) => (el.scrollTop = 0));
    await until(async () => (await chips())[0] === '#10000', 3000, 'back on top');
  });

  it('searches the whole show', async () => {
    const field = page.locator('input.search-field');
    await field.fill('#5000');
    await until(async () => (await chips()).join() === '#5000', 5000, 'one sale');
    const buyer = groups[0];
    await field.fill(buyer.username);
    await until(async () => (await page.locator('.live_order-row').count()) > 0, 5000, 'the buyer\'s orders');
    const names = await page.locator('.live_order-row .username').allTextContents();
    assert.ok(names.every((n) => n.includes(buyer.username)), names.join());
    await field.fill('');
    await until(async () => (await chips())[0] === '#10000', 5000, 'all again');
  });

  it('the buyer view draws its visible cards; a card opened far down keeps its neighbours apart', async () => {
    await page.keyboard.press('Control+2');
    await page.waitForSelector('.card');
    assert.equal(await page.locator('.toolbar .pill').first().textContent(), `Alle ${de(groups.length)}`);
    const drawn = await page.locator('.card').count();
    assert.ok(drawn > 2 && drawn < 50, `${drawn} cards drawn`);
    const scroller = page.locator('.view[data-view="customers"] .vlist');
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await until(() => covered('.card-list'), 3000, 'cards at the end');
    const last = page.locator('.card').last();
    await last.locator('.card-head').click();
    await until(async () => (await last.locator('.customers_card-item').count()) > 0, 3000, 'the card opens');
    await until(
      () =>
        page.locator('.card-list').evaluate((list) => {
          const boxes = [...list.children].map((c) => c.getBoundingClientRect());
          return boxes.slice(1).every((b, i) => b.top >= boxes[i].bottom - 0.5);
        }),
      3000,
      'cards apart',
    );
    await page.screenshot({ path: path.join(SCREENSHOTS, 'scale-customers-1280.png') });
    // Back on top, the first cards sit where they belong: no height of one was taken for another.
    await scroller.evaluate((el) => (el.scrollTop = 0));
    await until(() => covered('.card-list'), 3000, 'cards on top');
    const tops = await page.locator('.card-list').evaluate((list) => {
      const boxes = [...list.children].map((c) => c.getBoundingClientRect());
      return boxes.slice(1).map((b, i) => Math.round(b.top - boxes[i].bottom));
    });
    assert.ok(tops.every((gap) => gap === 8), `gaps between the first cards: ${tops}`);
  });

  it('the pack station lists every buyer, draws the visible ones, and a scan opens its buyer', async () => {
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.packing_pack-buyer');
    const drawn = await page.locator('.packing_pack-buyer').count();
    assert.ok(drawn > 5 && drawn < 60, `${drawn} of ${groups.length} buyers drawn`);
    await page.keyboard.type('10000');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.packing_pack-last-scan[data-status="ok"]');
    const owner = groups.find((g) => g.sequence_numbers.includes(SALES));
    await page.waitForFunction((u) => document.querySelector('.packing_pack-head-name')?.textContent === u, owner.username);
    assert.equal(await page.locator('.packing_pack-head-figures').textContent(), `1 von ${de(owner.items.length)}`);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'scale-packing-1280.png') });
    assert.deepEqual(problems, []);
  });
});
