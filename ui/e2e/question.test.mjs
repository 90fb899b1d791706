// The question before a voiding action is modal, in Chromium against the
// real program: the focus stays in it (Tab goes round its buttons), no view
// shortcut acts behind it, Escape closes the question and nothing beneath
// it, a scanner's code at the pack station is refused with a tone (and its
// Enter presses no button), a phone's scan waits for the answer, and a
// question whose subject goes away closes with it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, scannerBurst, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { startFake } from './services.mjs';
import { audioSpy, takeTones } from './tones.mjs';

const ERROR_TONE = [
  ['square', 196, 0.18, 0, 0.2],
  ['square', 196, 0.18, 0.26, 0.2],
];

let fake;
let app;
let browser;
let page;
let problems;
let draft;
/** The pack_scan calls the page made. */
const scans = [];

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const question = () => page.getByRole('alertdialog');
const title = () => page.locator('h1').textContent();
const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
/** The text of the focused element and whether it lies in the question. */
const focus = () =>
  page.evaluate(() => ({ text: document.activeElement?.textContent ?? '', inside: !!document.activeElement?.closest('.confirm-dialog') }));

/** Packs every item of a buyer of the one session into a draft shipment; its id. */
async function packIntoDraft(username) {
  const [session] = await app.call('list_sessions');
  const group = (await app.call('list_customer_groups', { sessionId: session.id })).find((g) => g.username === username);
  for (const item of group.items) await app.call('pack_set_packed', { itemId: item.id, packed: true });
  return (await app.call('pack_finish', { sessionId: session.id, buyerId: group.buyer_id, weightKg: 1 })).shipment_id;
}

before(async () => {
  // The show of the fake, with one order eBay names a line of twice: a
  // left-out order in the sidebar, the one question every view can ask.
  fake = await startFake('fake_ebay', ['--doubled-line']);
  app = await startBackend();
  await app.call('ebay_set_mock', { enabled: true, base: fake.base });
  await app.call('sync_now');
  draft = await packIntoDraft('kartenfuchs_84');
  app.sql("INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error) VALUES ('test_label', 0, 'failed', 5, 'Drucker weg')");

  ({ browser, page, problems } = await openPage(app, {
    initScript: audioSpy,
    onPage: (p) =>
      p.on('request', (req) => {
        if (req.url().includes('/ipc/pack_scan')) scans.push(JSON.parse(req.postData() || '{}').code);
      }),
  }));
});

after(() => closeAll(browser, app, fake));

