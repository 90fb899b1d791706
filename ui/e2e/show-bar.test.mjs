// The live view's queue bar belongs to the show it shows. Tonight's show
// (the demo session) has every label printed; last week's show holds a sale
// that came in late and was filed there without a label, and a position
// whose label failed. Tonight's bar and its figures say nothing of last
// week, and its button prints none of it; last week's bar counts and prints
// its own position, while the late sale waits for the seller's own hand.
// "Alle Sessions" counts every show and shows the queue's event at once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, recordCommands, screenshotsAt, startBackend, until } from './harness.mjs';

/** Long enough for the bar to speak of an item that stays without a label. */
const BAR_DELAY_MS = 4600;
const REASON = 'Drucker „Zebra_ZPL“: Papier leer — Etikettenrolle prüfen';

let app;
let browser;
let page;
let problems;
const sent = new Map();
let tonight;

const bar = () => page.locator('.live_queue-bar');
const barText = () => bar().locator('.bar-text').textContent();
const failedTile = () =>
  page.locator('.live_tile', { has: page.locator('.tile-label', { hasText: 'Druckfehler' }) }).locator('.live_tile-value');
const rows = () => page.locator('.live_order-row').count();
const sentTo = (cmd) => sent.get(cmd) ?? [];
const itemJobs = () => app.sql("SELECT ref_id || ':' || status FROM print_jobs WHERE kind = 'item_label' ORDER BY id").trim();

async function choose(label, orders) {
  await page.locator('select.session-select').selectOption({ label });
  await until(async () => (await rows()) === orders, 5000, `the orders of ${label}`);
}

before(async () => {
  app = await startBackend();
  assert.equal((await app.call('seed_demo_data')).created, true);
  tonight = (await app.call('list_sessions'))[0].id;
  app.sql(
    `UPDATE order_items SET printed_at = datetime('now');
     UPDATE orders SET status = 'printed';
     INSERT INTO sessions (id, title, started_at, ended_at, sequence_counter)
       VALUES (90, 'Vorwoche', datetime('now', '-7 days'), datetime('now', '-7 days', '+3 hours'), 2);
     INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, currency, raw_json, filed_late)
       SELECT 900, account_id, 90, buyer_id, 'ALT-0001', datetime('now', '-7 days', '+2 hours'), 'paid', '5.00', 'EUR', '{}', 1 FROM orders LIMIT 1;
     INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, currency, raw_json, filed_late)
       SELECT 901, account_id, 90, buyer_id, 'ALT-0002', datetime('now', '-7 days', '+1 hours'), 'paid', '7.00', 'EUR', '{}', 0 FROM orders LIMIT 1;
     INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity, unit_price)
       VALUES (9000, 900, 1, 'alt-1', 'Nachzügler der Vorwoche', 1, '5.00'), (9010, 901, 2, 'alt-2', 'Offen seit der Vorwoche', 1, '7.00');
     INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error) VALUES ('item_label', 9010, 'failed', 5, '${REASON}');`,
  );
  ({ browser, page, problems } = await openPage(app, { onPage: (p) => recordCommands(p, sent) }));
});

after(() => closeAll(browser, app));

describe("the live view's bar is the shown show's", { timeout: 90_000 }, () => {
  it("tonight's bar and figures say nothing of last week's late sale or failed label", async () => {
    await choose('Demo-Session', 12);
    await page.waitForTimeout(BAR_DELAY_MS);
    assert.equal(await bar().count(), 0, 'every position of tonight has its label');
    assert.equal(await failedTile().textContent(), '0');
    assert.deepEqual(sentTo('print_queue_stats').at(-1), { sessionId: tonight });

    // The queue's event carries the whole queue's figures: tonight's are asked for again.
    const asked = sentTo('print_queue_stats').length;
    await app.emit('print-status', { pending: 0, failed: 1, done: 0, unprinted_items: 2 });
    await until(() => sentTo('print_queue_stats').length > asked, 5000, "tonight's figures asked for again");
    await page.waitForTimeout(BAR_DELAY_MS);
    assert.equal(await bar().count(), 0, "the whole queue's figures are not tonight's");
    assert.equal(await failedTile().textContent(), '0');
    await screenshotsAt(page, 'show-bar-tonight');
    await expectStyled(page, "tonight's live view");
  });

  it("last week's bar counts its own position and its button prints that alone", async () => {
    await choose('Vorwoche', 2);
    await until(
      async () => (await bar().count()) === 1 && (await barText()) === `1 Position ohne Etikett · 1 Druckauftrag fehlgeschlagen — zuletzt Etikett #002: ${REASON}`,
      BAR_DELAY_MS + 3000,
      "last week's bar",
    );
    assert.equal(await failedTile().textContent(), '⚠ 1');
    // The late sale says why it has no label, and prints by hand.
    const late = page.locator('.live_order-row', { has: page.locator('.filed-late') });
    assert.equal(await late.locator('.live_item-title').textContent(), 'Nachzügler der Vorwoche');
    assert.equal(await late.getByRole('button').textContent(), 'Drucken');
    await screenshotsAt(page, 'show-bar-last-week');

    await bar().getByRole('button', { name: 'Alle nicht gedruckten jetzt drucken' }).click();
    await until(() => sentTo('print_all_unprinted').length === 1, 5000, 'the button');
    assert.deepEqual(sentTo('print_all_unprinted')[0], { sessionId: 90 });
    // The failed label tries again; nothing of tonight, and not the late sale.
    await until(async () => itemJobs() === '9010:pending', 5000, 'the failed label back in the queue');

    await late.getByRole('button', { name: /^Drucken/ }).click();
    await until(async () => itemJobs().split('\n').length === 2, 5000, 'the late sale by hand');
    assert.match(itemJobs(), /^9010:\w+\n9000:\w+$/);
  });

  it('"Alle Sessions" counts every show but the late sale, and shows the queue\'s event at once', async () => {
    // No printer here: the labels stay unprinted. Without their jobs, the
    // figures are the positions' alone.
    app.sql("DELETE FROM print_jobs WHERE kind = 'item_label'");
    await page.locator('select.session-select').selectOption('all');
    await until(() => sentTo('list_orders').at(-1)?.sessionId === null, 5000, 'the orders of every show');
    await until(async () => (await bar().count()) === 1 && (await barText()) === '1 Position ohne Etikett', BAR_DELAY_MS + 3000, 'the bar of every show');
    assert.deepEqual(sentTo('print_queue_stats').at(-1), { sessionId: null });

    // Hold the reload back: the event's own figures are those of every show.
    await page.route('**/ipc/print_queue_stats', async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    await app.emit('print-status', { pending: 0, failed: 2, done: 3, unprinted_items: 1 });
    await until(async () => (await barText()) === '1 Position ohne Etikett · 2 Druckaufträge fehlgeschlagen', 1200, 'event figures at once');
    assert.equal(await failedTile().textContent(), '⚠ 2');
    await until(async () => (await barText()) === '1 Position ohne Etikett', 5000, "the program's figures");
    await page.unroute('**/ipc/print_queue_stats');
    assert.deepEqual(problems, []);
  });
});
