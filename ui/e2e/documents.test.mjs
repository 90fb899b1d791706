// The documents view in Chromium against the real program in serve mode:
// documents issued on the demo data, listed, filtered, searched, shown,
// printed and credited, with the errors the program answers.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, SCREENSHOTS, startBackend, until } from './harness.mjs';

const NBSP = '\u00a0';
const SENDER = {
  sender_company: 'Trödelkontor Müller-Lüdenscheidt & Söhne',
  sender_name: 'Jana Müller',
  sender_street: 'Hauptstraße',
  sender_house_number: '125a',
  sender_postal_code: '12345',
  sender_city: 'Berlin',
};

let app;
let browser;
let page;
const problems = [];
/** Paths the page asked to open, in order. */
const opened = [];

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const numbers = () => page.locator('.document-row td:first-child').allTextContents();
const figures = () => page.locator('.documents-figures-text').textContent();
/** The row whose number cell is exactly `number` (other rows name it as their reference). */
const row = (number) => page.locator('.document-row', { has: page.locator(`td:first-child:text-is("${number}")`) });

async function refresh() {
  const answered = page.waitForResponse((r) => r.url().includes('/ipc/list_documents'));
  await page.getByRole('button', { name: 'Aktualisieren' }).click();
  await answered;
  await page.waitForTimeout(100);
}

