// The shipping view and the pickups panel in Chromium against the real
// program in serve mode, with the fake eBay (orders, tracking report), the
// fake Sendcloud (options, purchase, labels, pickups) and a private CUPS
// whose capture queues receive the printed labels. The program reads the
// Sendcloud key from the credential store: run under tests/with_keyring.sh
// (scripts/run-tests.sh does).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { BIN, closeAll, expectStyled, openPage, SCREENSHOTS, screenshotsAt, startBackend, UI_DIR, until } from './harness.mjs';

const NBSP = '\u00a0';
const EUR = (text) => `${text}${NBSP}€`;
const FAKES = path.join(path.dirname(BIN), 'tests');
const CUPS_SCRIPTS = path.resolve(UI_DIR, '..', 'tests', 'cups');
const keyring = !!process.env.DBUS_SESSION_BUS_ADDRESS;

const fakes = [];
let cups; // { env, root, out }
let server;
let browser;
let page;
let sendcloudBase;
let problems;
const drafts = {}; // buyer name → shipment id

/** Starts a fake on a free port and resolves with the address its first line names. */
async function startFake(name) {
  const child = spawn(path.join(FAKES, name), ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  fakes.push(child);
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no start line`)), 10_000);
    readline.createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      child.stdout.resume();
      resolve(l);
    });
  });
  const m = /(http:\/\/127\.0\.0\.1:\d+(?:\/api\/v3)?)/.exec(line);
  assert.ok(m, `${name}: ${line}`);
  return m[1];
}

function startCups() {
  const r = spawnSync(path.join(CUPS_SCRIPTS, 'start-private-cups.sh'), {
    env: { ...process.env, PRIVATE_CUPS_WATCH: String(process.pid) },
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  const env = Object.fromEntries([...r.stdout.matchAll(/^export (\w+)='([^']*)'$/gm)].map((m) => [m[1], m[2]]));
  return { env, root: env.PRIVATE_CUPS_ROOT, out: env.PRIVATE_CUPS_OUT };
}

/** The finished capture jobs (meta file in place), oldest first. */
function capturedJobs() {
  return readdirSync(cups.out)
    .filter((f) => /^job-\d+\.meta$/.test(f))
    .map((f) => Number(/\d+/.exec(f)[0]))
    .sort((a, b) => a - b)
    .map((id) => ({
      id,
      meta: readFileSync(path.join(cups.out, `job-${id}.meta`), 'utf8'),
      bytes: readFileSync(path.join(cups.out, `job-${id}.bin`)),
    }));
}

async function fakeControl(what, body = {}) {
  const res = await fetch(`${new URL(sendcloudBase).origin}/__fake/${what}`, {
    method: what === 'sold' ? 'GET' : 'POST',
    body: what === 'sold' ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `fake ${what}`);
  return res.json();
}

const card = (id) => page.locator(`li[data-shipment][data-shipment="${id}"]`);
const notice = () => page.locator('.bar-notice .bar-text');
const errorBar = () => page.locator('.bar-error .bar-text');
const badge = (id) => card(id).locator('.shipping_shipment-side .badge');

async function expectNotice(pattern) {
  try {
    await until(async () => (await notice().count()) > 0 && pattern.test(await notice().textContent()), 20_000, `notice ${pattern}`);
  } catch (err) {
    const shown = async (l) => ((await l.count()) > 0 ? await l.textContent() : '–');
    throw new Error(`${err.message}; notice: ${await shown(notice())}; error: ${await shown(errorBar())}`);
  }
}
async function expectError(pattern) {
  await until(async () => (await errorBar().count()) > 0 && pattern.test(await errorBar().textContent()), 20_000, `error ${pattern}`);
}
async function closeBars() {
  if ((await page.locator('.bar-notice .bar-close').count()) > 0) await page.locator('.bar-notice .bar-close').click();
}

/** Packs every item of the buyer in its session and finishes it into a draft shipment. */
async function packBuyer(username, weightKg) {
  let group;
  let sessionId;
  for (const session of await server.call('list_sessions')) {
    const groups = await server.call('list_customer_groups', { sessionId: session.id });
    group = groups.find((g) => g.username === username);
    sessionId = session.id;
    if (group) break;
  }
  assert.ok(group, `${username} in no session`);
  for (const item of group.items) await server.call('pack_set_packed', { itemId: item.id, packed: true });
  const finished = await server.call('pack_finish', { sessionId, buyerId: group.buyer_id, weightKg });
  drafts[username] = finished.shipment_id;
  return finished.shipment_id;
}

/** Reloads the page's lists (as a change from elsewhere would) and shows all sessions once there are several. */
async function showAll() {
  await server.emit('orders-updated');
  if ((await server.call('list_sessions')).length < 2) {
    await page.waitForTimeout(300);
    return;
  }
  const select = page.locator('select.session-select');
  await select.locator('option[value="all"]').waitFor({ state: 'attached' });
  if ((await select.inputValue()) !== 'all') await select.selectOption('all');
  await page.waitForTimeout(300);
}

async function buyThroughPage(id, optionName) {
  const c = card(id);
  await c.getByRole('button', { name: 'Label kaufen …' }).click();
  await c.getByRole('button', { name: 'Versandoptionen laden' }).click();
  await c.locator('.shipping_option-list').waitFor();
  await c.locator('label.shipping_option', { hasText: optionName }).click();
  await c.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
  await c.getByRole('button', { name: 'Ja, kaufen' }).click();
}

before(async () => {
  if (!keyring) return;
  cups = startCups();
  const ebayBase = await startFake('fake_ebay');
  sendcloudBase = await startFake('fake_sendcloud');
  server = await startBackend({ env: { PARCELWREN_SENDCLOUD_URL: sendcloudBase, CUPS_SERVER: cups.env.CUPS_SERVER } });
  await server.call('save_print_settings', {
    settings: {
      printer_item_label: '',
      printer_shipping_label: '',
      printer_packing_list: 'Office_A4',
      label_mode: 'pdf',
      auto_print_labels: false,
      label_width_mm: 62,
      label_height_mm: 100,
      delivery_note_auto: 'off',
    },
  });
  await server.call('ebay_set_mock', { enabled: true, base: ebayBase });
  const synced = await server.call('sync_now');
  assert.ok(synced.new_orders > 5, JSON.stringify(synced));
  await server.call('sendcloud_save_keys', { publicKey: 'pk-test-4f1c2a9e', secretKey: 'sk-test-b83d71e0' });
  await server.call('save_sender_address', {
    address: { name: 'Karten-Kiste Jana Roth', street: 'Marktplatz', house_number: '5', postal_code: '04109', city: 'Leipzig', country_code: 'DE' },
  });
  await server.call('seed_package_sizes');
  await packBuyer('kartenfuchs_84', 1.2);
  await packBuyer('sammlerherz', 0.8);

  ({ browser, page, problems } = await openPage(server));
  await page.locator('.nav [data-view="shipping"]').click();
  await card(drafts.kartenfuchs_84).waitFor();
});

after(async () => {
  try {
    await closeAll(browser, server);
  } finally {
    for (const f of fakes) f.kill('SIGTERM');
    if (cups) spawnSync(path.join(CUPS_SCRIPTS, 'stop-private-cups.sh'), [cups.root]);
  }
});

describe('shipping view and pickups panel', { timeout: 240_000, skip: keyring ? false : 'needs a keyring (tests/with_keyring.sh)' }, () => {
  it('lists the drafts with counters, postage and the closed pickups panel', async () => {
    const a = drafts.kartenfuchs_84;
    assert.equal(await page.locator('li[data-shipment]').count(), 2);
    const counters = await page.locator('.shipping_shipping-counters .badge').allTextContents();
    assert.deepEqual(counters, [
      'Entwurf 2',
      'Label gekauft 0',
      'Label gedruckt 0',
      'Tracking übermittelt 0',
      'Stornierung angefragt 0',
      'Storniert 0',
    ]);
    assert.equal(await page.locator('.shipping_shipping-postage').textContent(), `· Porto gesamt ${EUR('0,00')}`);
    assert.equal(await page.getByRole('button', { name: 'Alle Labels drucken (0)' }).isDisabled(), true);
    assert.match(await card(a).locator('.shipping_shipment-who').textContent(), new RegExp(`^#${a}kartenfuchs_84Jonas Becker· Köln$`));
    assert.match(await card(a).locator('.shipping_shipment-facts').textContent(), /^\d+ Artikel · 1,2 kg$/);
    assert.equal(await badge(a).textContent(), 'Entwurf');
    assert.equal(await page.locator('.shipping_pickups-summary').textContent(), 'keine offenen Pakete');
    assert.equal(await page.locator('.shipping_pickups-body').count(), 0);
  });

  it('loads options in price order with a carton suggestion, warns of real postage and buys a PDF label that prints', async () => {
    const a = drafts.kartenfuchs_84;
    const c = card(a);
    await c.getByRole('button', { name: 'Label kaufen …' }).click();
    assert.equal(await c.locator('.shipping_weight-field').inputValue(), '1,2');
    await until(async () => (await c.locator('.shipping_carton-field').inputValue()) !== '', 5000, 'carton suggestion');
    assert.match(await c.locator('.shipping_carton-field option:checked').textContent(), /^Kleinpaket-Box · 35×25×8 cm · bis 2 kg$/);
    assert.match(await c.locator('.shipping_purchase-inputs').textContent(), /\d+ Artikel · Warenwert /);
    await c.getByRole('button', { name: 'Versandoptionen laden' }).click();
    await c.locator('.shipping_option-list').waitFor();
    const carriers = await c.locator('.shipping_option-carrier').allTextContents();
    assert.deepEqual(carriers, ['Deutsche Post', 'Hermes', 'DPD', 'DHL', 'DHL Express', 'Sendcloud']);
    const prices = await c.locator('.shipping_option-price').allTextContents();
    assert.deepEqual(prices, [EUR('2,70'), EUR('3,89'), EUR('4,50'), EUR('4,99'), 'eigener Vertrag', EUR('0,00')]);
    assert.equal(await c.locator('.shipping_option').last().locator('.badge').textContent(), 'kostenlos · Test');
    assert.equal(await c.locator('.shipping_purchase-confirm button').isDisabled(), true, 'nothing chosen yet');
    const sent = (await fakeControl('sold')).purchases.length;

    // 1,2 kg: an option that ends at 1 kg is marked, and its purchase asks with the reason.
    const light = c.locator('label.shipping_option.is-too-light');
    assert.ok((await light.count()) >= 1, 'an option ends below 1,2 kg');
    for (const text of await light.locator('.shipping_option-too-light').allTextContents()) assert.match(text, /^⚠ nur bis 1(,\d)? kg$/);
    assert.equal(await c.locator('label.shipping_option.is-too-light', { hasText: 'DHL Paket bis 2 kg' }).count(), 0);
    await light.first().click();
    await c.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
    assert.match(
      await c.locator('.shipping_confirm-warning').first().textContent(),
      /^Die Sendung wiegt 1,2 kg, diese Option reicht nur bis 1(,\d)? kg — der Carrier kann das Paket ablehnen oder nachberechnen\.$/,
    );
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-too-light-1280x820.png') });
    await c.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal((await fakeControl('sold')).purchases.length, sent, 'nothing bought');

    await c.locator('label.shipping_option', { hasText: 'DHL Paket bis 2 kg' }).click();
    await c.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
    assert.equal(await c.locator('.confirm-text').textContent(), `Wirklich kaufen: DHL Paket bis 2 kg für ${EUR('4,99')}?`);
    // The mock server's orders count as test data: the postage would be real.
    assert.match(await c.locator('.shipping_confirm-warning').textContent(), /^Testsendung \(Demo-\/Mock-Daten\)/);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-purchase-1280x820.png') });
    await expectStyled(page, 'purchase panel with options and the question');
    const before = capturedJobs().length;
    await c.getByRole('button', { name: 'Ja, kaufen' }).click();
    await expectNotice(new RegExp(`^Label gekauft \\(DHL, ${EUR('4,99')}\\) — Tracking JJD\\d+ — Druckauftrag angelegt\\.$`));
    assert.equal((await fakeControl('sold')).purchases.length, sent + 1);
    assert.equal(await c.locator('.shipping_purchase-panel').count(), 0, 'the panel closes');
    // The print queue sends the file to the office printer (no label printer set).
    await until(() => capturedJobs().length > before, 20_000, 'label at the printer');
    assert.match(capturedJobs().at(-1).meta, /title=Versandlabel/);
    await until(async () => (await badge(a).textContent()) === 'Label gedruckt', 20_000, 'printed state');
    assert.match(await card(a).locator('.shipping_shipment-facts').textContent(), /· DHL Paket bis 2 kg · JJD\d+$/);
    // The price of the chosen option, not the order value Sendcloud echoes.
    assert.equal(await card(a).locator('.shipping_shipment-cost').textContent(), `Kosten ${EUR('4,99')}`);
  });

  it('reports the tracking to eBay and counts the shipment as reported', async () => {
    const a = drafts.kartenfuchs_84;
    await closeBars();
    await card(a).getByRole('button', { name: 'Tracking an eBay' }).click();
    await expectNotice(/^Tracking für (?:1 Bestellung|(?:[2-9]|\d{2,}) Bestellungen) an eBay übermittelt\.$/);
    await until(async () => (await badge(a).textContent()) === 'Tracking übermittelt', 10_000, 'reported');
    assert.equal(await card(a).getByRole('button', { name: 'Label anzeigen' }).count(), 1);
    // A shipped label can be printed again (lost on the parcel, say).
    const before = capturedJobs().length;
    await card(a).getByRole('button', { name: 'Label drucken' }).click();
    await expectNotice(new RegExp(`^Label #${a} in die Druckqueue gestellt\\.$`));
    await until(() => capturedJobs().length > before, 20_000, 'label printed again');
  });

  it('buys a ZPL label for the label printer, cancels it and discards the draft', async () => {
    const b = drafts.sammlerherz;
    await server.call('save_print_settings', {
      settings: {
        printer_item_label: '',
        printer_shipping_label: 'Zebra_ZPL',
        printer_packing_list: 'Office_A4',
        label_mode: 'zpl',
        auto_print_labels: false,
        label_width_mm: 62,
        label_height_mm: 100,
        delivery_note_auto: 'off',
      },
    });
    const before = capturedJobs().length;
    await buyThroughPage(b, 'DPD Classic');
    await expectNotice(new RegExp(`^Label gekauft \\(DPD, ${EUR('4,50')}\\)`));
    // The card names the option as chosen; its code is only the tooltip.
    const carrierFact = card(b).locator('.shipping_shipment-facts span[title="dpd:classic"]');
    assert.equal(await carrierFact.textContent(), 'DPD Classic');
    assert.doesNotMatch(await card(b).locator('.shipping_shipment-facts').textContent(), /dpd:classic/);
    await until(() => capturedJobs().length > before, 20_000, 'ZPL at the label printer');
    assert.match(capturedJobs().at(-1).bytes.toString('utf8'), /^\^XA/);
    // "Anzeigen" shows the ZPL label's texts on the page, in German, not a system error.
    await closeBars();
    await card(b).getByRole('button', { name: 'Anzeigen' }).click();
    const preview = card(b).locator('.shipping_label-preview');
    await preview.waitFor();
    assert.match(await preview.locator('.shipping_label-preview-note').textContent(), /^Dieses Label ist im ZPL-Format/);
    const fields = await preview.locator('.shipping_label-preview-fields li').allTextContents();
    assert.ok(fields.some((f) => f.startsWith('Barcode: ')), fields.join(' | '));
    assert.equal(await page.locator('.bar-error').count(), 0);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-zpl-preview.png') });
    await preview.getByRole('button', { name: 'Schließen' }).click();
    assert.equal(await card(b).locator('.shipping_label-preview').count(), 0);

    // Voiding a paid label asks first, naming the shipment; "Abbrechen" and Escape keep it.
    const confirm = page.getByRole('alertdialog');
    await card(b).getByRole('button', { name: 'Stornieren' }).click();
    await confirm.waitFor();
    assert.equal(await confirm.locator('.confirm-title').textContent(), `Label von Sendung #${b} (sammlerherz) stornieren?`);
    assert.match(await confirm.locator('.confirm-text').textContent(), /^Das gekaufte Label \(Sendungsnummer \S+\) wird bei Sendcloud storniert/);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Abbrechen', 'the safe answer has the focus');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-confirm-cancel-1280x820.png') });
    await confirm.getByRole('button', { name: 'Abbrechen' }).click();
    await card(b).getByRole('button', { name: 'Stornieren' }).click();
    await confirm.waitFor();
    await page.keyboard.press('Escape');
    await until(async () => (await confirm.count()) === 0, 3000, 'question closed');
    await page.waitForTimeout(300);
    assert.notEqual(await badge(b).textContent(), 'Storniert', 'nothing voided');
    assert.equal((await fakeControl('sold')).cancelled.length, 0);
    // Sendcloud accepts the cancellation and finishes it later.
    await fakeControl('cancel_mode', { mode: 'async' });
    await card(b).getByRole('button', { name: 'Stornieren' }).click();
    await confirm.getByRole('button', { name: 'Stornieren' }).click();
    await expectNotice(new RegExp(`^Stornierung von Sendung #${b} bei Sendcloud angefragt — „Storno-Stand prüfen“ zeigt, wann sie durch ist\\.$`));
    await until(async () => (await badge(b).textContent()) === 'Stornierung angefragt', 10_000, 'cancel requested');
    assert.equal((await fakeControl('sold')).cancelled.length, 0);
    await closeBars();
    await card(b).getByRole('button', { name: 'Storno-Stand prüfen' }).click();
    await expectNotice(new RegExp(`^Sendung #${b} storniert\\.$`));
    await until(async () => (await badge(b).textContent()) === 'Storniert', 10_000, 'cancelled');
    await fakeControl('cancel_mode', { mode: 'immediate' });
    assert.equal((await fakeControl('sold')).cancelled.length, 1);
    // Its postage no longer counts, and its card shows none as due.
    assert.equal(await page.locator('.shipping_shipping-postage').textContent(), `· Porto gesamt ${EUR('4,99')}`);
    assert.equal(await card(b).locator('.shipping_shipment-cost').textContent(), 'Kosten entfallen');
    assert.equal(await card(b).getByRole('button', { name: 'Verwerfen' }).getAttribute('title'), 'Stornierte Sendung verwerfen, Positionen zurück in den Packmodus');
    await card(b).getByRole('button', { name: 'Verwerfen' }).click();
    // A cancelled shipment is no draft.
    assert.equal(await confirm.locator('.confirm-title').textContent(), `Stornierte Sendung #${b} (sammlerherz) verwerfen?`);
    assert.equal(await confirm.locator('.confirm-text').textContent(), 'Die stornierte Sendung wird gelöscht; ihre Positionen gehen zurück in den Packmodus.');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-discard-cancelled-1280x820.png') });
    await expectStyled(page, 'a cancelled shipment and the discard question');
    await confirm.getByRole('button', { name: 'Verwerfen' }).click();
    await expectNotice(new RegExp(`^Sendung #${b} verworfen — Positionen sind wieder frei\\.$`));
    await until(async () => (await card(b).count()) === 0, 10_000, 'card gone');
  });

  it('shows refusals and Sendcloud texts as they came, never as markup', async () => {
    const c = await packBuyer('holo_hunter_de', 0.5);
    // A weight stored as a sum of floats (0.6000000000000001) reads to the gram.
    server.sql(`UPDATE shipments SET weight_kg = 0.2 + 0.4 WHERE id = ${c}`);
    await showAll();
    await card(c).waitFor();
    await closeBars();
    assert.match(await card(c).locator('.shipping_shipment-facts').textContent(), /^\d+ Artikel · 0,6 kg$/);
    await card(c).getByRole('button', { name: 'Label kaufen …' }).click();
    const panel = card(c).locator('.shipping_purchase-panel');
    assert.equal(await panel.locator('.shipping_weight-field').inputValue(), '0,6');
    await panel.locator('.shipping_weight-field').fill('0');
    await panel.getByRole('button', { name: 'Versandoptionen laden' }).click();
    // Said under the field, before Sendcloud is asked.
    await panel.locator('.forms_problem').waitFor();
    assert.equal(await panel.locator('.forms_problem').textContent(), 'Gewicht muss zwischen 0,001 und 100 kg liegen.');
    assert.equal(await panel.locator('.shipping_weight-field').evaluate((el) => el === document.activeElement), true);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-weight-problem.png') });

    await fakeControl('options', []);
    await panel.locator('.shipping_weight-field').fill('0,5');
    assert.equal(await panel.locator('.forms_problem').count(), 0, 'the message goes with a usable weight');
    await panel.getByRole('button', { name: 'Versandoptionen laden' }).click();
    await expectError(/^Sendcloud hat keine Versandoption für diese Sendung — Gewicht\/Maße\/Adresse prüfen\.$/);

    await fakeControl('options', [
      { code: 'x:fett', name: '<b>Fett</b> & <img src=x onerror=alert(1)>', carrier: { code: 'dhl', name: 'DHL' }, quotes: [{ price: { total: { value: '3.10', currency: 'EUR' } } }] },
    ]);
    await panel.getByRole('button', { name: 'Versandoptionen laden' }).click();
    await panel.locator('.shipping_option-list').waitFor();
    assert.equal(await panel.locator('.shipping_option-name').textContent(), '<b>Fett</b> & <img src=x onerror=alert(1)>');
    assert.equal(await panel.locator('.shipping_option-name b, .shipping_option-name img').count(), 0);

    await fakeControl('fault', { endpoint: 'announce', status: 402, body: '{"errors":[{"detail":"No valid payment method"}]}', times: 1 });
    await panel.locator('label.shipping_option').click();
    await panel.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
    await panel.getByRole('button', { name: 'Ja, kaufen' }).click();
    await expectError(/^Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt/);
    assert.equal(await panel.locator('.confirm-text').count(), 0, 'the confirmation ends');
    await fakeControl('reset');
    await showAll();
    assert.match(await card(c).locator('.shipping_shipment-error').textContent(), /^⚠ Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt/);
    assert.equal(await badge(c).textContent(), 'Entwurf');
  });

  it('prints all labels and reports all, counting a failure without stopping', async () => {
    // A draft of demo data: its tracking has nowhere to go.
    await server.call('seed_demo_data');
    const d = await packBuyer('stammkunde_rhein', 0.4);
    const c = drafts.holo_hunter_de;
    await server.call('shipment_options', { shipmentId: d, parcel: { weight_kg: 0.4 } });
    await server.call('buy_label', { shipmentId: d, shippingOptionCode: 'dpd:classic' });
    await server.call('buy_label', { shipmentId: c, shippingOptionCode: 'dhl:paket/2kg' });
    await showAll();
    await closeBars();
    // Demo data holds no eBay order: neither its card nor the bulk action offers the report.
    await page.getByRole('button', { name: 'Tracking für alle übermitteln (1)' }).waitFor();
    assert.equal(await card(d).getByRole('button', { name: 'Tracking an eBay' }).count(), 0);
    assert.equal(await card(c).getByRole('button', { name: 'Tracking an eBay' }).count(), 1);
    // An order eBay does not know (as if deleted there) is reported and refused: the run counts it and goes on.
    server.sql("UPDATE accounts SET platform = 'ebay' WHERE platform = 'demo'");
    await server.emit('orders-updated');
    const report = page.getByRole('button', { name: 'Tracking für alle übermitteln (2)' });
    await report.waitFor();
    assert.equal(await report.isEnabled(), true);
    await report.click();
    await expectNotice(/^Tracking für 1 Sendung \((?:1 Bestellung|\d+ Bestellungen)\) an eBay übermittelt, 1 fehlgeschlagen\.$/);
    // The list has loaded again: only the demo shipment still waits for its report.
    await page.getByRole('button', { name: 'Tracking für alle übermitteln (1)' }).waitFor();
    const printAll = page.getByRole('button', { name: /^Alle Labels drucken \(\d+\)$/ });
    const n = Number(/\((\d+)\)/.exec(await printAll.textContent())[1]);
    assert.ok(n >= 1);
    await printAll.click();
    await expectNotice(new RegExp(`^${n} Versandlabels in die Druckqueue gestellt\\.$`));
  });

  it('books a pickup per carrier, lists it and discards it', async () => {
    await showAll();
    await closeBars();
    // The verb agrees with the parcels: "1 Paket … wartet", "2 Pakete … warten".
    await until(
      async () =>
        /^(?:1 Paket bei 1 Carrier wartet|(?:[2-9]|\d{2,}) Pakete bei (?:1 Carrier|\d+ Carriern) warten) auf Abholung/.test(
          await page.locator('.shipping_pickups-summary').textContent(),
        ),
      10_000,
      'summary',
    );
    await page.locator('.shipping_pickups-head').getByRole('button', { name: 'Öffnen' }).click();
    const body = page.locator('.shipping_pickups-body');
    const day = await body.locator('input.shipping_day-field').inputValue();
    assert.match(day, /^\d{2}\.\d{2}\.\d{4}$/);
    assert.deepEqual(await body.locator('input.shipping_time-field').evaluateAll((els) => els.map((e) => e.value)), ['09:00', '17:00']);
    const groups = await body.locator('.shipping_pickup-group').allTextContents();
    // weighed to the gram, as the cards weigh their parcels
    assert.ok(groups.some((g) => /^DHL\d+ Pakete? · \d+(?:,\d{1,3})? kg#\d+/.test(g)), JSON.stringify(groups));
    const book = body.getByRole('button', { name: /^Abholung anmelden \(\d+\)$/ });
    await book.click();
    await expectNotice(/^\d+ Abholaufträge? angemeldet\.$/);
    const results = await body.locator('.shipping_pickup-result').allTextContents();
    // Each carrier by its name, the parcels in the right number.
    assert.ok(
      results.some((r) => /^✓ DHL: Abholung für (?:1 Paket|(?:[2-9]|\d{2,}) Pakete) angemeldet und an den Spediteur übermittelt\.$/.test(r)),
      JSON.stringify(results),
    );
    await until(async () => (await body.locator('li.shipping_pickup').count()) > 0, 10_000, 'pickup listed');
    const first = body.locator('li.shipping_pickup', { hasText: 'DHL' }).first();
    assert.equal(await first.locator('.badge').textContent(), 'an Spediteur übermittelt');
    assert.match(await page.locator('.shipping_pickups-summary').textContent(), /Abholaufträge? offen$/);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-pickups-1280x820.png') });
    await expectStyled(page, 'pickups panel open, a booking reported');
    await first.getByRole('button', { name: 'Verwerfen' }).click();
    const confirm = page.getByRole('alertdialog');
    assert.equal(await confirm.locator('.confirm-title').textContent(), 'Abholauftrag DHL verwerfen?');
    await confirm.getByRole('button', { name: 'Verwerfen' }).click();
    await expectNotice(/^Abholauftrag DHL verworfen — Pakete sind wieder offen\. Beim Carrier ggf\. im Sendcloud-Panel absagen\.$/);
    await until(async () => (await first.locator('.badge').textContent()) === 'verworfen', 10_000, 'discarded');
  });

  it('fits 1280×820 and 1024×700 without overflow (screenshots)', async () => {
    const open = page.locator('li[data-shipment]').filter({ has: page.getByRole('button', { name: 'Label kaufen …' }) }).first();
    if ((await open.count()) > 0) {
      await open.getByRole('button', { name: 'Label kaufen …' }).click();
      await open.getByRole('button', { name: 'Versandoptionen laden' }).click();
      await open.locator('.shipping_option-list').waitFor();
    }
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      const overflow = await page.evaluate(() => {
        const wide = (sel) =>
          [...document.querySelectorAll(sel)].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => sel);
        const outside = [...document.querySelectorAll('.view[data-view="shipping"] button, .view[data-view="shipping"] .badge')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.left < 0 || r.right > window.innerWidth + 0.5);
        }).length;
        return {
          page: document.documentElement.scrollWidth > window.innerWidth || document.documentElement.scrollHeight > window.innerHeight,
          parts: [
            ...wide('.shipping_shipping-counters'),
            ...wide('.shipping_shipment-head'),
            ...wide('.shipping_shipment-actions'),
            ...wide('.shipping_pickups-head'),
            ...wide('.shipping_option'),
            ...wide('.shipping_purchase-inputs'),
          ],
          outside,
        };
      });
      await page.screenshot({ path: path.join(SCREENSHOTS, `shipping-road-${width}x${height}.png`) });
      assert.deepEqual(overflow, { page: false, parts: [], outside: 0 }, `${width}×${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });

  it('asks before buying a label for a shipment whose order eBay cancelled after packing', async () => {
    const d = await packBuyer('tcg.paul', 0.4);
    // One of the buyer's two orders is cancelled at eBay after it was packed.
    server.sql(
      `UPDATE orders SET payment_status = 'cancelled' WHERE id = (SELECT min(order_id) FROM order_items WHERE shipment_id = ${d})`,
    );
    await showAll();
    await card(d).waitFor();
    await closeBars();
    assert.deepEqual(await card(d).locator('.payment-badge').allTextContents(), ['storniert']);
    await card(d).getByRole('button', { name: 'Label kaufen …' }).click();
    const panel = card(d).locator('.shipping_purchase-panel');
    await panel.getByRole('button', { name: 'Versandoptionen laden' }).click();
    await panel.locator('.shipping_option-list').waitFor();
    await panel.locator('label.shipping_option', { hasText: 'DHL Paket bis 2 kg' }).click();
    await panel.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
    assert.equal(
      await panel.locator('.shipping_confirm-cancelled').textContent(),
      'Achtung: Die Sendung enthält eine stornierte Bestellung. Trotzdem ein Label kaufen und verschicken?',
    );
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-cancelled-order-1280x820.png') });
    // Without the answer the program refuses and buys nothing.
    const sold = (await fakeControl('sold')).purchases.length;
    await assert.rejects(server.call('buy_label', { shipmentId: d, shippingOptionCode: 'dhl:paket/2kg' }), /stornierte Bestellung/);
    assert.equal((await fakeControl('sold')).purchases.length, sold);
    await panel.getByRole('button', { name: 'Ja, kaufen' }).click();
    await expectNotice(/^Label gekauft \(DHL/);
    assert.equal((await fakeControl('sold')).purchases.length, sold + 1);
    assert.deepEqual(problems, []);
  });

  it('filters by a state pill and searches by buyer and number; 8 compact cards fit 1280×820', async () => {
    // Enough shipments to fill the view: every buyer that is still unpacked becomes a draft.
    for (const session of await server.call('list_sessions')) {
      for (const g of await server.call('list_customer_groups', { sessionId: session.id })) {
        if ((await server.call('list_shipments', { sessionId: null })).length >= 12) break;
        if (drafts[g.username] || g.items.some((i) => i.shipment_id)) continue;
        await packBuyer(g.username, 0.3).catch(() => {});
      }
    }
    await showAll();
    await closeBars();
    // As at the start of a day: no purchase panel open, the pickups panel closed.
    for (const close of await page.locator('li[data-shipment], .shipping_pickups-head').getByRole('button', { name: 'Schließen' }).all()) await close.click();
    const all = await server.call('list_shipments', { sessionId: null });
    assert.ok(all.length >= 9, `${all.length} shipments`);
    const shownIds = async () => (await page.locator('li[data-shipment]').evaluateAll((els) => els.map((e) => Number(e.dataset.shipment)))).sort((x, y) => x - y);
    const wholeCards = () =>
      page.evaluate(() => {
        const box = document.querySelector('.view[data-view="shipping"] .vlist').getBoundingClientRect();
        const bottom = Math.min(box.bottom, window.innerHeight);
        return [...document.querySelectorAll('li[data-shipment]')].filter((li) => {
          const r = li.getBoundingClientRect();
          return r.top >= box.top - 0.5 && r.bottom <= bottom + 0.5;
        }).length;
      });
    await until(async () => (await page.locator('li[data-shipment]').count()) >= 8, 10_000, 'cards drawn');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-list-1280x820.png') });
    assert.ok((await wholeCards()) >= 8, `${await wholeCards()} whole cards at 1280×820`);

    const pills = page.locator('.shipping_shipping-counters button.shipping_state-filter');
    const drafted = all.filter((s) => s.status === 'draft').map((s) => s.id).sort((x, y) => x - y);
    assert.ok(drafted.length >= 2);
    await pills.filter({ hasText: /^Entwurf \d+$/ }).click();
    await until(async () => JSON.stringify(await shownIds()) === JSON.stringify(drafted), 5_000, 'drafts only');
    assert.equal(await pills.filter({ hasText: /^Entwurf/ }).getAttribute('aria-pressed'), 'true');

    // The search narrows the chosen state further: one buyer by a part of the user name, any case.
    const one = all.find((s) => s.id === drafted[drafted.length - 1]);
    const search = page.getByRole('searchbox', { name: 'Sendungen suchen' });
    await search.fill(one.buyer_username.slice(0, 6).toUpperCase());
    await until(async () => (await shownIds()).includes(one.id) && (await shownIds()).every((id) => drafted.includes(id)), 5_000, 'buyer found');
    // "#047" as on the item's label finds the shipment holding that item (or the shipment of that number).
    const holder = all.find((s) => s.status === 'draft' && s.sequence_nos.length > 0);
    const seq = holder.sequence_nos[holder.sequence_nos.length - 1];
    await search.fill(`#${String(seq).padStart(3, '0')}`);
    const holds = (id) => id === seq || all.find((s) => s.id === id).sequence_nos.includes(seq);
    await until(async () => (await shownIds()).includes(holder.id) && (await shownIds()).every(holds), 5_000, 'running number found');
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(SCREENSHOTS, `shipping-filter-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // A tracking number finds its parcel in every state once the pill is clicked again.
    const tracked = all.find((s) => s.tracking_number);
    assert.ok(tracked, 'a shipment with a tracking number');
    await pills.filter({ hasText: /^Entwurf/ }).click();
    await search.fill(tracked.tracking_number.slice(-8));
    await until(async () => JSON.stringify(await shownIds()) === JSON.stringify([tracked.id]), 5_000, 'tracking found');
    await search.fill('niemand-kauft-hier');
    await page.getByText('Keine Sendung passt zu Filter und Suche.').waitFor();
    await search.fill('');
    await page.locator('.shipping_shipping-counters button', { hasText: /^Alle$/ }).click();
    await until(async () => (await page.locator('li[data-shipment]').count()) >= 8, 5_000, 'all again');
    assert.deepEqual(problems, []);
  });

  it('marks an open purchase on its card, asks Sendcloud before discarding, and keeps an unclear cancellation open', async () => {
    const all = await server.call('list_shipments', { sessionId: null });
    const d = all.find((s) => s.status === 'draft' && !s.label_error && s.city)?.id;
    assert.ok(d, `a draft with an address: ${JSON.stringify(all.map((s) => [s.id, s.status, s.city, s.label_error]))}`);
    await server.call('shipment_options', { shipmentId: d, parcel: { weight_kg: 0.3 } });
    // Sendcloud buys the label, and its answer never arrives.
    await fakeControl('fault', { endpoint: 'announce', status: 504, body: '', after_work: true, times: 1 });
    await assert.rejects(server.call('buy_label', { shipmentId: d, shippingOptionCode: 'dpd:classic' }), /Keine lesbare Antwort von Sendcloud auf den Labelkauf/);
    const sold = (await fakeControl('sold')).purchases.length;
    await closeBars();
    const search = page.getByRole('searchbox', { name: 'Sendungen suchen' });
    await search.fill(`#${d}`);
    await showAll();
    await card(d).waitFor();
    const open = card(d).locator('.shipping_shipment-warnings .shipping_shipment-error', { hasText: 'Kauf offen' });
    await open.waitFor();
    assert.equal(await open.textContent(), '⚠ Kauf offen — wird vor dem nächsten Schritt bei Sendcloud geprüft');
    assert.equal(await badge(d).textContent(), 'Entwurf');
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      assert.ok(await open.isVisible(), `the open purchase shows at ${width}×${height}`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `shipping-purchase-open-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // The question names the open purchase; the discard asks Sendcloud and takes the label over.
    const confirm = page.getByRole('alertdialog');
    await card(d).getByRole('button', { name: 'Verwerfen' }).click();
    await confirm.waitFor();
    assert.match(
      await confirm.locator('.confirm-text').textContent(),
      /^Für diese Sendung ist ein Labelkauf offen: vor dem Verwerfen wird bei Sendcloud nachgesehen, ob er ein Label gekauft hat/,
    );
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-discard-open-purchase-1280x820.png') });
    await confirm.getByRole('button', { name: 'Verwerfen' }).click();
    await expectError(/^Der offene Kauf \(LS-[0-9a-f]{8}-\d+-\d+\) hat bei Sendcloud doch ein Label gekauft \(Sendungsnummer JJD\d+\): es wurde übernommen, die Sendung bleibt\./);
    await until(async () => (await badge(d).textContent()) === 'Label gekauft', 10_000, 'label taken over');
    assert.equal(await open.count(), 0);
    assert.equal((await fakeControl('sold')).purchases.length, sold, 'no second label');

    // A cancellation whose answer is lost stays open: the label is not offered, only the state check.
    await fakeControl('fault', { endpoint: 'cancel', status: 504, body: '', times: 1 });
    await card(d).getByRole('button', { name: 'Stornieren' }).click();
    await confirm.getByRole('button', { name: 'Stornieren' }).click();
    await expectNotice(new RegExp(`^Storno von Sendung #${d} unklar: Sendcloud hat nicht klar geantwortet\\.`));
    // No success: the bar says so in warning colours.
    assert.equal(await page.locator('.bar-notice.is-warn').count(), 1, 'an unclear cancellation is shown as a warning');
    await until(async () => (await badge(d).textContent()) === 'Storno unklar — Stand prüfen', 10_000, 'cancel unclear');
    assert.equal(await card(d).getByRole('button', { name: 'Drucken' }).count(), 0);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-cancel-unclear-1280x820.png') });
    await assert.rejects(server.call('print_shipping_label', { shipmentId: d }), /läuft ein Storno/);
    await closeBars();
    await card(d).getByRole('button', { name: 'Storno-Stand prüfen' }).click();
    await expectError(/^Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket versandbereit — das Label bleibt gültig\.$/);
    await until(async () => (await badge(d).textContent()) === 'Label gekauft', 10_000, 'label valid again');
    await search.fill('');
    assert.deepEqual(problems, []);
  });

  /** A draft with an address that no purchase has touched, shown alone in the list. */
  async function freshDraft() {
    const all = await server.call('list_shipments', { sessionId: null });
    const d = all.find((s) => s.status === 'draft' && !s.label_error && !s.purchase_open && !s.sendcloud_reference && s.city)?.id;
    assert.ok(d, `a fresh draft: ${JSON.stringify(all.map((s) => [s.id, s.status, s.city, s.sendcloud_reference]))}`);
    await closeBars();
    await page.getByRole('searchbox', { name: 'Sendungen suchen' }).fill(`#${d}`);
    await showAll();
    await card(d).waitFor();
    return d;
  }
  /** Types the weight in the open purchase panel, loads the options and chooses one. */
  async function chooseOption(d, weight, option) {
    const c = card(d);
    await c.locator('.shipping_weight-field').fill(weight);
    await c.getByRole('button', { name: 'Versandoptionen laden' }).click();
    await c.locator('label.shipping_option', { hasText: option }).click();
    await c.locator('.shipping_purchase-confirm').getByRole('button', { name: 'Label kaufen' }).click();
  }

  it('shows long warnings whole and closes a cancellation Sendcloud no longer knows only after asking', async () => {
    const all = await server.call('list_shipments', { sessionId: null });
    const shipment = all.find((s) => s.status === 'draft' && !s.label_error && !s.purchase_open && s.city && s.buyer_username);
    assert.ok(shipment, `a draft with an address: ${JSON.stringify(all.map((s) => [s.id, s.status, s.city]))}`);
    const d = shipment.id;
    await server.call('shipment_options', { shipmentId: d, parcel: { weight_kg: 0.3 } });
    await server.call('buy_label', { shipmentId: d, shippingOptionCode: 'dpd:classic' });
    const sendcloudId = server.sql(`SELECT provider_shipment_id FROM shipments WHERE id = ${d}`).trim();
    assert.ok((await fakeControl('sold')).live.includes(sendcloudId));
    // A refusal of a few sentences, as Sendcloud words them.
    const refusal =
      'Label konnte nicht geladen werden (HTTP 503): Der Dienst ist wegen Wartungsarbeiten vorübergehend nicht erreichbar. Bereits gekaufte Labels bleiben gültig und lassen sich nach dem Wartungsfenster (bis 23:00 Uhr) wieder laden; bitte dann erneut versuchen.';
    server.sql(`UPDATE shipments SET label_error = '${refusal}' WHERE id = ${d}`);
    await closeBars();
    const search = page.getByRole('searchbox', { name: 'Sendungen suchen' });
    await search.fill(`#${d}`);
    await showAll();
    await card(d).waitFor();
    const warnings = card(d).locator('.shipping_shipment-warnings li');
    await until(async () => (await warnings.count()) === 1, 10_000, 'the refusal on the card');
    assert.equal(await warnings.first().textContent(), `⚠ ${refusal}`);
    // Read whole at both sizes: it wraps inside the card, nothing is cut off.
    const whole = () =>
      warnings.evaluateAll((els) =>
        els.map((el) => {
          const card = el.closest('li[data-shipment]').getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return {
            cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || r.right > card.right + 0.5,
            lines: Math.round(r.height / parseFloat(getComputedStyle(el).lineHeight)),
          };
        }),
      );
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      const seen = await whole();
      assert.ok(seen.every((w) => !w.cut), `${width}×${height}: ${JSON.stringify(seen)}`);
      if (width === 1024) assert.ok(seen[0].lines >= 2, `wraps at ${width}: ${JSON.stringify(seen)}`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `shipping-long-warning-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Sendcloud takes the cancellation, and then the seller deletes the shipment in its panel.
    await fakeControl('cancel_mode', { mode: 'async' });
    const confirm = page.getByRole('alertdialog');
    await card(d).getByRole('button', { name: 'Stornieren' }).click();
    await confirm.getByRole('button', { name: 'Stornieren' }).click();
    await expectNotice(new RegExp(`^Stornierung von Sendung #${d} bei Sendcloud angefragt`));
    await fakeControl('delete_shipment', { shipment_id: sendcloudId });
    await closeBars();
    const closeButton = card(d).getByRole('button', { name: 'Als storniert abschließen …' });
    assert.equal(await closeButton.count(), 0, 'offered only once Sendcloud answered 404');
    await card(d).getByRole('button', { name: 'Storno-Stand prüfen' }).click();
    await expectError(/^Sendcloud kennt diese Sendung nicht mehr \(Antwort 404\) — meist wurde sie dort schon storniert oder gelöscht\. Bitte im Sendcloud-Panel nach der Sendung mit der Trackingnummer \S+ suchen/);
    await closeButton.waitFor();
    assert.equal(await badge(d).textContent(), 'Storno unklar — Stand prüfen');
    assert.equal(
      await warnings.first().textContent(),
      '⚠ Sendcloud kennt diese Sendung nicht mehr — meist wurde sie dort storniert oder gelöscht. Im Sendcloud-Panel nachsehen, dann „Als storniert abschließen“.',
    );
    assert.equal(await card(d).getByRole('button', { name: 'Drucken' }).count(), 0);
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      assert.ok((await whole()).every((w) => !w.cut), `${width}×${height}`);
      assert.ok(await closeButton.isVisible(), `the way out shows at ${width}×${height}`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `shipping-cancel-not-found-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // The question says what to look for first; "Abbrechen" closes nothing.
    await closeButton.click();
    await confirm.waitFor();
    assert.equal(await confirm.locator('.confirm-title').textContent(), `Storno von Sendung #${d} (${shipment.buyer_username}) abschließen?`);
    assert.match(
      await confirm.locator('.confirm-text').textContent(),
      /^Bitte zuerst im Sendcloud-Panel nach der Sendung mit der Trackingnummer \S+ suchen\. Nur wenn sie dort storniert ist oder nicht mehr auftaucht, hier abschließen/,
    );
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Abbrechen', 'the safe answer has the focus');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shipping-close-cancellation-1280x820.png') });
    await expectStyled(page, 'the question before a cancellation is closed by hand');
    await confirm.getByRole('button', { name: 'Abbrechen' }).click();
    await until(async () => (await confirm.count()) === 0, 3000, 'question closed');
    assert.equal(await badge(d).textContent(), 'Storno unklar — Stand prüfen');
    await closeButton.click();
    await confirm.getByRole('button', { name: 'Als storniert abschließen' }).click();
    await expectNotice(new RegExp(`^Storno von Sendung #${d} abgeschlossen — die Sendung gilt als storniert\\.$`));
    await until(async () => (await badge(d).textContent()) === 'Storniert', 10_000, 'cancelled');
    assert.equal(await card(d).getByRole('button', { name: 'Label kaufen …' }).count(), 1, 'a new label can be bought');
    assert.equal(await closeButton.count(), 0);
    assert.ok(!(await fakeControl('sold')).live.includes(sendcloudId));
    await fakeControl('cancel_mode', { mode: 'immediate' });
    await search.fill('');
    assert.deepEqual(problems, []);
  });

  it('shows an open purchase at once, and says a label taken over as what it is and offers to cancel it', async () => {
    const d = await freshDraft();
    const c = card(d);
    await c.getByRole('button', { name: 'Label kaufen …' }).click();
    // A parcel goes to Sendcloud to the gram: a finer weight is refused on the page.
    await c.locator('.shipping_weight-field').fill('0,3005');
    await c.getByRole('button', { name: 'Versandoptionen laden' }).click();
    assert.equal(await c.locator('[role="alert"]').textContent(), 'Gewicht: höchstens 3 Stellen nach dem Komma (0,001 kg).');
    const sold = (await fakeControl('sold')).purchases.length;
    await chooseOption(d, '0,3', 'DPD Classic');
    // Sendcloud buys the label, and its answer never arrives.
    await fakeControl('fault', { endpoint: 'announce', status: 504, body: '', after_work: true, times: 1 });
    await c.getByRole('button', { name: 'Ja, kaufen' }).click();
    await expectError(/^Keine lesbare Antwort von Sendcloud auf den Labelkauf/);
    // The card says so at once, without any other reload of the list.
    const open = c.locator('.shipping_shipment-warnings .shipping_shipment-error', { hasText: 'Kauf offen' });
    await open.waitFor({ timeout: 5000 });
    assert.equal((await fakeControl('sold')).purchases.length, sold + 1);

    // Re-weighed, another option: the earlier attempt's label is taken over, named as it was bought.
    await closeBars();
    await chooseOption(d, '0,5', 'DHL Paket bis 2 kg');
    await c.getByRole('button', { name: 'Ja, kaufen' }).click();
    const confirm = page.getByRole('alertdialog');
    await confirm.waitFor();
    assert.equal(await confirm.locator('.confirm-title').textContent(), `Übernommenes Label von Sendung #${d} passt nicht zur Eingabe`);
    assert.match(await confirm.locator('.confirm-text').textContent(), /: Option dpd:classic statt DHL Paket bis 2 kg und 0,3 kg statt 0,5 kg\./);
    await expectNotice(/^Label eines früheren Kaufversuchs übernommen \(DPD, dpd:classic, 0,3 kg\) — Tracking JJD\d+/);
    assert.equal((await fakeControl('sold')).purchases.length, sold + 1, 'no second label');
    await screenshotsAt(page, 'shipping-taken-over');
    assert.match(await c.locator('.shipping_shipment-facts').textContent(), /0,3 kg/);
    await confirm.getByRole('button', { name: 'Stornieren' }).click();
    await expectNotice(new RegExp(`^Sendung #${d} storniert\\.`));
    const after = await fakeControl('sold');
    assert.equal(after.purchases.length, sold + 1);
    assert.equal(after.cancelled.length > 0, true);
    await page.getByRole('searchbox', { name: 'Sendungen suchen' }).fill('');
    assert.deepEqual(problems, []);
  });

  it('asks whose label lies under a reference Sendcloud holds before buying anew', async () => {
    const d = await freshDraft();
    const c = card(d);
    const prefix = await server.call('get_setting', { key: 'sendcloud_installation_ref' });
    assert.match(prefix ?? '', /^[0-9a-f]{8}$/);
    const reference = `LS-${prefix}-${d}-1`;
    // Sendcloud holds the reference already, with another parcel's label (its id a number).
    await fakeControl('fault', {
      endpoint: 'announce',
      status: 409,
      body: JSON.stringify({ errors: [{ status: '409', code: 'conflict', detail: 'external_reference_id already exists' }] }),
      times: 1,
    });
    await fakeControl('fault', {
      endpoint: 'find_shipments',
      status: 200,
      body: JSON.stringify({
        data: [
          {
            id: 81234,
            external_reference_id: reference,
            to_address: { name: 'Max Muster', address_line_1: 'Ring 1', postal_code: '10115', country_code: 'DE' },
            parcels: [{ id: 5, status: { code: 'READY_TO_SEND' }, weight: { value: '0.400', unit: 'kg' } }],
          },
        ],
      }),
      times: 1,
    });
    const sold = (await fakeControl('sold')).purchases.length;
    await c.getByRole('button', { name: 'Label kaufen …' }).click();
    await chooseOption(d, '0,4', 'DHL Paket bis 2 kg');
    await c.getByRole('button', { name: 'Ja, kaufen' }).click();
    await expectError(new RegExp(`^Unter der Referenz ${reference} führt Sendcloud schon ein gültiges Label .*\\(Sendcloud-Sendung 81234\\)`));
    assert.equal((await fakeControl('sold')).purchases.length, sold);

    // The next purchase asks first, naming the reference and Sendcloud's shipment.
    await closeBars();
    await chooseOption(d, '0,4', 'DHL Paket bis 2 kg');
    const warning = c.locator('.shipping_confirm-warning', { hasText: 'Sendcloud-Sendung 81234' });
    await warning.waitFor();
    assert.match(await warning.textContent(), new RegExp(`^Unter der Referenz ${reference} führt Sendcloud ein gültiges Label`));
    assert.equal(await c.getByRole('button', { name: 'Ja, kaufen' }).count(), 0);
    await screenshotsAt(page, 'shipping-foreign-label');
    await c.getByRole('button', { name: 'Gehört zu anderem Paket — neu kaufen' }).click();
    await expectNotice(/^Label gekauft \(DHL/);
    const after = (await fakeControl('sold')).purchases;
    assert.equal(after.length, sold + 1);
    assert.equal(after.at(-1).external_reference_id, `LS-${prefix}-${d}-2`);
    await page.getByRole('searchbox', { name: 'Sendungen suchen' }).fill('');
    assert.deepEqual(problems, []);
  });
});
