// The pack station owns the scanner, in Chromium against the real program:
// a scan typed like a barcode scanner (fast keys, then Enter) right after
// each button, after Handy-Scan and while the weight field has the focus
// lands as a scan; "Scanner pausiert" shows when the field cannot get it;
// row, counter and answer change together; the finish bar stays on screen
// with 77 items at 1024 × 700 and Enter in the weight field finishes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, scannerBurst, SCREENSHOTS, startBackend, until } from './harness.mjs';

let app;
let browser;
let page;
let groups;
let problems;

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const itemOf = (username, seq) => groups.find((g) => g.username === username).items.find((i) => i.sequence_no === seq);
const code = (item) => String(item.id).padStart(8, '0');

/** Types `text` as a barcode scanner does: fast keys, then Enter, wherever the focus is. */
async function scanLikeScanner(text) {
  const before = await page.evaluate(() => document.querySelector('.packing_pack-last-scan')?.getAttribute('data-seq') ?? null);
  await scannerBurst(page, text);
  await page.waitForFunction((prev) => {
    const el = document.querySelector('.packing_pack-last-scan');
    return el && el.getAttribute('data-seq') !== prev;
  }, before);
  const box = page.locator('.packing_pack-last-scan');
  return { status: await box.getAttribute('data-status'), message: await box.locator('.packing_pack-last-scan-msg').textContent() };
}

const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
const openBuyer = async (username) => {
  await page.locator('.packing_pack-buyer', { hasText: username }).click();
  await page.waitForFunction((u) => document.querySelector('.packing_pack-head-name')?.textContent === u, username);
};

before(async () => {
  app = await startBackend();
  await app.call('seed_demo_data');
  // One buyer with 77 sales (they join the demo show).
  await app.call('generate_test_data', { customers: 1, sales: 77 }, 60_000);
  groups = await app.call('list_customer_groups', { sessionId: null });
  ({ browser, page, problems } = await openPage(app));
  await page.locator('select.session-select').selectOption({ label: 'Demo-Session' });
  await page.keyboard.press('Control+3');
  await page.waitForSelector('.packing_pack-buyer');
});

after(() => closeAll(browser, app));

