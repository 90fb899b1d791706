// Orders that should not go out as they stand — cancelled at eBay, with an
// open cancellation request, or unpaid — in every view of a real browser
// against the real program: the badges of the live view (with the cancelled
// row set apart and the mark of an order filed late), the buyer view, the
// pack station and the shipping view, the pack station's warning with its
// tone, a scanner's double read that packs nothing and the packing on
// purpose, the shipment that leaves a cancelled item out, and the header
// counting what the analytics tile counts.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend } from './harness.mjs';
import { audioSpy, takeTones } from './tones.mjs';

const NBSP = '\u00a0';
const WARN_TONE = [['square', 660, 0.18, 0, 0.15]];

let app;
let page;
let browser;
let problems;
/** order id by demo order number */
const orderId = {};

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const view = async (id) => {
  await page.locator(`.nav [data-view="${id}"]`).click();
  await page.waitForTimeout(300);
};
const badges = (scope) => scope.locator('.payment-badge').allTextContents();

/** Types a code like a scanner and waits for the answer banner. */
async function scan(code) {
  const before = (await page.locator('.packing_pack-last-scan').count()) ? await page.locator('.packing_pack-last-scan').getAttribute('data-seq') : null;
  await page.locator('.packing_pack-scan-field').focus();
  await page.keyboard.type(code);
  await page.keyboard.press('Enter');
  const flash = await page.waitForFunction(
    (prev) => {
      const el = document.querySelector('.packing_pack-last-scan');
      return el && el.getAttribute('data-seq') !== prev && { flash: document.querySelector('.packing_packing')?.getAttribute('data-flash') };
    },
    before,
  );
  await page.waitForTimeout(150);
  const box = page.locator('.packing_pack-last-scan');
  return {
    status: await box.getAttribute('data-status'),
    message: await box.locator('.packing_pack-last-scan-msg').textContent(),
    flash: (await flash.jsonValue()).flash,
  };
}

before(async () => {
  app = await startBackend();
  assert.equal((await app.call('seed_demo_data')).created, true);
  // Sale #004 was cancelled, #009 is not paid yet (both vintage_sammler), and
  // the buyer of #006 (schnaeppchen_fan) asked to cancel.
  app.sql(
    "UPDATE orders SET payment_status = 'cancelled' WHERE external_id = 'DEMO-0004';" +
      "UPDATE orders SET payment_status = 'pending' WHERE external_id = 'DEMO-0009';" +
      "UPDATE orders SET payment_status = 'cancel_requested' WHERE external_id = 'DEMO-0006';" +
      // #002 came in after a later show had begun and was filed into this one.
      "UPDATE orders SET filed_late = 1 WHERE external_id = 'DEMO-0002';",
  );
  for (const o of await app.call('list_orders', { sessionId: null })) orderId[o.external_id] = o.id;

  ({ browser, page, problems } = await openPage(app, { initScript: audioSpy }));
});

after(() => closeAll(browser, app));

