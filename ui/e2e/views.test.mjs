// The shell, the live view and the buyer view in Chromium against the real
// program in serve mode: sessions and their selector, renaming, shortcuts,
// reloads on events, the live view's figures, search and badges and the
// buyer view's filters and sorting, on the program's demo data.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, recordCommands, SCREENSHOTS, startBackend, until } from './harness.mjs';

const NBSP = '\u00a0';
let server;
let browser;
let page;
let problems;
/** Every body the page sent per command, in order. */
const sent = new Map();
let answered = 0;

const options = () => page.locator('select.session-select option').allTextContents();
const rows = () => page.locator('.live_order-row').count();
const title = () => page.locator('h1').textContent();
const sentTo = (cmd) => sent.get(cmd) ?? [];

async function settle() {
  // Wait until the page has no command in flight for a moment.
  await page.waitForLoadState('load');
  await page.waitForTimeout(250);
}

/** Waits until every command asked has been answered and nothing new was asked for `ms`. */
async function quiet(ms = 600) {
  let last = -1;
  let since = Date.now();
  for (;;) {
    const n = [...sent.values()].reduce((a, l) => a + l.length, 0);
    if (n !== last || answered < n) {
      last = n;
      since = Date.now();
    } else if (Date.now() - since >= ms) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function search(text) {
  await page.locator('input.search-field').fill(text);
}

before(async () => {
  server = await startBackend();
  const done = (req) => {
    if (new URL(req.url()).pathname.startsWith('/ipc/')) answered++;
  };
  const watch = (p) => {
    recordCommands(p, sent);
    p.on('requestfinished', done);
    p.on('requestfailed', done);
  };
  ({ browser, page, problems } = await openPage(server, { onPage: watch }));
  await settle();
});

after(() => closeAll(browser, server));

describe('shell and views on the real program', { timeout: 120_000 }, () => {
  it('without sessions: "Keine Session", no rename, lists asked for all sessions, empty states', async () => {
    assert.deepEqual(await options(), ['Keine Session']);
    assert.equal(await page.locator('button[title="Session umbenennen"]').count(), 0);
    assert.equal(await page.locator('.session-summary').count(), 0);
    // Only the shown view loads: the live view its orders, for all sessions.
    assert.deepEqual(sentTo('list_orders'), [{ sessionId: null }]);
    for (const cmd of ['list_customer_groups', 'list_shipments', 'session_analytics']) assert.deepEqual(sentTo(cmd), [], cmd);
    // list_channels does not answer yet: its failure stays silent.
    assert.equal(await page.locator('.bar-error').count(), 0);
    assert.equal(await page.locator('.empty-title').textContent(), 'Noch keine Verkäufe');
    assert.match(await page.locator('.empty-hint').textContent(), /^Sobald ein eBay-Konto verbunden ist, erscheinen Verkäufe hier in Echtzeit\./);
    assert.equal(await page.locator('.live_tile').count(), 0);
    await page.locator('.nav [data-view="customers"]').click();
    await page.waitForFunction(() => document.querySelector('.empty-title')?.textContent === 'Keine Kunden');
    assert.deepEqual(sentTo('list_customer_groups'), [{ sessionId: null }]);
    assert.equal(await page.locator('.view[data-view="customers"], .toolbar').count(), 0, 'no buttons without buyers');
    await page.locator('.nav [data-view="live"]').click();
  });

  it('the page names its icon and the program serves it', async () => {
    const href = await page.locator('link[rel="icon"]').getAttribute('href');
    assert.equal(href, '/favicon.svg');
    const icon = await page.request.get(new URL(href, server.url).href);
    assert.equal(icon.status(), 200);
    assert.match(icon.headers()['content-type'] ?? '', /^image\/svg\+xml/);
    assert.match(await icon.text(), /^<svg /);
  });

  it('maps Strg+1…7 and Escape', async () => {
    const cases = [
      ['Control+2', 'Nach Kunde'],
      ['Control+3', 'Packmodus'],
      ['Control+4', 'Versand'],
      ['Control+5', 'Auswertung'],
      ['Control+7', 'Belege'],
      ['Control+1', 'Live-Verlauf'],
    ];
    for (const [keys, want] of cases) {
      await page.keyboard.press(keys);
      assert.equal(await title(), want, keys);
    }
    const dialog = page.locator('[role="dialog"]');
    await page.keyboard.press('Control+6');
    assert.equal(await dialog.count(), 1, 'Strg+6 opens the settings');
    await page.keyboard.press('Control+2');
    assert.equal(await title(), 'Nach Kunde');
    assert.equal(await dialog.count(), 1, 'an open dialog stays open while the view changes');
    await page.keyboard.press('Control+6');
    assert.equal(await dialog.count(), 0, 'Strg+6 closes it again');
    await page.keyboard.press('Control+6');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0, 'Escape closes it');
    await page.keyboard.press('Control+1');
  });

  it('"Testdaten anlegen" fills the live view: one session, tiles, badges', async () => {
    await page.getByRole('button', { name: 'Testdaten anlegen' }).click();
    await until(async () => (await rows()) === 12, 8000, '12 demo orders');
    assert.deepEqual(await options(), ['Demo-Session'], 'one session: no "Alle Sessions"');
    assert.equal(await page.locator('button[title="Session umbenennen"]').count(), 1);
    assert.equal(await page.locator('.session-summary').textContent(), `12 Bestellungen · 945,00${NBSP}€`);
    const id = Number(await page.locator('select.session-select').inputValue());
    assert.deepEqual(sentTo('list_orders').at(-1), { sessionId: id });

    const tiles = await page.locator('.live_tile').evaluateAll((ts) =>
      ts.map((t) => [t.querySelector('.tile-label').textContent, t.querySelector('.live_tile-value').textContent]),
    );
    assert.deepEqual(tiles, [
      ['Verkäufe', '12'],
      ['Umsatz', `945,00${NBSP}€`],
      ['Kunden', '4'],
      ['Druckfehler', '0'],
    ]);
    assert.equal(await page.locator('.live_queue-bar .bar-text').textContent(), '12 Positionen ohne Etikett');
    assert.equal(await page.locator('.live_order-row .badge', { hasText: 'kein Etikett' }).count(), 12);
    assert.equal(await page.locator('.live_order-row .badge', { hasText: /^Neu$/ }).count(), 12);
    assert.equal(await page.locator('.live_order-row .smallcaps', { hasText: 'Auktion' }).count(), 9);
    assert.equal(await page.locator('.live_order-row button[title="Etikett drucken"]').count(), 12);
    // Newest first as delivered; running number #012 on top, totals in euros, times as hh:mm.
    const first = page.locator('.live_order-row').first();
    assert.equal(await first.locator('.seq-chip').textContent(), '#012');
    assert.equal(await first.locator('.username').textContent(), 'schnaeppchen_fan');
    assert.equal(await first.locator('.live_order-total').textContent(), `150,00${NBSP}€`);
    assert.match(await first.locator('.live_order-meta .mono').textContent(), /^\d{2}:\d{2}$/);
    // One session: the analytics say so in the singular.
    await page.keyboard.press('Control+5');
    await until(async () => (await page.locator('.content').textContent()).includes('Wiederkäufer-Rate'), 5000, 'the analytics');
    assert.match(await page.locator('.content').textContent(), / · über 1 Session(?!s)/);
    await page.keyboard.press('Control+1');
    await until(async () => (await rows()) === 12, 5000, 'back to the live view');
  });

  it('searches by running number, user name, name and title; the tiles stay', async () => {
    const cases = [
      ['#7', ['#007']],
      ['#07', ['#007']],
      ['7', ['#007']],
      ['SNEAKER_FAN', ['#011', '#007', '#002']],
      ['testkunde vier', ['#012', '#006']],
      ['daunenjacke', ['#012']],
      ['DEMO-0003', ['#003']],
    ];
    for (const [q, want] of cases) {
      await search(q);
      assert.deepEqual(await page.locator('.live_order-row .seq-chip').allTextContents(), want, q);
    }
    await search('gibt es nicht');
    assert.equal(await rows(), 0);
    assert.equal(await page.locator('.empty-title').textContent(), 'Keine Treffer');
    assert.equal(await page.locator('.empty-hint').textContent(), 'Suchbegriff anpassen.');
    assert.equal(await page.locator('.live_tile').count(), 4);
    await search('');
    assert.equal(await rows(), 12);
  });

  it('"print-status" reloads the shown session\'s figures: the event\'s own are those of every session', async () => {
    // Hold the reload's answers back: meanwhile the bar keeps the session's figures.
    await page.route('**/ipc/print_queue_stats', async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    const before = sentTo('list_print_jobs').length;
    const asked = sentTo('print_queue_stats').length;
    await server.emit('print-status', { pending: 0, failed: 2, done: 3, unprinted_items: 1 });
    await until(() => sentTo('print_queue_stats').length > asked, 3000, "the session's figures asked for");
    assert.deepEqual(sentTo('print_queue_stats').at(-1), { sessionId: sentTo('list_orders').at(-1).sessionId });
    assert.equal(await page.locator('.live_queue-bar .bar-text').textContent(), '12 Positionen ohne Etikett');
    assert.equal(await page.locator('.live_tile-warn').count(), 0, "the event's figures are not the session's");
    // The label states follow from the queue's newest jobs, not from all orders again.
    await until(async () => sentTo('list_print_jobs').length > before, 3000, 'the label states');
    await page.waitForTimeout(1800);
    assert.equal(await page.locator('.live_queue-bar .bar-text').textContent(), '12 Positionen ohne Etikett');
    assert.equal(await page.locator('.live_tile-warn').count(), 0);
    await page.unroute('**/ipc/print_queue_stats');
  });

  it('"orders-updated" reloads; two sessions end with "Alle Sessions", which asks for all', async () => {
    const vintage = "(SELECT buyer_id FROM orders WHERE external_id = 'DEMO-0009')";
    server.sql(
      `INSERT INTO sessions (id, title, started_at) VALUES (2, 'Abendshow', '2026-01-01 18:00:00');
       UPDATE orders SET session_id = 2 WHERE external_id = 'DEMO-0009';
       UPDATE buyers SET country_code = 'AT', city = 'Wien' WHERE id = ${vintage};`,
    );
    await server.emit('orders-updated');
    await until(async () => (await options()).length === 3, 5000, 'three entries');
    assert.deepEqual(await options(), ['Demo-Session', 'Abendshow', 'Alle Sessions']);
    // The session list arrives before the four lists of the reload.
    await until(async () => (await rows()) === 11, 5000, '11 orders in the first session');

    const asked = sentTo('list_orders').length;
    await page.locator('select.session-select').selectOption('all');
    await until(async () => (await rows()) === 12, 5000, 'all orders');
    await until(() => sentTo('list_orders').slice(asked).some((a) => a.sessionId === null), 5000, 'the orders of all sessions');
    await page.keyboard.press('Control+5');
    await until(() => sentTo('session_analytics').length > 0, 5000, 'the analytics');
    assert.deepEqual(sentTo('session_analytics').at(-1), { sessionId: null });
    await page.keyboard.press('Control+1');
    assert.equal(await page.locator('button[title="Session umbenennen"]').count(), 0);
    assert.equal(await page.locator('.session-summary').count(), 0);

    await page.locator('select.session-select').selectOption({ label: 'Abendshow' });
    await until(async () => (await rows()) === 1, 5000, 'one order');
    await until(async () => (await page.locator('.session-summary').count()) === 1, 5000, 'the summary');
    assert.equal(await page.locator('.session-summary').textContent(), `1 Bestellung · 89,00${NBSP}€`);
  });

  it('reloads only the shown view, merges events that come together, and reloads a hidden view once it is shown', async () => {
    await page.locator('select.session-select').selectOption({ label: 'Demo-Session' });
    await until(async () => (await rows()) === 11, 5000, 'the first session');
    await settle();
    const count = (cmd) => sentTo(cmd).length;
    const before = { orders: count('list_orders'), groups: count('list_customer_groups'), analytics: count('session_analytics'), sessions: count('list_sessions') };
    // Five events at once: one reload, and at most one more for those that came during it.
    await Promise.all(Array.from({ length: 5 }, () => server.emit('orders-updated')));
    await until(() => count('list_orders') > before.orders, 5000, 'a reload');
    await quiet();
    assert.ok(count('list_orders') - before.orders <= 2, `${count('list_orders') - before.orders} reloads for five events`);
    assert.equal(count('list_customer_groups'), before.groups, 'the buyer view is not shown');
    assert.equal(count('session_analytics'), before.analytics, 'the analytics view is not shown');

    // A print event concerns the labels: the queue's newest jobs, not the session list nor all orders.
    const sessionsBefore = count('list_sessions');
    const ordersBefore = count('list_orders');
    const jobsBefore = count('list_print_jobs');
    await server.emit('print-status', { pending: 0, failed: 0, done: 0, unprinted_items: 11 });
    await until(() => count('list_print_jobs') > jobsBefore, 5000, 'the label states after a print event');
    await quiet();
    assert.equal(count('list_sessions'), sessionsBefore);
    assert.equal(count('list_orders'), ordersBefore);

    // Hidden views load when shown; shown again without a change, they ask nothing.
    await page.keyboard.press('Control+5');
    await page.waitForSelector('.analytics_stat-tile');
    const analytics = count('session_analytics');
    const orders = count('list_orders');
    await page.keyboard.press('Control+1');
    await page.waitForSelector('.live_order-row');
    await page.keyboard.press('Control+5');
    await page.waitForSelector('.analytics_stat-tile');
    await quiet();
    assert.equal(count('list_orders'), orders, 'nothing changed: the live view showed what it had');
    assert.equal(count('session_analytics'), analytics);
    // A change while the live view is hidden, even of the labels only: it loads again when shown.
    await server.emit('print-status', { pending: 0, failed: 0, done: 0, unprinted_items: 11 });
    await until(() => count('session_analytics') > analytics, 5000, 'the shown analytics reload');
    assert.equal(count('list_orders'), orders, 'the hidden live view waits');
    await page.keyboard.press('Control+1');
    await until(() => count('list_orders') > orders, 5000, 'the live view loads when shown');
    await page.locator('select.session-select').selectOption({ label: 'Abendshow' });
    await until(async () => (await rows()) === 1, 5000, 'the second session again');
  });

  it('renames a session with Enter, cancels with Escape', async () => {
    await page.locator('button[title="Session umbenennen"]').click();
    const field = page.locator('input.rename-field');
    assert.equal(await field.inputValue(), 'Abendshow');
    assert.equal(await field.getAttribute('maxlength'), '80');
    assert.equal(await field.getAttribute('placeholder'), 'Name der Session');
    assert.ok(await field.evaluate((el) => el === document.activeElement), 'the field has the focus');
    await field.fill('Sonntagsshow „Spezial“');
    await field.press('Enter');
    await until(async () => (await options()).includes('Sonntagsshow „Spezial“'), 5000, 'renamed');
    assert.equal(await field.count(), 0);

    await page.locator('button[title="Session umbenennen"]').click();
    await field.fill('Verworfen');
    await field.press('Escape');
    assert.equal(await field.count(), 0);
    await settle();
    assert.ok(!(await options()).includes('Verworfen'));
    assert.deepEqual(sentTo('rename_session').map((a) => a.title), ['Sonntagsshow „Spezial“']);
  });

  it('a session that disappears is replaced by the first one at the next reload', async () => {
    server.sql(`UPDATE orders SET session_id = 1 WHERE session_id = 2; DELETE FROM sessions WHERE id = 2;`);
    await server.emit('orders-updated');
    await until(async () => (await options()).length === 1, 5000, 'one session left');
    assert.deepEqual(await options(), ['Demo-Session']);
    await until(async () => (await rows()) === 12, 5000, 'orders of the first session');
    // Put the second session back for the buyer view.
    server.sql(
      `INSERT INTO sessions (id, title, started_at) VALUES (2, 'Abendshow', '2026-01-01 18:00:00');
       UPDATE orders SET session_id = 2 WHERE external_id = 'DEMO-0009';`,
    );
    await server.emit('orders-updated');
    await until(async () => (await options()).length === 3, 5000, 'three entries');
    assert.equal(await page.locator('select.session-select').inputValue(), '1');
  });

  it('buyer view: filter counts, filters, sorting, search', async () => {
    await page.keyboard.press('Control+2');
    await page.waitForSelector('.card');
    const pills = () => page.locator('.toolbar .pill').allTextContents();
    assert.deepEqual(await pills(), ['Alle 4', 'Mehrfach 3', 'Intl. 1', 'Artikelanzahl', 'Umsatz', 'Name']);
    const names = () => page.locator('.card .customers_card-who .username').allTextContents();
    const sorts = [
      ['Artikelanzahl', ['stammkunde_rhein', 'sneaker_fan_muc', 'schnaeppchen_fan', 'vintage_sammler']],
      ['Umsatz', ['stammkunde_rhein', 'schnaeppchen_fan', 'sneaker_fan_muc', 'vintage_sammler']],
      ['Name', ['schnaeppchen_fan', 'sneaker_fan_muc', 'stammkunde_rhein', 'vintage_sammler']],
    ];
    for (const [label, want] of sorts) {
      await page.locator('.toolbar .pill', { hasText: label }).click();
      assert.deepEqual(await names(), want, label);
    }
    await page.locator('.toolbar .pill', { hasText: 'Mehrfach' }).click();
    assert.deepEqual(await names(), ['schnaeppchen_fan', 'sneaker_fan_muc', 'stammkunde_rhein']);
    await page.locator('.toolbar .pill', { hasText: 'Intl.' }).click();
    assert.deepEqual(await names(), ['vintage_sammler']);
    const place = page.locator('.card .place');
    assert.equal(await place.textContent(), 'Wien · AT');
    assert.match(await place.getAttribute('class'), /is-foreign/);
    assert.equal(await page.locator('.card .customers_card-figures .muted').textContent(), '1 Bestellung · 1 Artikel');

    await page.locator('.toolbar .pill', { hasText: 'Alle' }).click();
    await search('#7');
    assert.deepEqual(await names(), ['sneaker_fan_muc']);
    assert.deepEqual(await pills(), ['Alle 4', 'Mehrfach 3', 'Intl. 1', 'Artikelanzahl', 'Umsatz', 'Name'], 'counts ignore the search');
    await page.locator('.toolbar .pill', { hasText: 'Intl.' }).click();
    assert.equal(await page.locator('.empty-title').textContent(), 'Keine Treffer');
    assert.equal(await page.locator('.empty-hint').textContent(), 'Filter oder Suchbegriff anpassen.');
    await page.locator('.toolbar .pill', { hasText: 'Alle' }).click();
    await search('');
  });

  it('buyer view: cards open by click and Enter; buttons do not toggle; actions report', async () => {
    const card = page.locator('.card', { hasText: 'stammkunde_rhein' });
    assert.deepEqual(await card.locator('.customers_chip-row .seq-chip').allTextContents(), ['#001', '#003', '#005', '#008', '#010']);
    await card.locator('.card-head').click();
    assert.equal(await card.locator('.customers_card-item').count(), 5);
    assert.equal(await card.locator('.customers_card-item .customers_label-state', { hasText: 'kein Etikett' }).count(), 5);
    assert.equal(await card.locator('.customers_card-item').first().locator('.customers_card-item-price').textContent(), `87,50${NBSP}€`);
    await card.locator('.card-head').press('Enter');
    assert.equal(await card.locator('.customers_card-item').count(), 0);
    await card.locator('.card-head').press('Enter');
    assert.equal(await card.locator('.customers_card-item').count(), 5);

    await card.getByRole('button', { name: 'Rechnung', exact: true }).click();
    await until(async () => (await page.locator('.bar-error, .bar-notice').count()) > 0, 5000, 'an answer');
    assert.equal(await card.locator('.customers_card-item').count(), 5, 'the button does not close the card');
    // No tax mode is set on a fresh installation, so the invoice fails: the
    // error bar shows the program's text, which also goes to the log.
    const shown = await page.locator('.bar-error .bar-text').textContent();
    assert.ok(shown.length > 0);
    await until(() => sentTo('log_frontend').some((a) => a.level === 'error' && a.message === shown), 3000, 'the log line');
    assert.deepEqual(sentTo('create_document').at(-1), { kind: 'invoice', buyerId: sentTo('create_document').at(-1).buyerId, sessionId: 1 });

    await page.locator('.toolbar').getByRole('button', { name: 'CSV-Export' }).click();
    await until(async () => (await page.locator('.bar-notice').count()) > 0, 5000, 'the export notice');
    assert.equal(await page.locator('.bar-error').count(), 0, 'a new action clears the error bar');
    assert.match(await page.locator('.bar-notice .bar-text').textContent(), /^CSV-Export mit \d+ Zeilen gespeichert: .+\.csv$/);
    await page.locator('.bar-notice .bar-close').click();
    assert.equal(await page.locator('.bar-notice').count(), 0);
    assert.deepEqual(problems, []);
  });
  it('buyer view: Space toggles a card; Strg+1…7 still work after a card button', async () => {
    await page.keyboard.press('Control+2');
    const card = page.locator('.card', { hasText: 'stammkunde_rhein' });
    const head = card.locator('.card-head');
    const open = await card.locator('.customers_card-item').count();
    await head.press(' ');
    assert.notEqual(await card.locator('.customers_card-item').count(), open, 'Space toggles like Enter');
    await head.press(' ');
    assert.equal(await card.locator('.customers_card-item').count(), open);
    // The page does not scroll on Space: the key belongs to the card.
    assert.equal(await page.locator('.card-list').evaluate((el) => el.closest('.vlist').scrollTop), 0);

    for (const label of ['Packliste', 'Rechnung', 'Lieferschein']) {
      const button = card.getByRole('button', { name: label, exact: true });
      assert.equal(await button.count(), 1, label);
      // Keyboard focus on the button (no click: no PDF to open), then the shortcuts.
      await button.focus();
      await page.keyboard.press('Control+3');
      assert.equal(await title(), 'Packmodus', `Strg+3 after focus on ${label}`);
      await page.keyboard.press('Control+2');
      assert.equal(await title(), 'Nach Kunde');
    }
    // A real click on a card button, then the shortcut: the focus stays on the button.
    await card.getByRole('button', { name: 'Rechnung', exact: true }).click();
    await until(async () => (await page.locator('.bar-error, .bar-notice').count()) > 0, 5000, 'an answer');
    await page.keyboard.press('Control+4');
    assert.equal(await title(), 'Versand');
    await page.keyboard.press('Control+6');
    assert.equal(await page.locator('[role="dialog"]').count(), 1, 'Strg+6 opens the settings');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+2');
    assert.equal(await title(), 'Nach Kunde');
  });

  it('drops the answers of an older reload that arrive after a newer one', async () => {
    await page.keyboard.press('Control+1');
    let held = null;
    // Hold the first reload's order list back (with the data as it was), let the second pass.
    await page.route('**/ipc/list_orders', async (route) => {
      if (held === null) {
        const response = await route.fetch();
        held = new Promise((r) => setTimeout(r, 2000)).then(() => route.fulfill({ response }));
        return held;
      }
      return route.continue();
    });
    await server.emit('orders-updated');
    await until(() => held !== null, 5000, 'the first reload to fetch');
    server.sql(`UPDATE order_items SET title = 'Wintermantel, XL' WHERE sequence_no = 12;`);
    await server.emit('orders-updated');
    const firstTitle = () => page.locator('.live_order-row').first().locator('.live_item-title').textContent();
    await until(async () => (await firstTitle()) === 'Wintermantel, XL', 5000, 'the newer list');
    await held;
    await page.waitForTimeout(300);
    assert.equal(await firstTitle(), 'Wintermantel, XL', 'the older answer must not win');
    await page.unroute('**/ipc/list_orders');
  });

  it('Escape leaves packing full screen and closes the settings dialog at once', async () => {
    await page.keyboard.press('Control+3');
    await page.getByRole('button', { name: 'Vollbild' }).click();
    await until(async () => (await page.locator('.sidebar').count()) === 0, 3000, 'full screen');
    assert.equal(await page.locator('header.header').count(), 0);
    assert.equal(await page.locator('.content').evaluate((el) => getComputedStyle(el).paddingTop), '16px');
    await page.keyboard.press('Control+6');
    assert.equal(await page.locator('[role="dialog"]').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.sidebar').count(), 1);
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    assert.equal(await page.locator('.content').evaluate((el) => getComputedStyle(el).paddingTop), '24px');
    await page.keyboard.press('Control+1');
  });
});

describe('sale labels in the live view', { timeout: 60_000 }, () => {
  const REASON = 'Drucker „Zebra_ZPL“: Papier leer — Etikettenrolle prüfen';
  const itemOfRow = (n) => page.locator('.live_order-row').nth(n).locator('[data-item]').first();
  const jobsOf = async (itemId) => (await server.call('list_print_jobs', {})).filter((j) => j.kind === 'item_label' && j.ref_id === itemId);

  it('a failed label shows its reason and offers to print again; a waiting one an hourglass', async () => {
    await page.keyboard.press('Control+1');
    await page.locator('select.session-select').selectOption({ label: 'Demo-Session' });
    await until(async () => (await rows()) === 11, 5000, 'the demo show');
    const [failed, waiting, printed] = await Promise.all([0, 1, 2].map(async (n) => Number(await itemOfRow(n).getAttribute('data-item'))));
    server.sql(
      `INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error) VALUES ('item_label', ${failed}, 'failed', 5, '${REASON}');
       INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error, next_attempt_at) VALUES ('item_label', ${waiting}, 'pending', 1, 'Kein Standarddrucker eingerichtet', '2099-01-01 00:00:00');
       INSERT INTO print_jobs (kind, ref_id, status, attempts, completed_at) VALUES ('item_label', ${printed}, 'done', 1, datetime('now'));
       UPDATE order_items SET printed_at = datetime('now') WHERE id = ${printed};
       UPDATE orders SET status = 'printed' WHERE id = (SELECT order_id FROM order_items WHERE id = ${printed});`,
    );
    await server.emit('print-status', { pending: 1, failed: 1, done: 1, unprinted_items: 10 });

    const failedLine = page.locator(`.live_item-line[data-item="${failed}"]`);
    await until(async () => (await failedLine.locator('.badge').textContent()) === '⚠ Druckfehler', 5000, 'the failed badge');
    assert.equal(await failedLine.locator('.badge').getAttribute('title'), REASON);
    assert.equal(await failedLine.locator('.live_item-print-error').textContent(), REASON);
    assert.equal(await failedLine.getByRole('button').textContent(), 'Erneut drucken');
    assert.equal(await failedLine.getByRole('button').getAttribute('title'), 'Etikett erneut drucken');

    const waitingLine = page.locator(`.live_item-line[data-item="${waiting}"]`);
    assert.equal(await waitingLine.locator('.badge').textContent(), 'in der Queue');
    assert.equal(await waitingLine.locator('.badge svg.icon').count(), 1, 'the hourglass is drawn, not a character');
    assert.equal(await waitingLine.locator('.badge').getAttribute('title'), 'Neuer Versuch folgt — zuletzt fehlgeschlagen: Kein Standarddrucker eingerichtet');
    assert.equal(await waitingLine.getByRole('button').count(), 0, 'no print button while queued');

    const printedRow = page.locator('.live_order-row').nth(2);
    assert.equal(await printedRow.locator('.live_item-line .badge').textContent(), '✓ gedruckt');
    assert.equal(await printedRow.locator('.live_order-meta .badge').textContent(), 'Etikett gedruckt');
    assert.equal(await printedRow.getByRole('button').textContent(), 'Nachdrucken');
    assert.equal(await page.locator('.live_tile-warn').textContent(), '⚠ 1');
    // The problems line names the failed job by its running number, and why it failed.
    const seq = await failedLine.evaluate((el) => el.closest('.live_order-row').querySelector('.seq-chip, .chip')?.textContent ?? '');
    await until(
      async () => (await page.locator('.live_queue-bar .bar-text').textContent()).includes(`· 1 Druckauftrag fehlgeschlagen — zuletzt Etikett ${seq}: ${REASON}`),
      5000,
      'the failed job named in the problems line',
    );
    assert.equal(await page.evaluate(() => document.body.innerText.includes('⏳')), false);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'live-label-states-1280.png') });
    await expectStyled(page, 'live view with label states');
  });

  it('printing without a label printer says so and points to the printer settings', async () => {
    const failed = Number(await itemOfRow(0).getAttribute('data-item'));
    const jobs = (await jobsOf(failed)).length;
    // PDF labels: the system's default printer takes them; the notice says where to choose one.
    await page.locator(`.live_item-line[data-item="${failed}"]`).getByRole('button', { name: 'Erneut drucken' }).click();
    await until(async () => (await page.locator('.bar-notice').count()) > 0, 5000, 'the notice');
    assert.equal(
      await page.locator('.bar-notice .bar-text').textContent(),
      'Kein Etikettendrucker eingestellt — das Etikett geht an den Standarddrucker des Systems. Drucker wählen: Einstellungen → Etikettendrucker.',
    );
    // A hint that needs attention: warning colours, not those of a success.
    assert.equal(await page.locator('.bar-notice').getAttribute('class'), 'bar bar-notice is-warn');
    assert.equal(await page.locator('.bar-notice').evaluate((el) => getComputedStyle(el).color), 'rgb(255, 181, 71)');
    assert.equal((await jobsOf(failed)).length, jobs + 1, 'queued all the same');
    await page.locator('.bar-notice .bar-close').click();

    // ZPL labels cannot go anywhere without a printer: refused, nothing queued.
    await server.call('set_setting', { key: 'label_mode', value: 'zpl' });
    const other = Number(await itemOfRow(3).getAttribute('data-item'));
    await page.locator(`.live_item-line[data-item="${other}"]`).getByRole('button', { name: 'Drucken' }).click();
    await until(async () => (await page.locator('.bar-error').count()) > 0, 5000, 'the error');
    assert.equal(
      await page.locator('.bar-error .bar-text').textContent(),
      'Kein Etikettendrucker eingestellt — ZPL-Etiketten brauchen einen. Bitte unter Einstellungen → Etikettendrucker einen Drucker wählen.',
    );
    assert.deepEqual(await jobsOf(other), []);
    await server.call('set_setting', { key: 'label_mode', value: 'pdf' });
    assert.deepEqual(problems, []);
  });
  it('print buttons name their item for screen readers', async () => {
    await until(async () => (await rows()) === 11, 5000, 'the demo show');
    const names = await page.locator('.live_item-line button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
    assert.ok(names.length > 5);
    for (const name of names) assert.match(name, /^(Drucken|Nachdrucken|Erneut drucken): #\d{3} \S/, name);
    const printed = page.locator('.live_order-row').nth(2).locator('.live_item-line').first();
    const title = await printed.locator('.live_item-title').textContent();
    const seq = await page.locator('.live_order-row').nth(2).locator('.seq-chip').first().textContent();
    assert.equal(await printed.getByRole('button').getAttribute('aria-label'), `Nachdrucken: ${seq} ${title}`);
    assert.equal(await printed.getByRole('button').textContent(), 'Nachdrucken', 'the visible text stays short');
  });

  it('"ohne Etikett" shows only for an item that stays unprinted, and floats without moving the list', async () => {
    // A clean queue: every label printed, no failed job.
    const unprinted = server.sql('SELECT id FROM order_items WHERE printed_at IS NULL').trim().split('\n').filter(Boolean);
    const failedJobs = server.sql("SELECT id FROM print_jobs WHERE status = 'failed'").trim().split('\n').filter(Boolean);
    server.sql("UPDATE order_items SET printed_at = datetime('now') WHERE printed_at IS NULL; UPDATE print_jobs SET status = 'done' WHERE status = 'failed';");
    await server.emit('print-status', { pending: 0, failed: 0, done: 3, unprinted_items: 0 });
    await until(async () => (await page.locator('.live_queue-bar').count()) === 0, 5000, 'no bar on a clean queue');
    const firstRowTop = () => page.locator('.live_order-row').first().evaluate((el) => el.getBoundingClientRect().top);
    const top = await firstRowTop();

    // A new sale whose label follows a moment later: the bar never shows.
    const watch = () =>
      page.evaluate(() => {
        window.__bar = false;
        const obs = new MutationObserver(() => {
          if (document.querySelector('.live_queue-bar')) window.__bar = true;
        });
        obs.observe(document.body, { subtree: true, childList: true });
        return true;
      });
    await watch();
    await server.emit('print-status', { pending: 1, failed: 0, done: 3, unprinted_items: 1 });
    await page.waitForTimeout(1500);
    await server.emit('print-status', { pending: 0, failed: 0, done: 4, unprinted_items: 0 });
    await page.waitForTimeout(3500);
    assert.equal(await page.evaluate(() => window.__bar), false, 'a label printed at once is no news');
    assert.equal(await firstRowTop(), top);

    // An item that stays without a label: the bar comes after a few seconds, over the list's end.
    server.sql(`UPDATE order_items SET printed_at = NULL WHERE id = ${unprinted[0]}`);
    await server.emit('print-status', { pending: 0, failed: 0, done: 4, unprinted_items: 1 });
    await page.waitForTimeout(1000);
    assert.equal(await page.locator('.live_queue-bar').count(), 0, 'not yet');
    await page.waitForSelector('.live_queue-bar', { timeout: 10_000 });
    assert.equal(await page.locator('.live_queue-bar .bar-text').textContent(), '1 Position ohne Etikett');
    assert.equal(await firstRowTop(), top, 'the list did not move');
    for (const [width, height] of [[1280, 820], [1024, 700]]) {
      await page.setViewportSize({ width, height });
      // The last row scrolls clear of the floating bar.
      await page.locator('.live_live-view > .vlist').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForTimeout(200);
      const [lastBottom, barTop] = await page.evaluate(() => {
        const rows = [...document.querySelectorAll('.live_order-row')];
        return [rows.at(-1).getBoundingClientRect().bottom, document.querySelector('.live_queue-bar').getBoundingClientRect().top];
      });
      assert.ok(lastBottom <= barTop, `${width}: last row ${lastBottom} above the bar ${barTop}`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `live-queue-bar-${width}.png`) });
      await page.locator('.live_live-view > .vlist').evaluate((el) => (el.scrollTop = 0));
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // As it was before.
    if (unprinted.length) server.sql(`UPDATE order_items SET printed_at = NULL WHERE id IN (${unprinted.join(',')})`);
    if (failedJobs.length) server.sql(`UPDATE print_jobs SET status = 'failed' WHERE id IN (${failedJobs.join(',')})`);
    await server.emit('print-status', { pending: 0, failed: failedJobs.length, done: 4, unprinted_items: unprinted.length });
    assert.deepEqual(problems, []);
  });
});

describe('look and first paint', { timeout: 120_000 }, () => {
  const VIEW_KEYS = [
    ['live', 'Control+1'],
    ['customers', 'Control+2'],
    ['packing', 'Control+3'],
    ['shipping', 'Control+4'],
    ['analytics', 'Control+5'],
    ['documents', 'Control+7'],
  ];

  /** What in the header overlaps, sticks out or is cut: title, clock, search placeholder, figures, selector, rename form. */
  const headerProblems = () =>
    page.evaluate(() => {
      const bad = [];
      const header = document.querySelector('.header');
      const outer = header.getBoundingClientRect();
      const parts = [
        ...header.querySelectorAll('.header-title, .live-clock, .search-field, .session-summary, .session-select, .session-picker .btn, .rename-field, .rename-form .btn'),
      ].filter((el) => el.getClientRects().length > 0);
      const boxes = parts.map((el) => [el.className, el.getBoundingClientRect()]);
      for (let i = 0; i < boxes.length; i++) {
        const [name, r] = boxes[i];
        if (r.left < outer.left - 0.5 || r.right > outer.right + 0.5) bad.push(`${name} sticks out`);
        for (let j = i + 1; j < boxes.length; j++) {
          const [other, q] = boxes[j];
          if (r.left < q.right - 0.5 && q.left < r.right - 0.5 && r.top < q.bottom - 0.5 && q.top < r.bottom - 0.5) bad.push(`${name} overlaps ${other}`);
        }
      }
      for (const el of header.querySelectorAll('.header-title, .live-clock, .session-summary')) {
        if (el.scrollWidth > el.clientWidth + 1) bad.push(`${el.className} is cut`);
      }
      const search = header.querySelector('.search-field');
      if (search) {
        const typed = search.value;
        search.value = search.placeholder;
        if (search.scrollWidth > search.clientWidth) bad.push('the search placeholder is cut');
        search.value = typed;
      }
      return bad;
    });

  it('fits every view into 1280×820 and 1024×700 without overflow, renaming included (screenshots)', async () => {
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [view, keys] of VIEW_KEYS) {
        await page.keyboard.press(keys);
        if (view === 'customers') {
          const head = page.locator('.card .card-head').first();
          if ((await page.locator('.card.is-open').count()) === 0) await head.click();
        }
        await page.waitForTimeout(500); // rows fade in
        const overflow = await page.evaluate(() => {
          const wide = (sel) => [...document.querySelectorAll(sel)].filter((el) => el.scrollWidth > el.clientWidth + 1).length;
          return {
            page: document.documentElement.scrollWidth > window.innerWidth || document.documentElement.scrollHeight > window.innerHeight,
            header: wide('.header'),
            content: wide('.content'),
            toolbar: wide('.toolbar'),
          };
        });
        await page.screenshot({ path: path.join(SCREENSHOTS, `${view}-${width}x${height}.png`) });
        assert.deepEqual(overflow, { page: false, header: 0, content: 0, toolbar: 0 }, `${view} at ${width}×${height}`);
        await expectStyled(page, `${view} at ${width}×${height}`);
        assert.deepEqual(await headerProblems(), [], `header of ${view} at ${width}×${height}`);
        if (view === 'live' || view === 'customers') {
          await page.locator('button[title="Session umbenennen"]').click();
          await page.waitForSelector('.rename-form');
          await page.screenshot({ path: path.join(SCREENSHOTS, `${view}-rename-${width}x${height}.png`) });
          assert.deepEqual(await headerProblems(), [], `header of ${view} while renaming at ${width}×${height}`);
          await page.keyboard.press('Escape');
        }
      }
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.keyboard.press('Control+1');
  });

  // How fast is measured by the page benchmark (ui/bench), beside its
  // baseline; here only that the first paint happens and is reported.
  it('paints first and reports when', async (t) => {
    const fresh = await page.context().newPage();
    await fresh.goto(server.url, { waitUntil: 'load' });
    await fresh.waitForSelector('.sidebar');
    const fcp = await fresh.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null);
    await fresh.close();
    t.diagnostic(`first contentful paint: ${fcp?.toFixed(0)} ms`);
    assert.ok(fcp !== null, 'no first-contentful-paint entry');
  });
});
