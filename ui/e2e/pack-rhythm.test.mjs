// The pack table's rhythm over an evening, in Chromium against the real
// program: a scanner's keys (fast, then Enter, wherever the focus is) open
// the buyer of the first item; another buyer's item stops hard while the
// shown buyer still has something to pack; once "Fertig gepackt" has made
// the parcel, the first scan of the next parcel opens its buyer, green and
// with the hit's tone, whether it is the buyer offered or another. Then the
// evening's parcels in the pickups panel, weighed as the rest of the page
// writes weights. Screenshots at 1280 × 820 and 1024 × 700.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, scannerBurst, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { audioSpy, takeTones as tonesOf } from './tones.mjs';

const SIZES = [
  { width: 1280, height: 820 },
  { width: 1024, height: 700 },
];
const HIT = [['sine', 1046, 0.18, 0, 0.12]];
const STOP = [
  ['square', 196, 0.18, 0, 0.2],
  ['square', 196, 0.18, 0.26, 0.2],
];

let app;
let browser;
let page;
let problems;
let groups;
/** The flash shown with the last scan's answer. */
let lastFlash;

const takeTones = () => tonesOf(page);
const headName = () => page.locator('.packing_pack-head-name').textContent();
const buyerOf = (username) => groups.find((g) => g.username === username);
/** The running numbers of a buyer's items, smallest first. */
const numbersOf = (username) =>
  buyerOf(username)
    .items.map((i) => i.sequence_no)
    .sort((a, b) => a - b);

/** A scanner's read: its keys and Enter in one burst, wherever the focus is; resolves with the answer shown. */
async function scan(code) {
  const before = await page.evaluate(() => document.querySelector('.packing_pack-last-scan')?.getAttribute('data-seq') ?? null);
  await scannerBurst(page, code);
  const seen = await page.waitForFunction((prev) => {
    const el = document.querySelector('.packing_pack-last-scan');
    return el && el.getAttribute('data-seq') !== prev && { flash: document.querySelector('.packing_packing')?.getAttribute('data-flash') };
  }, before);
  lastFlash = (await seen.jsonValue()).flash;
  await page.waitForTimeout(150); // the tones follow the answer
  const box = page.locator('.packing_pack-last-scan');
  return { status: await box.getAttribute('data-status'), message: await box.locator('.packing_pack-last-scan-msg').textContent() };
}

/** Whether the backend has the item packed. */
async function packed(username, seq) {
  const all = await app.call('list_customer_groups', { sessionId: null });
  const item = all.find((g) => g.username === username).items.find((i) => i.sequence_no === seq);
  return !!item.packed_at;
}

/** Finishes the shown buyer with `weight` and resolves with the buyer "Weiter mit …" offers. */
async function finish(weight) {
  await page.locator('.packing_pack-weight-field').fill(weight);
  await page.locator('.packing_pack-finish').click();
  await page.waitForSelector('.packing_pack-finish-text');
  const next = page.locator('.packing_pack-finish-text [data-part="next-buyer"]');
  await next.waitFor();
  return /^Weiter mit (\S+)$/.exec(await next.textContent())[1];
}

before(async () => {
  app = await startBackend();
  await app.call('seed_demo_data');
  groups = await app.call('list_customer_groups', { sessionId: null });
  ({ browser, page, problems } = await openPage(app, { initScript: audioSpy }));
  await page.locator('.nav [data-view="packing"]').click();
  await page.waitForSelector('.packing_pack-buyer');
});

after(() => closeAll(browser, app));

