// The pack station and the analytics view in a real browser against the real
// program: demo data, scanner input typed as keystrokes, beeps recorded by a
// spy on the page's audio API.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, SCREENSHOTS, startBackend } from './harness.mjs';
import { audioSpy, takeTones as tonesOf } from './tones.mjs';

const SECOND_SESSION = 'Nachmittags-Stream';

let app;
let page;
let problems;
let browser;
let groups; // demo buyer groups as the backend lists them
let demoSession;
let dbFile;
/** The flash shown with the last scan's answer. */
let lastFlash;

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
/** The tones played since the last call, as [type, Hz, gain, offset s, duration s]. */
const takeTones = () => tonesOf(page);

/** Types a code like a scanner (keystrokes, then Enter) and waits for the answer banner. */
async function scan(code) {
  const last = page.locator('.packing_pack-last-scan');
  const before = (await last.count()) ? await last.getAttribute('data-seq') : null;
  await page.locator('.packing_pack-scan-field').focus();
  await page.keyboard.type(code);
  await page.keyboard.press('Enter');
  // The flash is read in the same frame as the answer: it goes after 700 ms,
  // which a loaded test machine can take to report back.
  const seen = await page.waitForFunction(
    (prev) => {
      const el = document.querySelector('.packing_pack-last-scan');
      return el && el.getAttribute('data-seq') !== prev && { flash: document.querySelector('.packing_packing')?.getAttribute('data-flash') };
    },
    before,
  );
  lastFlash = (await seen.jsonValue()).flash;
  // the tones are scheduled right after the answer; the reload follows
  await page.waitForTimeout(150);
  const box = page.locator('.packing_pack-last-scan');
  return { status: await box.getAttribute('data-status'), message: await box.locator('.packing_pack-last-scan-msg').textContent() };
}

const itemOf = (username, seq) => {
  const g = groups.find((x) => x.username === username);
  return g.items.find((i) => i.sequence_no === seq);
};
const packedState = async (itemId) => {
  const all = await app.call('list_customer_groups', { sessionId: null });
  for (const g of all) for (const i of g.items) if (i.id === itemId) return { packed: !!i.packed_at, deferred: !!i.deferred_at, shipment: i.shipment_id };
  return null;
};