describe('the question is modal', { timeout: 90_000 }, () => {
  it('keeps the focus: Tab and Shift+Tab go round its two buttons', async () => {
    await page.keyboard.press('Control+4');
    const card = page.locator(`li[data-shipment="${draft}"]`);
    await card.getByRole('button', { name: 'Verwerfen' }).click();
    await question().waitFor();
    assert.deepEqual(await focus(), { text: 'Abbrechen', inside: true });
    const seen = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      seen.push(await focus());
    }
    assert.deepEqual(
      seen.map((f) => (f.inside ? f.text : `outside: ${f.text}`)),
      ['Verwerfen', 'Abbrechen', 'Verwerfen', 'Abbrechen', 'Verwerfen'],
    );
    await shot('question-focus-1280.png');
    await expectStyled(page, 'the question over the shipping view');
  });

  it('no view shortcut acts behind it; Escape closes the question and nothing beneath', async () => {
    for (const key of ['Control+1', 'Control+6', 'Control+3']) {
      await page.keyboard.press(key);
      await page.waitForTimeout(150);
      assert.equal(await title(), 'Versand', key);
      assert.equal(await settings().count(), 0, key);
      assert.equal(await question().count(), 1, key);
    }
    await page.keyboard.press('Escape');
    await until(async () => (await question().count()) === 0, 3000, 'question closed');
    assert.equal(await title(), 'Versand');
    assert.ok((await app.call('list_shipments', { sessionId: null })).some((s) => s.id === draft), 'nothing discarded');
    // The focus is back on the button that asked.
    assert.deepEqual(await focus(), { text: 'Verwerfen', inside: false });

    // Over the settings dialog: Escape answers the question, the dialog stays.
    await page.keyboard.press('Control+6');
    await settings().waitFor();
    await settings().locator('.settings_settings-cat[data-category="drucker"]').click();
    await settings().getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).click();
    await question().waitFor();
    await page.keyboard.press('Escape');
    await until(async () => (await question().count()) === 0, 3000, 'question closed');
    await page.waitForTimeout(200);
    assert.equal(await settings().count(), 1, 'the settings stay open');
    assert.equal(app.sql("SELECT count(*) FROM print_jobs WHERE status = 'failed'").trim(), '1', 'nothing discarded');
    // With the question gone the shortcuts are back.
    await page.keyboard.press('Control+6');
    await until(async () => (await settings().count()) === 0, 3000, 'settings closed');
  });

  it('at the pack station: a scanner\'s code is refused with a tone, a phone\'s scan waits for the answer', async () => {
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.pack-ready[data-ready="true"]');
    await page.locator('.channels .left-out-order').getByRole('button', { name: 'Verwerfen' }).click();
    await question().waitFor();
    assert.equal(await page.locator('.pack-ready').getAttribute('data-ready'), 'false', 'the scanner is paused');
    await takeTones(page);

    await scannerBurst(page, '#002');
    await page.locator('.confirm-refused').waitFor();
    assert.equal(await page.locator('.confirm-refused').textContent(), 'Scan „#002“ nicht angenommen — erst diese Frage beantworten.');
    assert.deepEqual(await takeTones(page), ERROR_TONE);
    assert.equal(await question().count(), 1, 'the Enter pressed no button');
    assert.equal((await app.call('list_channels'))[0].left_out?.length, 1, 'nothing discarded');
    await shot('question-scan-refused-1280.png');
    await expectStyled(page, 'a refused scan in the question');

    // A phone's scan arrives meanwhile: it waits for the answer.
    await app.emit('scan-received', { code: '#002' });
    await page.waitForTimeout(500);
    assert.deepEqual(scans, [], 'no scan reached the program behind the question');
    assert.equal(await page.locator('.packing_pack-last-scan').count(), 0);

    await question().getByRole('button', { name: 'Abbrechen' }).click();
    await page.waitForSelector('.packing_pack-last-scan[data-status="ok"]');
    assert.deepEqual(scans, ['#002']);
    assert.match(await page.locator('.packing_pack-last-scan-msg').textContent(), /^#002 gepackt/);
    assert.equal(await page.locator('.channels .left-out-order').count(), 1, 'kept');
  });

  it('closes with its subject: a shipment discarded elsewhere, a dialog replaced by the wizard', async () => {
    await page.keyboard.press('Control+4');
    const card = page.locator(`li[data-shipment="${draft}"]`);
    await card.getByRole('button', { name: 'Verwerfen' }).click();
    await question().waitFor();
    // Another window discards the draft: its card goes, and its question with it.
    await app.call('delete_draft_shipment', { shipmentId: draft });
    await app.emit('orders-updated');
    await until(async () => (await card.count()) === 0, 5000, 'card gone');
    await until(async () => (await question().count()) === 0, 3000, 'its question gone');

    await page.keyboard.press('Control+6');
    await settings().locator('.settings_settings-cat[data-category="drucker"]').click();
    await settings().getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).click();
    await question().waitFor();
    await app.emit('open-onboarding');
    await page.waitForSelector('.wizard_wizard');
    assert.equal(await question().count(), 0);
    assert.equal(app.sql("SELECT count(*) FROM print_jobs WHERE status = 'failed'").trim(), '1', 'nothing discarded');
    assert.deepEqual(problems, []);
  });
});