describe('cancelled, to be cancelled and unpaid orders', { timeout: 90_000 }, () => {
  it('the header counts the orders the analytics tile counts, and names the cancelled one', async () => {
    await page.waitForSelector('.session-summary');
    assert.equal(await page.locator('.session-summary').textContent(), `11 Bestellungen · 825,00${NBSP}€`);
    assert.equal(await page.locator('.session-summary .nowrap').first().getAttribute('title'), '1 stornierte nicht mitgezählt');
    await view('analytics');
    const tile = page.locator('.analytics_stat-tile', { has: page.locator('.stat-label', { hasText: /^Bestellungen$/ }) });
    await tile.waitFor();
    assert.equal(await tile.locator('.analytics_stat-value').textContent(), '11');
  });

  it('live view: a badge on each held order, none on paid ones', async () => {
    await view('live');
    const row = (n) => page.locator(`.live_order-row[data-order="${orderId[n]}"]`);
    await row('DEMO-0004').waitFor();
    const cases = [
      ['DEMO-0004', ['storniert'], 'cancelled'],
      ['DEMO-0009', ['unbezahlt'], 'pending'],
      ['DEMO-0006', ['Storno beantragt'], 'cancel_requested'],
      ['DEMO-0001', [], null],
    ];
    for (const [n, want, state] of cases) {
      assert.deepEqual(await badges(row(n)), want, n);
      if (state) assert.equal(await row(n).locator('.payment-badge').getAttribute('data-payment'), state, n);
    }
    assert.equal(
      await row('DEMO-0004').locator('.payment-badge').getAttribute('title'),
      'eBay meldet die Bestellung als storniert — nicht verschicken.',
    );
    // The cancelled row stands out before any badge is read; the others do not.
    const marked = await page.locator('.live_order-row[data-cancelled]').evaluateAll((rows) => rows.map((r) => r.dataset.order));
    assert.deepEqual(marked, [String(orderId['DEMO-0004'])]);
    assert.match(await row('DEMO-0004').getAttribute('class'), /\blive_order-cancelled\b/);
    const look = await row('DEMO-0004').evaluate((r) => {
      const s = getComputedStyle(r);
      return { edge: s.borderLeftWidth, struck: getComputedStyle(r.querySelector('.live_item-title')).textDecorationLine };
    });
    assert.deepEqual(look, { edge: '3px', struck: 'line-through' });
    // An order filed late says so, and why it printed no label by itself.
    assert.deepEqual(await page.locator('.filed-late').evaluateAll((b) => b.map((x) => x.closest('[data-order]').dataset.order)), [
      String(orderId['DEMO-0002']),
    ]);
    const late = row('DEMO-0002').locator('.filed-late');
    assert.equal(await late.textContent(), 'nachträglich übernommen');
    assert.equal(
      await late.getAttribute('title'),
      'Kam erst an, als schon eine spätere Show lief, und steht in der Show seines Verkaufs — ohne automatisches Etikett. Bei Bedarf von Hand drucken.',
    );
    // The cancelled total stays out of "Umsatz".
    const revenue = page.locator('.live_tile', { has: page.locator('.tile-label', { hasText: 'Umsatz' }) }).locator('.live_tile-value');
    assert.equal(await revenue.textContent(), `825,00${NBSP}€`);
    await shot('order-states-live-1280.png');
  });

  it('buyer view: the card head names the states, the open card marks each item', async () => {
    await view('customers');
    const card = page.locator('.card[data-buyer]', { has: page.locator('.username', { hasText: /^vintage_sammler$/ }) });
    await card.waitFor();
    assert.deepEqual(await badges(card.locator('.card-head')), ['storniert', 'unbezahlt']);
    // The card counts the orders its sum counts, and names the cancelled one apart.
    const figures = card.locator('.customers_card-figures .muted');
    assert.equal(await figures.textContent(), '1 Bestellung · 2 Artikel');
    assert.equal(await figures.locator('[title]').getAttribute('title'), '1 stornierte nicht mitgezählt');
    const groups = await app.call('list_customer_groups', { sessionId: null });
    const vintage = groups.find((g) => g.username === 'vintage_sammler');
    const paid = (await app.call('list_orders', { sessionId: null })).find((o) => o.external_id === 'DEMO-0009');
    assert.equal(Number(vintage.total), Number(paid.total_amount), 'the sum is that one order');
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      await shot(`order-states-buyer-card-${width}.png`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    // One order is no repeat buyer.
    await page.locator('.toolbar .pill', { hasText: 'Mehrfach' }).click();
    await page.waitForTimeout(200);
    assert.equal(await card.count(), 0, 'not among the buyers with more than one order');
    await page.locator('.toolbar .pill', { hasText: /^Alle/ }).click();
    await card.waitFor();
    await card.locator('.card-head').click();
    await card.locator('.customers_card-item').first().waitFor();
    const items = await card.locator('.customers_card-item').evaluateAll((list) =>
      list.map((li) => [li.querySelector('.seq-chip').textContent, li.querySelector('.payment-badge')?.textContent ?? '']),
    );
    assert.deepEqual(items, [
      ['#004', 'storniert'],
      ['#009', 'unbezahlt'],
    ]);
    const other = page.locator('.card[data-buyer]', { has: page.locator('.username', { hasText: /^sneaker_fan_muc$/ }) });
    assert.deepEqual(await badges(other), []);
    await shot('order-states-customers-1280.png');
  });

  it('pack station: a cancelled item warns with the warning tone and is not packed', async () => {
    await view('packing');
    await page.waitForSelector('.packing_pack-scan-field');
    // The buyer list shows the states too; the cancelled item is not counted as to be packed.
    const vintage = page.locator('.packing_pack-buyer[data-buyer="vintage_sammler"]');
    assert.deepEqual(await badges(vintage), ['storniert', 'unbezahlt']);
    assert.equal(await vintage.locator('.packing_pack-buyer-count').textContent(), '0/1');
    await takeTones(page);

    const r = await scan('#4');
    assert.deepEqual(r, {
      status: 'needs_confirmation',
      message: '#004 ist storniert — nicht packen! Trotzdem packen: noch einmal scannen.',
      flash: 'warn',
    });
    assert.deepEqual(await takeTones(page), WARN_TONE);
    assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('class'), 'packing_pack-last-scan is-warn');
    // The warning opened the buyer; the item waits under its own heading, unpacked.
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'vintage_sammler');
    assert.equal(await page.locator('.packing_pack-head-figures').textContent(), '0 von 1');
    assert.deepEqual(await page.locator('.packing_pack-section-title').allTextContents(), ['Storniert — nicht packen']);
    assert.deepEqual(await badges(page.locator('.packing_pack-row-cancelled[data-item]')), ['storniert']);
    assert.deepEqual(await badges(page.locator('.packing_pack-open-item')), ['unbezahlt']);
    const listed = await app.call('list_customer_groups', { sessionId: null });
    const item4 = listed.flatMap((g) => g.items).find((i) => i.sequence_no === 4);
    assert.equal(item4.packed_at, null, 'a warning packs nothing');
    await shot('order-states-packing-warning-1280.png');
  });

  it('pack station: a scanner reading an unpaid item twice packs nothing; scanning it again a moment later packs it on purpose', async () => {
    // The scanner reads the label twice in a row: one warning, one tone, nothing packed.
    const before = await page.locator('.packing_pack-last-scan').getAttribute('data-seq');
    await page.locator('.packing_pack-scan-field').focus();
    await page.keyboard.type('#9');
    await page.keyboard.press('Enter');
    await page.keyboard.type('#9');
    await page.keyboard.press('Enter');
    await page.waitForFunction((prev) => document.querySelector('.packing_pack-last-scan')?.getAttribute('data-seq') !== prev, before);
    const warnedAt = Date.now();
    await page.waitForTimeout(400);
    const box = page.locator('.packing_pack-last-scan');
    assert.equal(await box.getAttribute('data-seq'), String(Number(before) + 1), 'the second read is the same scan');
    assert.equal(await box.getAttribute('data-status'), 'needs_confirmation');
    assert.equal(
      await box.locator('.packing_pack-last-scan-msg').textContent(),
      '#009 ist noch unbezahlt — erst die Zahlung abwarten. Trotzdem packen: noch einmal scannen.',
    );
    assert.deepEqual(await takeTones(page), WARN_TONE);
    const listed = await app.call('list_customer_groups', { sessionId: null });
    assert.equal(listed.flatMap((g) => g.items).find((i) => i.sequence_no === 9).packed_at, null, 'a double read packs nothing');

    // Scanned again after a second: packed, with the warning tone.
    await page.waitForTimeout(Math.max(0, 1100 - (Date.now() - warnedAt)));
    const packed = await scan('#9');
    assert.deepEqual(packed, { status: 'ok', message: '#009 gepackt (unbezahlt) — Sweatshirt, XL', flash: 'warn' });
    assert.deepEqual(await takeTones(page), WARN_TONE);
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '1 von 1');
  });

  it('pack station: "Trotzdem packen" packs a cancelled item; finishing leaves it out and says so', async () => {
    const warned = await scan('#4');
    assert.equal(warned.status, 'needs_confirmation');
    await takeTones(page);
    const before = await page.locator('.packing_pack-last-scan').getAttribute('data-seq');
    await page.locator('.packing_pack-last-scan').getByRole('button', { name: 'Trotzdem packen' }).click();
    await page.waitForFunction((prev) => document.querySelector('.packing_pack-last-scan')?.getAttribute('data-seq') !== prev, before);
    assert.equal(await page.locator('.packing_pack-last-scan-msg').textContent(), '#004 gepackt (storniert) — Arbeitsjacke, L');
    assert.deepEqual(await takeTones(page), WARN_TONE, 'a cancelled item packed on purpose is no hit');
    assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('class'), 'packing_pack-last-scan is-warn');
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '2 von 2');

    await page.locator('.packing_pack-finish').click();
    const text = page.locator('.packing_pack-finish-text .bar-text');
    await text.waitFor();
    assert.match(
      await text.textContent(),
      /^Sendung #\d+ angelegt: 1 Position(en)?\. Label kaufen unter Versand \(.+4\)\. 1 Position einer stornierten Bestellung bleibt draußen — zurück ins Lager\.$/,
    );
    const shipments = await app.call('list_shipments', { sessionId: null });
    assert.equal(shipments.length, 1);
    assert.equal(shipments[0].item_count, 1, 'only the unpaid item went in');
    assert.equal(shipments[0].unpaid_orders, 1);
  });

  it('shipping view: the shipment shows its unpaid order, and a cancellation arriving later', async () => {
    await view('shipping');
    const card = page.locator('li[data-shipment]').first();
    await card.waitFor();
    assert.deepEqual(await badges(card.locator('.shipping_shipment-who')), ['unbezahlt']);
    // eBay reports the order cancelled after packing.
    app.sql("UPDATE orders SET payment_status = 'cancelled' WHERE external_id = 'DEMO-0009'");
    await app.emit('orders-updated');
    await page.waitForFunction(() => document.querySelector('li[data-shipment] .payment-badge')?.textContent === 'storniert');
    assert.equal(await card.locator('.payment-badge').getAttribute('title'), 'eBay meldet die Bestellung als storniert — nicht verschicken.');
    await shot('order-states-shipping-1280.png');
    assert.deepEqual(problems, []);
  });
});