before(async () => {
  app = await startBackend();
  const seeded = await app.call('seed_demo_data');
  assert.equal(seeded.created, true, JSON.stringify(seeded));
  // A second, older session that holds sale #012, for the wrong-session scan.
  const sessions = await app.call('list_sessions');
  demoSession = sessions.find((s) => s.title === 'Demo-Session');
  assert.ok(demoSession, JSON.stringify(sessions));
  // the database file sits in the data folder, beside or above the log file
  const logDir = path.dirname(await app.call('log_path'));
  dbFile = [logDir, path.dirname(logDir)].map((d) => path.join(d, 'parcelwren.db')).find((f) => existsSync(f));
  assert.ok(dbFile, `no database file near ${logDir}`);
  const db = dbFile;
  const sql =
    `INSERT INTO sessions (title, started_at) VALUES ('${SECOND_SESSION}', '2026-01-05 10:00:00');` +
    `UPDATE orders SET session_id = last_insert_rowid() WHERE id = (SELECT o.id FROM orders o JOIN order_items i ON i.order_id = o.id WHERE i.sequence_no = 12);`;
  const r = spawnSync('sqlite3', [db, sql], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  groups = await app.call('list_customer_groups', { sessionId: null });

  ({ browser, page, problems } = await openPage(app, { initScript: audioSpy }));
});

after(() => closeAll(browser, app));

describe('packing mode', { timeout: 90_000 }, () => {
  it('starts with no buyer open, the buyers listed with the most open items first', async () => {
    await page.locator('.nav [data-view="packing"]').click();
    await page.waitForSelector('.packing_pack-scan-field');
    // the chosen session is the demo stream: its four buyers, #012 moved away
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-buyer').length === 4);
    const buyers = await page.locator('.packing_pack-buyer').evaluateAll((list) =>
      list.map((b) => [b.querySelector('.packing_pack-buyer-name').textContent, b.querySelector('.packing_pack-buyer-count').textContent]),
    );
    assert.deepEqual(buyers, [
      ['stammkunde_rhein', '0/5'],
      ['sneaker_fan_muc', '0/3'],
      ['vintage_sammler', '0/2'],
      ['schnaeppchen_fan', '0/1'],
    ]);
    assert.equal(await page.locator('.empty-title').textContent(), 'Kunde wählen');
    assert.equal(
      await page.locator('.packing_pack-scan-field').getAttribute('placeholder'),
      'Ersten Artikel scannen — der Kunde öffnet sich automatisch',
    );
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'packing_pack-scan-field mono', 'the scanner has the focus');
    assert.equal(await page.locator('.packing_pack-finish').count(), 0);
    await shot('packing-start-1280.png');
  });

  it('opens the buyer of the first scan (running number), beeps once high and flashes green', async () => {
    const r = await scan('5');
    assert.deepEqual(r, { status: 'ok', message: '#005 gepackt — Sneaker Retro 550, Gr. 43' });
    assert.equal(lastFlash, 'ok');
    assert.deepEqual(await takeTones(), [['sine', 1046, 0.18, 0, 0.12]]);
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'stammkunde_rhein');
    assert.equal(await page.locator('.packing_pack-buyer.is-open .packing_pack-buyer-name').textContent(), 'stammkunde_rhein');
    assert.equal(await page.locator('.packing_pack-head-sub').textContent(), 'Testkundin Eins · Rheinstadt');
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '1 von 5');
    assert.equal(await page.locator('.packing_pack-scan-field').inputValue(), '', 'Enter empties the field');
    assert.equal(await page.locator('.packing_pack-scan-field').getAttribute('placeholder'), 'Scannen oder #Laufnummer + Enter');
    // the green flash goes after 700 ms
    await page.waitForFunction(() => document.querySelector('.packing_packing')?.getAttribute('data-flash') === '', null, { timeout: 1500 });
  });

  it('packs by item code (8 digits) and by "#" running number', async () => {
    const sneaker = itemOf('stammkunde_rhein', 3);
    const r = await scan(String(sneaker.id).padStart(8, '0'));
    assert.deepEqual(r, { status: 'ok', message: '#003 gepackt — Sneaker Klassik, Gr. 42' });
    assert.deepEqual(await takeTones(), [['sine', 1046, 0.18, 0, 0.12]]);
    const r2 = await scan('  #1 ');
    assert.deepEqual(r2, { status: 'ok', message: '#001 gepackt — Sneaker Modell 90, Gr. 43' });
    await takeTones();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '3 von 5');
    assert.deepEqual(await page.locator('.packing_pack-open-item .seq-chip').allTextContents(), ['#008', '#010']);
    assert.deepEqual(await page.locator('.packing_pack-row-packed .packing_pack-row-seq').allTextContents(), ['#001', '#003', '#005']);
  });

  it('warns on an item packed before, without closing the buyer', async () => {
    const r = await scan('#005');
    assert.deepEqual(r, { status: 'already_packed', message: '#005 ist bereits gepackt.' });
    assert.equal(lastFlash, 'warn');
    assert.deepEqual(await takeTones(), [['square', 660, 0.18, 0, 0.15]]);
    assert.equal(await page.locator('.packing_pack-head-name').textContent(), 'stammkunde_rhein');
  });

  it('stops hard on another buyer\'s item: two low beeps, stop colours, nothing packed', async () => {
    const r = await scan('2');
    assert.equal(r.status, 'wrong_customer');
    assert.equal(r.message, 'STOPP — #002 gehört zu sneaker_fan_muc, nicht zu diesem Kunden!');
    assert.equal(await page.locator('.packing_pack-last-scan-x').textContent(), '✕');
    assert.equal(lastFlash, 'error');
    assert.deepEqual(await takeTones(), [
      ['square', 196, 0.18, 0, 0.2],
      ['square', 196, 0.18, 0.26, 0.2],
    ]);
    assert.equal((await packedState(itemOf('sneaker_fan_muc', 2).id)).packed, false);
    await shot('packing-wrong-buyer-1280.png');
  });

  it('warns on an item of another session, and shows unknown and failed scans as errors', async () => {
    const other = itemOf('schnaeppchen_fan', 12);
    const r = await scan(String(other.id).padStart(8, '0'));
    assert.deepEqual(r, {
      status: 'wrong_session',
      message: `#012 gehört zu „${SECOND_SESSION}“ — oben rechts die Session wechseln (oder „Alle Sessions“).`,
    });
    assert.deepEqual(await takeTones(), [['square', 660, 0.18, 0, 0.15]]);

    const unknown = await scan('ABC-17');
    assert.equal(unknown.status, 'unknown');
    assert.equal((await takeTones()).length, 2);

    // a code beyond 64 bits is refused by the command itself: shown as an error scan
    const failed = await scan('99999999999999999999');
    assert.deepEqual(failed, { status: 'unknown', message: 'Code ist keine gültige Nummer.' });
    assert.equal((await takeTones()).length, 2);
  });

  it('ticks and defers by hand, then finishes the buyer into a draft shipment', async () => {
    const finish = page.locator('.packing_pack-finish');
    assert.equal(await finish.isDisabled(), true);
    assert.equal(await finish.getAttribute('title'), 'Erst alle offenen Positionen packen oder zurückstellen');

    await page.locator('.packing_pack-open-item', { hasText: '#008' }).getByRole('button', { name: 'Abhaken' }).click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-figures')?.textContent === '4 von 5');
    await page.locator('.packing_pack-open-item', { hasText: '#010' }).getByRole('button', { name: 'Zurückstellen' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-open-item').length === 0);
    assert.equal(await page.locator('.packing_pack-all-done').count(), 0, 'not "all packed" while an item is deferred');
    assert.equal(await page.locator('.packing_pack-head-label').textContent(), 'gepackt · 1 zurückgestellt');
    // The error of an earlier scan is still up until the buyer is finished.
    assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('data-status'), 'unknown');
    assert.deepEqual(await page.locator('[data-part="deferred-row"] .seq-chip').allTextContents(), ['#010']);
    assert.equal(await finish.isDisabled(), false, 'deferring the last open item enables finishing');
    assert.equal(await finish.getAttribute('title'), 'Gepackte Positionen zu einer Sendung zusammenfassen');

    await page.locator('.packing_pack-weight-field').fill('1,25');
    await shot('packing-ready-1280.png');
    // Finishing also writes the delivery note to put in the parcel.
    const sender = {
      sender_company: 'Trödelkontor Müller',
      sender_street: 'Hauptstraße',
      sender_house_number: '5',
      sender_postal_code: '12345',
      sender_city: 'Berlin',
      delivery_note_auto: 'create',
    };
    for (const [key, value] of Object.entries(sender)) await app.call('set_setting', { key, value });
    await finish.click();
    await page.waitForSelector('.packing_pack-finish-text');
    const text = (await page.locator('.packing_pack-finish-text .bar-text').textContent()).trim();
    assert.match(
      text,
      /^Sendung #\d+ angelegt: 4 Positionen, 1,25 kg\. Label kaufen unter Versand \(Strg\+4\)\. Lieferschein LS-\d{4}-\d{5} erzeugt\.$/,
    );
    const shipmentId = Number(/#(\d+)/.exec(text)[1]);
    const [note] = await app.call('list_documents', { shipmentId });
    assert.equal(note.kind, 'delivery_note');
    assert.ok(text.includes(note.number) && note.file_exists, JSON.stringify(note));
    await app.call('set_setting', { key: 'delivery_note_auto', value: 'off' });
    assert.equal(await page.locator('.packing_pack-weight-field').inputValue(), '', 'the weight field is emptied');
    assert.equal(await page.locator('.packing_pack-last-scan').count(), 0, 'the old error went with the finish');
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-row-shipment').length === 4);
    assert.deepEqual(
      [...new Set(await page.locator('.packing_pack-row-shipment').allTextContents())],
      [`Sendung #${shipmentId}`],
    );
    assert.equal(await finish.isDisabled(), true, 'nothing left to finish');
    const st = await packedState(itemOf('stammkunde_rhein', 10).id);
    assert.deepEqual(st, { packed: false, deferred: true, shipment: null });
    assert.equal(await page.locator('.packing_pack-buyer.is-open .packing_pack-buyer-count').textContent(), '4/5');

    // The buyer with the most open items is offered next.
    const next = page.locator('.packing_pack-finish-text [data-part="next-buyer"]');
    assert.equal(await next.textContent(), 'Weiter mit sneaker_fan_muc');
    await shot('packing-finished-1280.png');
    await expectStyled(page, 'pack station after a finish');
    await page.setViewportSize({ width: 1024, height: 700 });
    const fits = await page.locator('.packing_pack-finish-text').evaluate((el) => {
      const box = el.getBoundingClientRect();
      const b = el.querySelector('[data-part="next-buyer"]').getBoundingClientRect();
      return b.right <= box.right + 0.5 && b.bottom <= box.bottom + 0.5 && el.scrollWidth <= el.clientWidth + 1;
    });
    assert.equal(fits, true, 'the offer fits in the finish box at 1024 × 700');
    await shot('packing-finished-1024.png');
    await page.setViewportSize({ width: 1280, height: 820 });
    await next.click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'sneaker_fan_muc');
    assert.equal(await page.locator('.packing_pack-finish-text').count(), 0, 'the finish text went with its buyer');

    // taking the deferral back opens the item again
    await page.locator('.packing_pack-buyer', { hasText: 'stammkunde_rhein' }).click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'stammkunde_rhein');
    await page.locator('[data-part="deferred-row"]').getByRole('button', { name: 'Zurückholen' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-open-item').length === 1);
    assert.equal(await page.locator('.packing_pack-finish-text').count(), 0);
  });

  it('a finish that the backend refuses shows its text and keeps the weight; a weight that is no number stops it first', async () => {
    // open the buyer of #004 (vintage_sammler), pack by hand, then pack #009 away by deferring
    await page.locator('.packing_pack-buyer', { hasText: 'vintage_sammler' }).click();
    assert.equal(await page.locator('.packing_pack-last-scan').count(), 0, 'choosing a buyer clears the last scan');
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'vintage_sammler');
    await page.locator('.packing_pack-open-item', { hasText: '#004' }).getByRole('button', { name: 'Abhaken' }).click();
    await page.locator('.packing_pack-open-item', { hasText: '#009' }).getByRole('button', { name: 'Zurückstellen' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.packing_pack-open-item').length === 0);
    // somebody finishes this buyer elsewhere meanwhile: the page's button is still enabled
    await app.call('pack_finish', { sessionId: demoSession.id, buyerId: groups.find((g) => g.username === 'vintage_sammler').buyer_id, weightKg: null });
    // A weight that is no number is said under the field: no parcel goes on without it.
    const finishes = [];
    const onFinish = (req) => req.url().includes('/ipc/pack_finish') && finishes.push(req.postData());
    page.on('request', onFinish);
    await page.locator('.packing_pack-weight-field').fill('abc');
    await page.locator('.packing_pack-finish').click();
    await page.locator('.forms_problem').waitFor();
    assert.equal(await page.locator('.forms_problem').textContent(), 'Gewicht: „abc“ ist keine Zahl.');
    await page.locator('.packing_pack-weight-field').press('Enter');
    await page.waitForTimeout(200);
    page.off('request', onFinish);
    assert.deepEqual(finishes, [], 'nothing finished');
    assert.equal(await page.locator('.packing_pack-finish-text').count(), 0);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'packing-weight-problem.png') });

    await page.locator('.packing_pack-weight-field').fill('1.2');
    assert.equal(await page.locator('.forms_problem').count(), 0);
    await page.locator('.packing_pack-finish').click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-finish-text .bar-text')?.textContent?.startsWith('Keine gepackten'));
    assert.equal(
      await page.locator('.packing_pack-finish-text .bar-text').textContent(),
      'Keine gepackten Positionen ohne Sendung — erst scannen oder abhaken.',
    );
    assert.equal(await page.locator('.packing_pack-weight-field').inputValue(), '1.2');
    await page.locator('.packing_pack-finish-text .bar-close').click();
  });

  it('handles phone scans while shown, shows a failed phone session in the panel', async () => {
    await page.locator('.packing_pack-buyer', { hasText: 'sneaker_fan_muc' }).click();
    await page.waitForFunction(() => document.querySelector('.packing_pack-head-name')?.textContent === 'sneaker_fan_muc');
    const seven = itemOf('sneaker_fan_muc', 7);
    await page.evaluate(() => window.parcelwren.emit('scan-received', { code: '7' }));
    await page.waitForFunction(() => document.querySelector('.packing_pack-last-scan')?.textContent?.includes('#007 gepackt'));
    assert.deepEqual(await takeTones(), [['sine', 1046, 0.18, 0, 0.12]]);
    assert.equal((await packedState(seven.id)).packed, true);

    await page.getByRole('button', { name: 'Handy-Scan' }).click();
    await page.waitForSelector('.packing_pack-phone');
    assert.equal(await page.locator('.packing_pack-phone h3').textContent(), 'Mit dem Handy scannen');
    await page.waitForFunction(() => {
      const t = document.querySelector('.packing_pack-phone-error')?.textContent ?? '';
      return t.startsWith('⚠ ') || document.querySelector('img.packing_pack-phone-qr');
    });
    if (await page.locator('.packing_pack-phone-error').count()) {
      assert.equal(await page.locator('.packing_pack-phone-wait').textContent(), '—');
      assert.equal(await page.getByRole('button', { name: 'Erneut versuchen' }).count(), 1);
    }
    await shot('packing-phone-1280.png');
    await page.getByRole('button', { name: 'Ausblenden' }).click();
    assert.equal(await page.locator('.packing_pack-phone').count(), 0);
  });

  it('full screen hides the frame; at 1024 × 700 nothing overlaps', async () => {
    await page.getByRole('button', { name: 'Vollbild', exact: true }).click();
    await page.waitForSelector('.shell.is-full');
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    assert.equal(await page.locator('.header').isVisible(), false);
    assert.equal(await page.getByRole('button', { name: 'Vollbild aus' }).getAttribute('title'), 'Vollbild verlassen (Esc)');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('packing_pack-scan-field')), true);
    await shot('packing-fullscreen-1280.png');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sidebar');

    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForTimeout(200);
    const overflow = await page.evaluate(() => {
      const bad = [];
      for (const sel of ['.packing_pack-scan-row', '.packing_pack-head', '.packing_pack-weight-row', '.packing_pack-open-item']) {
        for (const el of document.querySelectorAll(sel)) {
          if (el.scrollWidth > el.clientWidth + 1) bad.push(sel);
        }
      }
      return bad;
    });
    assert.deepEqual(overflow, []);
    await shot('packing-1024.png');
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('leaving the view ends the phone-scan subscription', async () => {
    await page.locator('.nav [data-view="live"]').click();
    await page.waitForTimeout(300);
    const eleven = itemOf('sneaker_fan_muc', 11);
    await page.evaluate(() => window.parcelwren.emit('scan-received', { code: '11' }));
    await page.waitForTimeout(800);
    assert.equal((await packedState(eleven.id)).packed, false);
    assert.deepEqual(await takeTones(), []);
  });
});