describe('the pack table keeps its rhythm', { timeout: 120_000 }, () => {
  it('another buyer\'s item stops while the shown buyer has items open, and still once all are packed but not finished', async () => {
    const [first, ...rest] = numbersOf('stammkunde_rhein');
    const foreign = numbersOf('sneaker_fan_muc')[0];
    assert.equal((await scan(String(first))).status, 'ok');
    await until(async () => (await headName()) === 'stammkunde_rhein', 3000, 'the first scan opens its buyer');
    await takeTones();

    const stop = `STOPP — #${String(foreign).padStart(3, '0')} gehört zu sneaker_fan_muc, nicht zu diesem Kunden!`;
    assert.deepEqual(await scan(String(foreign)), { status: 'wrong_customer', message: stop });
    assert.equal(lastFlash, 'error');
    assert.deepEqual(await takeTones(), STOP);

    for (const n of rest) assert.equal((await scan(String(n))).status, 'ok', `#${n}`);
    await until(async () => (await page.locator('.packing_pack-all-done').count()) === 1, 3000, 'all packed');
    await takeTones();
    // Packed, but no parcel made yet: the station still belongs to this buyer.
    assert.deepEqual(await scan(String(foreign)), { status: 'wrong_customer', message: stop });
    assert.deepEqual(await takeTones(), STOP);
    assert.equal(await headName(), 'stammkunde_rhein');
    assert.equal(await packed('sneaker_fan_muc', foreign), false);
  });

  it('after "Fertig gepackt" the first item of the buyer offered opens that buyer: green, the hit\'s tone, no STOPP', async () => {
    assert.equal(await finish('1,25'), 'sneaker_fan_muc');
    await takeTones();
    const [first] = numbersOf('sneaker_fan_muc');
    const r = await scan(String(first));
    assert.equal(r.status, 'ok', r.message);
    assert.match(r.message, new RegExp(`^#${String(first).padStart(3, '0')} gepackt — `));
    assert.equal(lastFlash, 'ok');
    assert.deepEqual(await takeTones(), HIT);
    await until(async () => (await headName()) === 'sneaker_fan_muc', 3000, 'the next buyer opens');
    assert.equal(await page.locator('.packing_pack-buyer.is-open .packing_pack-buyer-name').textContent(), 'sneaker_fan_muc');
    assert.equal(await page.locator('.packing_pack-finish-text').count(), 0, 'the finish text went with its buyer');
    assert.equal(await packed('sneaker_fan_muc', first), true);
    await until(async () => (await page.locator('.packing_pack-head-figures').textContent()) === `1 von ${numbersOf('sneaker_fan_muc').length}`, 3000, 'the counter');
    assert.match(await page.evaluate(() => document.activeElement?.className ?? ''), /pack-scan-field/, 'the scanner keeps its field');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(SCREENSHOTS, `pack-rhythm-next-buyer-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    await expectStyled(page, 'the next buyer opened by a scan');
  });

  it('the first item of another buyer than the one offered opens that buyer too; its open items bring STOPP back', async () => {
    for (const n of numbersOf('sneaker_fan_muc').slice(1)) assert.equal((await scan(String(n))).status, 'ok', `#${n}`);
    const offered = await finish('0,5');
    const other = ['vintage_sammler', 'schnaeppchen_fan'].find((u) => u !== offered);
    assert.ok(other && offered !== other, offered);
    await takeTones();
    const [first] = numbersOf(other);
    assert.equal((await scan(String(first))).status, 'ok');
    assert.deepEqual(await takeTones(), HIT);
    await until(async () => (await headName()) === other, 3000, `${other} opens`);

    const foreign = numbersOf(offered)[0];
    const r = await scan(String(foreign));
    assert.deepEqual(r, {
      status: 'wrong_customer',
      message: `STOPP — #${String(foreign).padStart(3, '0')} gehört zu ${offered}, nicht zu diesem Kunden!`,
    });
    assert.deepEqual(await takeTones(), STOP);
    assert.equal(await headName(), other);
    assert.equal(await packed(offered, foreign), false);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'pack-rhythm-stop-1280.png') });
    assert.deepEqual(problems, []);
  });
});

describe('the evening\'s parcels in the pickups panel', { timeout: 60_000 }, () => {
  it('weighs parcels and pickups to the gram, as the rest of the page writes weights', async () => {
    // The first parcel (1,25 kg) has its DHL label; a DPD pickup of 2,125 kg is booked.
    app.sql(
      "UPDATE shipments SET status = 'purchased', provider = 'sendcloud', carrier = 'dhl' WHERE weight_kg = 1.25;" +
        "INSERT INTO pickups (provider, carrier_code, status, start_at, end_at, parcel_count, total_weight_kg) " +
        "VALUES ('sendcloud', 'dpd', 'requested', '2030-03-04 08:00:00', '2030-03-04 16:00:00', 3, 2.125);",
    );
    await page.locator('.nav [data-view="shipping"]').click();
    await page.locator('.shipping_pickups-head').getByRole('button', { name: 'Öffnen' }).click();
    const body = page.locator('.shipping_pickups-body');
    const dhl = body.locator('.shipping_pickup-group[data-carrier="dhl"]');
    await dhl.waitFor();
    assert.match(await dhl.textContent(), /^DHL1 Paket · 1,25 kg#\d+$/);
    const pickup = body.locator('li.shipping_pickup', { hasText: 'DPD' });
    await pickup.waitFor();
    assert.match(await pickup.textContent(), /3 Pakete · 2,125 kg/);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(SCREENSHOTS, `pack-rhythm-pickups-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    assert.deepEqual(problems, []);
  });
});