describe('the scanner at the pack station', { timeout: 120_000 }, () => {
  it('a scan right after each button of the pack station lands as a scan', async () => {
    await openBuyer('stammkunde_rhein');
    const steps = [
      ['Abhaken', '.packing_pack-open-item', '#001', '3', '#003 gepackt'],
      ['Zurückstellen', '.packing_pack-open-item', '#005', '#8', '#008 gepackt'],
      ['Zurückholen', '[data-part="deferred-row"]', '#005', code(itemOf('stammkunde_rhein', 5)), '#005 gepackt'],
      ['Rückgängig', '.packing_pack-row-packed', '#001', '1', '#001 gepackt'],
    ];
    for (const [button, row, seq, scan, answer] of steps) {
      await page.locator(row, { hasText: seq }).getByRole('button', { name: button }).click();
      assert.match(await focused(), /pack-scan-field/, `the scan field has the focus right after ${button}`);
      const r = await scanLikeScanner(scan);
      assert.equal(r.status, 'ok', `${button}: ${r.message}`);
      assert.ok(r.message.startsWith(answer), `${button}: ${r.message}`);
      assert.equal(await page.locator('.packing_pack-weight-field').inputValue(), '');
    }
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '4 von 5');
  });

  it('a scan after Handy-Scan is a scan and does not toggle the phone panel', async () => {
    await page.getByRole('button', { name: 'Handy-Scan' }).click();
    await page.waitForSelector('.packing_pack-phone');
    const r = await scanLikeScanner('10');
    assert.deepEqual(r, { status: 'ok', message: '#010 gepackt — Skateschuh, Gr. 42' });
    assert.equal(await page.locator('.packing_pack-phone').count(), 1, 'the panel stays as it was');
    await page.getByRole('button', { name: 'Ausblenden' }).click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '5 von 5');
  });

  it('a scan while the weight field has the focus is a scan; the typed weight stays', async () => {
    await openBuyer('sneaker_fan_muc');
    const weight = page.locator('.packing_pack-weight-field');
    await weight.click();
    await weight.pressSequentially('1,5', { delay: 150 });
    const r = await scanLikeScanner(code(itemOf('sneaker_fan_muc', 2)));
    assert.equal(r.status, 'ok', r.message);
    assert.ok(r.message.startsWith('#002 gepackt'), r.message);
    assert.equal(await weight.inputValue(), '1,5', 'nothing of the scan in the weight');
    assert.equal(await page.locator('.packing_pack-scan-field').inputValue(), '');
    await weight.fill('');
  });

  it('a weight typed as fast as a scanner stays a weight: no scan, no error tone', async () => {
    const scans = [];
    const onRequest = (req) => req.url().includes('/ipc/pack_scan') && scans.push(req.postData());
    page.on('request', onRequest);
    const banner = await page.locator('.packing_pack-last-scan').getAttribute('data-seq');
    const weight = page.locator('.packing_pack-weight-field');
    for (const [typed, enter] of [['1,25', false], ['0,75', true]]) {
      await weight.click();
      await weight.fill('');
      await scannerBurst(page, typed, { enter });
      await until(async () => (await weight.inputValue()) === typed, 3000, `the weight ${typed}`);
      assert.equal(await page.locator('.packing_pack-scan-field').inputValue(), '', typed);
      assert.match(await focused(), /pack-weight-field/, `${typed}: the weight field keeps the focus`);
    }
    await page.waitForTimeout(300);
    page.off('request', onRequest);
    assert.deepEqual(scans, [], 'nothing was sent as a scan');
    assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('data-seq'), banner, 'no new answer, no error');
    await weight.fill('');
  });

  it('row, counter and answer change in the same frame', async () => {
    const seven = itemOf('sneaker_fan_muc', 7);
    await page.evaluate((id) => {
      window.__frame = null;
      const seen = document.querySelector('.packing_pack-last-scan')?.getAttribute('data-seq');
      const watch = new MutationObserver(() => {
        const banner = document.querySelector('.packing_pack-last-scan');
        if (!banner || banner.getAttribute('data-seq') === seen || window.__frame) return;
        window.__frame = {
          banner: banner.textContent,
          counter: document.querySelector('.packing_pack-head-figures')?.textContent,
          packedRow: !!document.querySelector(`.packing_pack-row-packed[data-item="${id}"]`),
          openRow: !!document.querySelector(`.packing_pack-open-item[data-item="${id}"]`),
        };
        watch.disconnect();
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    }, seven.id);
    await scanLikeScanner(code(seven));
    const frame = await page.evaluate(() => window.__frame);
    assert.deepEqual(frame, { banner: '#007 gepackt — Lederstiefel, Gr. 39', counter: '2 von 3', packedRow: true, openRow: false });
  });

  it('shows "Scanner pausiert" while the window is in the background or a dialog covers the station', async () => {
    const state = page.locator('.pack-ready');
    assert.equal(await state.textContent(), 'Scanner bereit');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForSelector('.pack-ready.is-paused');
    assert.equal(await state.textContent(), 'Scanner pausiert — hier klicken');
    await shot('packing-scanner-paused-1280.png');
    await state.click();
    await page.waitForSelector('.pack-ready[data-ready="true"]');
    assert.match(await focused(), /pack-scan-field/);

    await page.keyboard.press('Control+6');
    await page.waitForSelector('[role="dialog"]');
    assert.equal(await state.textContent(), 'Scanner pausiert — hier klicken');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.pack-ready[data-ready="true"]');
  });

  it('Enter in the weight field finishes the buyer', async () => {
    await page.locator('.packing_pack-open-item', { hasText: '#011' }).getByRole('button', { name: 'Abhaken' }).click();
    await page.waitForSelector('.packing_pack-all-done');
    const weight = page.locator('.packing_pack-weight-field');
    await weight.click();
    await weight.pressSequentially('0,8', { delay: 120 });
    await weight.press('Enter');
    await page.waitForSelector('.packing_pack-finish-text');
    assert.match(
      await page.locator('.packing_pack-finish-text .bar-text').textContent(),
      /^Sendung #\d+ angelegt: 3 Positionen, 0,8 kg\. Label kaufen unter Versand \(Strg\+4\)\.$/,
    );
    assert.equal(await weight.inputValue(), '');
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-row-shipment').length === 3);
  });

  it('with 77 items at 1024 × 700 the scan field and the finish bar stay on screen; the list scrolls', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    const buyer = groups.find((g) => g.item_count === 77);
    const last = Math.max(...buyer.items.map((i) => i.sequence_no));
    await openBuyer(buyer.username);
    const inView = (sel) =>
      page.locator(sel).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0;
      });
    assert.equal(await inView('.packing_pack-scan-field'), true);
    assert.equal(await inView('.packing_pack-finish'), true);
    assert.equal(await inView('.packing_pack-weight-field'), true);
    const rows = await page.locator('.packing_pack-open-item').count();
    assert.ok(rows > 0 && rows < 40, `${rows} of 77 rows drawn`);
    // Scroll to the end of the list: the last items are there, the bar still on screen.
    await page.locator('.packing_pack-lists').evaluate((el) => (el.scrollTop = el.scrollHeight));
    const lastChip = `#${String(last).padStart(3, '0')}`;
    await until(async () => (await page.locator('.packing_pack-open-item .seq-chip', { hasText: lastChip }).count()) === 1, 3000, 'the last item');
    assert.equal(await inView('.packing_pack-finish'), true);
    assert.equal(await inView('.packing_pack-scan-field'), true);
    await shot('packing-77-items-1024.png');
    // A scan of the last item still lands and packs it.
    const r = await scanLikeScanner(String(last));
    assert.equal(r.status, 'ok', r.message);
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '1 von 77');
    await page.getByRole('button', { name: 'Vollbild', exact: true }).click();
    await page.waitForSelector('.shell.is-full');
    assert.equal(await inView('.packing_pack-finish'), true);
    await shot('packing-77-items-fullscreen-1024.png');
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });
});