describe('analytics view', { timeout: 30_000 }, () => {
  it('shows the figures the backend computes for the chosen session', async () => {
    const a = await app.call('session_analytics', { sessionId: demoSession.id });
    await page.locator('.nav [data-view="analytics"]').click();
    await page.waitForSelector('.analytics_stat-tile');
    const money = (s) => new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(Number(s));
    const fig = (n) => new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 }).format(n);
    const tiles = await page.locator('.analytics_stat-tile').evaluateAll((list) =>
      list.map((t) => [...t.children].map((c) => c.textContent)),
    );
    assert.deepEqual(tiles, [
      ['Umsatz', money(a.revenue)],
      ['Bestellungen', fig(a.orders), `${fig(a.items)} Artikel`],
      ['Kunden', fig(a.buyers), `Ø ${fig(a.avg_items_per_buyer)} Artikel je Kunde`],
      ['Ø Bestellwert', money(a.avg_order_value), `${fig(a.auction_share_percent)} % Auktionen`],
      ['Etiketten gedruckt', fig(a.printed_items), `${fig(a.unprinted_items)} offen`],
      ['Gepackt', fig(a.packed_items), `von ${fig(a.items)} Artikeln`],
      [
        'Wiederkäufer-Rate',
        `${fig(a.repeat_rate_percent)} %`,
        `${a.returning_buyers} wiederkehrend · ${a.one_time_buyers} einmalig · über ${a.sessions_total} Sessions`,
      ],
    ]);
    // demo data: 11 sales left in the demo stream (#012 moved away), 6 packed by this test
    assert.equal(a.orders, 11);
    assert.equal(tiles[0][1], '795,00\u00a0€');
    assert.equal(a.packed_items, 6);
    assert.equal(
      await page.locator('.analytics_stat-value').nth(4).evaluate((el) => el.classList.contains('is-accent')),
      a.unprinted_items > 0,
    );
    const rows = await page.locator('.top-table tbody tr').evaluateAll((list) =>
      list.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent)),
    );
    assert.deepEqual(
      rows,
      a.top_customers.map((c, i) => [
        String(i + 1),
        c.username + (c.full_name ?? ''),
        fig(c.orders),
        fig(c.items),
        money(c.revenue),
      ]),
    );
    await shot('analytics-1280.png');
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForTimeout(200);
    await shot('analytics-1024.png');
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('shows the empty states of both views for a session without sales', async () => {
    const r = spawnSync('sqlite3', [dbFile, "INSERT INTO sessions (title, started_at) VALUES ('Leerer Stream', '2027-01-01 10:00:00');"], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    await page.evaluate(() => window.parcelwren.emit('orders-updated', null));
    const select = page.locator('.session-select');
    await page.waitForFunction(() => [...document.querySelectorAll('.session-select option')].some((o) => o.textContent === 'Leerer Stream'));
    await select.selectOption({ label: 'Leerer Stream' });
    await page.waitForSelector('.empty-title');
    assert.equal(await page.locator('.empty-title').textContent(), 'Noch keine Auswertung');
    assert.match(await page.locator('.empty-hint').textContent(), /^Sobald Verkäufe in der gewählten Session vorliegen/);
    await shot('analytics-empty-1280.png');

    await page.locator('.nav [data-view="packing"]').click();
    await page.waitForFunction(() => document.querySelector('.empty-title')?.textContent === 'Nichts zu packen');
    assert.equal(
      await page.locator('.empty-hint').textContent(),
      'In dieser Session gibt es keine Verkäufe. Session wechseln oder Testdaten anlegen.',
    );
    assert.deepEqual(problems, []);
  });
});