before(async () => {
  app = await startBackend();
  await app.call('seed_demo_data');
  for (const [key, value] of Object.entries(SENDER)) await app.call('set_setting', { key, value });
  const sessions = await app.call('list_sessions');
  assert.equal(sessions.length, 1, JSON.stringify(sessions));

  let context;
  ({ browser, context } = await launchBrowser());
  page = await context.newPage();
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  // Opening a PDF would start the desktop's viewer: the page's call is
  // recorded and answered here instead.
  await page.route('**/ipc/open_pdf', async (route) => {
    opened.push(JSON.parse(route.request().postData() || '{}').path);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await page.goto(app.url, { waitUntil: 'load' });
  await page.waitForSelector('.sidebar');
  mkdirSync(SCREENSHOTS, { recursive: true });
});

after(async () => {
  try {
    await browser?.close();
  } finally {
    await app?.stop();
  }
});

describe('documents view on the real program', { timeout: 120_000 }, () => {
  let groups;
  let sessionId;
  const docs = {};

  it('without documents shows the empty state and no filters', async () => {
    await page.locator('.nav [data-view="documents"]').click();
    await page.waitForSelector('.empty-title');
    assert.equal(await page.locator('h1').textContent(), 'Belege');
    assert.equal(await page.locator('.empty-title').textContent(), 'Noch keine Belege');
    assert.equal(
      await page.locator('.empty-hint').textContent(),
      'Rechnungen und Lieferscheine entstehen in der Versandansicht (je Sendung) oder unter „Nach Kunde“ (je Kunde und Session). Steuermodus vorher in den Einstellungen wählen.',
    );
    assert.equal(await page.locator('.documents-view .toolbar').count(), 0);
  });

  it('lists issued documents with kinds, dates, buyers, amounts and figures', async () => {
    await app.call('save_document_settings', {
      settings: { ...(await app.call('get_document_settings')), tax_mode: 'kleinunternehmer' },
    });
    groups = await app.call('list_customer_groups', { sessionId: null });
    sessionId = (await app.call('list_sessions'))[0].id;
    const [a, b, c] = groups;
    docs.invoiceA = await app.call('create_document', { kind: 'invoice', buyerId: a.buyer_id, sessionId });
    docs.noteA = await app.call('create_document', { kind: 'delivery_note', buyerId: a.buyer_id, sessionId });
    docs.invoiceB = await app.call('create_document', { kind: 'invoice', buyerId: b.buyer_id, sessionId });
    docs.invoiceC = await app.call('create_document', { kind: 'invoice', buyerId: c.buyer_id, sessionId });
    // Issued without a page action and without an event: the shown list stays until asked again.
    assert.equal(await page.locator('.document-row').count(), 0);
    await refresh();

    assert.deepEqual(
      (await numbers()).sort(),
      [docs.invoiceA, docs.invoiceB, docs.invoiceC, docs.noteA].map((d) => d.number).sort(),
    );
    const rowA = row(docs.invoiceA.number);
    assert.equal(await rowA.locator('.badge').first().textContent(), 'Rechnung');
    assert.match(await rowA.locator('td').nth(2).textContent(), /^\d{2}\.\d{2}\.\d{4}$/);
    assert.equal(await rowA.locator('.username').textContent(), a.username);
    assert.equal(await rowA.locator('td').nth(5).textContent(), 'Demo-Stream');
    assert.equal(
      await rowA.locator('td').nth(6).textContent(),
      `${a.total.replace('.', ',')}${NBSP}€`,
      'the invoice of a whole buyer is the buyer total',
    );
    assert.equal(await row(docs.noteA.number).locator('td').nth(6).textContent(), '', 'no amount on a delivery note');
    assert.equal(await row(docs.noteA.number).locator('.badge').textContent(), 'Lieferschein');
    const cents = [a, b, c].reduce((s, g) => s + Math.round(Number(g.total) * 100), 0);
    const sum = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(cents / 100);
    assert.equal(await figures(), `3 Rechnungen · 1 Lieferschein · 0 Gutschriften · Rechnungssumme (nach Gutschriften) ${sum}`);
    // The one session is chosen: the toggle is there and on.
    assert.equal(await page.locator('.pill', { hasText: 'nur diese Session' }).getAttribute('aria-pressed'), 'true');
    await shot('documents-list.png');
  });

  it('filters by kind and searches by number, buyer and shipment; says when nothing is left', async () => {
    const cases = [
      ['Lieferscheine', '', [docs.noteA.number]],
      ['Rechnungen', groups[1].username.toUpperCase(), [docs.invoiceB.number]],
      ['Alle', docs.invoiceC.number.toLowerCase(), [docs.invoiceC.number]],
      ['Gutschriften', '', []],
      ['Alle', 'gibt-es-nicht', []],
    ];
    for (const [filter, search, expected] of cases) {
      await page.locator('.documents-view .toolbar .pill', { hasText: new RegExp(`^${filter}$`) }).click();
      await page.locator('.documents-search').fill(search);
      assert.deepEqual((await numbers()).sort(), [...expected].sort(), `${filter} / ${search}`);
      if (expected.length === 0) {
        assert.equal(await page.locator('.empty-title').textContent(), 'Keine Treffer');
        assert.equal(await page.locator('.empty-hint').textContent(), 'Filter oder Suchbegriff anpassen.');
      }
    }
    await page.locator('.documents-search').fill('');
    await page.locator('.documents-view .toolbar .pill', { hasText: /^Alle$/ }).click();
  });

  it('the session toggle hides other sessions\' documents only while one session is chosen', async () => {
    app.sql(
      `INSERT INTO sessions (title, started_at) VALUES ('Nachmittags-Stream', '2026-01-05 10:00:00');` +
        `UPDATE documents SET session_id = last_insert_rowid() WHERE id = ${docs.invoiceC.id};`,
    );
    await page.evaluate(() => window.parcelwren.emit('orders-updated', null));
    await page.waitForFunction(() => document.querySelectorAll('select.session-select option').length >= 3);
    await page.locator('select.session-select').selectOption(String(sessionId));
    await refresh();
    const toggle = page.locator('.pill', { hasText: 'nur diese Session' });
    assert.equal(await toggle.getAttribute('title'), 'Nur Belege der gewählten Session');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    assert.ok(!(await numbers()).includes(docs.invoiceC.number));
    await toggle.click();
    assert.ok((await numbers()).includes(docs.invoiceC.number));
    assert.equal(await row(docs.invoiceC.number).locator('td').nth(5).textContent(), 'Nachmittags-Stream');
    await toggle.click();
    assert.ok(!(await numbers()).includes(docs.invoiceC.number));
    // With all sessions chosen the toggle goes away and every session's documents show, though it is on.
    await page.locator('select.session-select').selectOption('all');
    await page.waitForFunction(() => !document.querySelector('.documents-view .pill[title="Nur Belege der gewählten Session"]'));
    assert.ok((await numbers()).includes(docs.invoiceC.number));
  });

  it('shows a PDF, prints it or shows the printer error', async () => {
    await row(docs.invoiceA.number).getByRole('button', { name: 'Anzeigen' }).click();
    await until(() => opened.length === 1, 5000, 'open_pdf');
    assert.equal(opened.at(-1), docs.invoiceA.path);

    // No A4 printer in this test: the program's own text goes to the error bar.
    await row(docs.invoiceA.number).getByRole('button', { name: 'Drucken' }).click();
    await page.waitForSelector('.bar-error');
    assert.ok((await page.locator('.bar-error .bar-text').textContent()).length > 0);

    await page.route('**/ipc/print_pdf_a4', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }),
    );
    await row(docs.noteA.number).getByRole('button', { name: 'Drucken' }).click();
    await page.waitForSelector('.bar-notice');
    assert.equal(await page.locator('.bar-notice .bar-text').textContent(), `Lieferschein ${docs.noteA.number} an den A4-Drucker geschickt.`);
    assert.equal(await page.locator('.bar-error').count(), 0, 'a notice clears the error bar');
    await page.unroute('**/ipc/print_pdf_a4');
  });

  it('cancels an invoice by a credit note, and keeps the bar when the program refuses one', async () => {
    const invoice = row(docs.invoiceB.number);
    await invoice.getByRole('button', { name: 'Gutschrift' }).click();
    const bar = page.locator('.credit-bar');
    const total = await invoice.locator('td').nth(6).textContent();
    assert.equal(
      (await bar.locator('.bar-text').textContent()).replace(/[ \n\t]+/g, ' ').trim(),
      `Gutschrift zu ${docs.invoiceB.number} (${total}) — die Rechnung wird vollständig storniert.`,
    );
    await bar.locator('.credit-reason').fill('Ware beim Versand beschädigt');
    await shot('documents-credit-bar-1280.png');
    const before = opened.length;
    await bar.getByRole('button', { name: 'Gutschrift erstellen' }).click();
    await page.waitForSelector('.credit-bar', { state: 'detached' });
    const notice = await page.locator('.bar-notice .bar-text').textContent();
    const m = /^Gutschrift (GS-\d{4}-\d{5}) zu (\S+) erstellt — die Rechnung gilt als storniert\.$/.exec(notice);
    assert.ok(m, notice);
    assert.equal(m[2], docs.invoiceB.number);
    await until(() => opened.length > before, 5000, 'open_pdf of the credit note');
    assert.match(opened.at(-1), /GS-\d{4}-\d{5}.*\.pdf$/);

    const credit = row(m[1]);
    await credit.waitFor();
    assert.equal(await credit.locator('.badge').textContent(), 'Gutschrift');
    assert.match(await credit.locator('.document-refs').textContent(), new RegExp(`zu ${docs.invoiceB.number} · Ware beim Versand beschädigt$`));
    assert.equal(await invoice.getByRole('button', { name: 'Gutschrift' }).count(), 0, 'no second credit note');
    assert.equal(await invoice.locator('.document-cancelled').getAttribute('title'), `Storniert durch ${m[1]}`);
    assert.equal(await invoice.locator('td.is-cancelled').count(), 1, 'the amount is struck through');
    assert.match(await figures(), /^3 Rechnungen · 1 Lieferschein · 1 Gutschrift · /);

    // The items of an invoice gone (test data removed): the program's text, the bar stays.
    app.sql(`DELETE FROM document_items WHERE document_id = ${docs.invoiceA.id};`);
    await row(docs.invoiceA.number).getByRole('button', { name: 'Gutschrift' }).click();
    await page.locator('.credit-bar').getByRole('button', { name: 'Gutschrift erstellen' }).click();
    await page.waitForSelector('.bar-error');
    assert.equal(
      await page.locator('.bar-error .bar-text').textContent(),
      'Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).',
    );
    assert.equal(await page.locator('.credit-bar').count(), 1);
    await page.locator('.credit-bar').getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(await page.locator('.credit-bar').count(), 0);
  });

  it('a document whose file is missing offers neither show nor print', async () => {
    rmSync(docs.noteA.path);
    await refresh();
    const note = row(docs.noteA.number);
    assert.equal(await note.locator('.document-missing').textContent(), '⚠ Datei fehlt');
    assert.equal(
      await note.locator('.document-missing').getAttribute('title'),
      'Die PDF-Datei fehlt — Beleg in Versand/Nach Kunde erneut erzeugen (gleiche Nummer)',
    );
    assert.equal(await note.getByRole('button').count(), 0);
    // Asking again brings the file back under the same number.
    const again = await app.call('create_document', { kind: 'delivery_note', buyerId: groups[0].buyer_id, sessionId });
    assert.equal(again.number, docs.noteA.number);
    await refresh();
    assert.equal(await note.getByRole('button', { name: 'Anzeigen' }).count(), 1);
  });

  it('looks finished at 1280 × 820 and 1024 × 700: nothing overflows its row', async () => {
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      const overflow = await page.evaluate(() => {
        const view = document.querySelector('.documents-view');
        const table = document.querySelector('.documents-table');
        return { page: document.documentElement.scrollWidth - window.innerWidth, table: table.scrollWidth - view.clientWidth };
      });
      await shot(`documents-list-${width}.png`);
      assert.ok(overflow.page <= 0 && overflow.table <= 0, `${width}: ${JSON.stringify(overflow)}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });
});
