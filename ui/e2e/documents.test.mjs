// The documents view in Chromium against the real program in serve mode:
// documents issued on the demo data, listed, filtered, searched, shown,
// printed and credited, with the errors the program answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';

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
let problems;
/** Paths the page asked to open, in order. */
const opened = [];

const shot = (name) => page.screenshot({ path: path.join(SCREENSHOTS, name) });
const numbers = () => page.locator('tr[data-kind] td:first-child').allTextContents();
const figures = () => page.locator('[data-part="figures"]').textContent();
/** The program filters and searches: waits until the shown numbers are `expected` (in any order). */
async function expectNumbers(expected, what) {
  const want = JSON.stringify([...expected].sort());
  try {
    await until(async () => JSON.stringify((await numbers()).sort()) === want, 5000, what);
  } catch {
    assert.deepEqual((await numbers()).sort(), [...expected].sort(), what);
  }
}
/** Waits until the view shows a row for `number`, or none. */
async function expectListed(number, listed, what) {
  await until(async () => (await numbers()).includes(number) === listed, 5000, what);
}
/** The row whose number cell is exactly `number` (other rows name it as their reference). */
const row = (number) => page.locator('tr[data-kind]', { has: page.locator(`td:first-child:text-is("${number}")`) });

async function refresh() {
  const answered = page.waitForResponse((r) => r.url().includes('/ipc/find_documents'));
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

  // Opening a PDF would start the desktop's viewer: the page's call is
  // recorded and answered here instead.
  const answerOpenPdf = (p) =>
    p.route('**/ipc/open_pdf', async (route) => {
      opened.push(JSON.parse(route.request().postData() || '{}').path);
      await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
  ({ browser, page, problems } = await openPage(app, { onPage: answerOpenPdf }));
});

after(() => closeAll(browser, app));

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
    assert.equal(await page.locator('.view[data-view="documents"] .toolbar').count(), 0);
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
    assert.equal(await page.locator('tr[data-kind]').count(), 0);
    await refresh();

    assert.deepEqual(
      (await numbers()).sort(),
      [docs.invoiceA, docs.invoiceB, docs.invoiceC, docs.noteA].map((d) => d.number).sort(),
    );
    const rowA = row(docs.invoiceA.number);
    assert.equal(await rowA.locator('.badge').first().textContent(), 'Rechnung');
    assert.match(await rowA.locator('td').nth(2).textContent(), /^\d{2}\.\d{2}\.\d{4}$/);
    assert.equal(await rowA.locator('.username').textContent(), a.username);
    assert.equal(await rowA.locator('td').nth(5).textContent(), 'Demo-Session');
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
      await page.locator('.view[data-view="documents"] .toolbar .pill', { hasText: new RegExp(`^${filter}$`) }).click();
      await page.locator('.documents_documents-search').fill(search);
      await expectNumbers(expected, `${filter} / ${search}`);
      if (expected.length === 0) {
        await page.waitForSelector('.view[data-view="documents"] .empty-title');
        assert.equal(await page.locator('.empty-title').textContent(), 'Keine Treffer');
        assert.equal(await page.locator('.empty-hint').textContent(), 'Filter oder Suchbegriff anpassen.');
      }
    }
    await page.locator('.documents_documents-search').fill('');
    await page.locator('.view[data-view="documents"] .toolbar .pill', { hasText: /^Alle$/ }).click();
    await expectNumbers([docs.invoiceA, docs.invoiceB, docs.invoiceC, docs.noteA].map((d) => d.number), 'all again');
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
    await expectListed(docs.invoiceC.number, false, 'other session hidden');
    await toggle.click();
    await expectListed(docs.invoiceC.number, true, 'other session shown');
    assert.equal(await row(docs.invoiceC.number).locator('td').nth(5).textContent(), 'Nachmittags-Stream');
    await toggle.click();
    await expectListed(docs.invoiceC.number, false, 'other session hidden again');
    // With all sessions chosen the toggle goes away and every session's documents show, though it is on.
    await page.locator('select.session-select').selectOption('all');
    await page.waitForFunction(() => !document.querySelector('.view[data-view="documents"] .pill[title="Nur Belege der gewählten Session"]'));
    await expectListed(docs.invoiceC.number, true, 'all sessions');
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
    const bar = page.locator('.documents_credit-bar');
    const total = await invoice.locator('td').nth(6).textContent();
    assert.equal(
      (await bar.locator('.bar-text').textContent()).replace(/[ \n\t]+/g, ' ').trim(),
      `Gutschrift zu ${docs.invoiceB.number} (${total}) — die Rechnung wird vollständig storniert.`,
    );
    await bar.locator('.documents_credit-reason').fill('Ware beim Versand beschädigt');
    await shot('documents-credit-bar-1280.png');
    const before = opened.length;
    await bar.getByRole('button', { name: 'Gutschrift erstellen' }).click();
    await page.waitForSelector('.documents_credit-bar', { state: 'detached' });
    const notice = await page.locator('.bar-notice .bar-text').textContent();
    const m = /^Gutschrift (GS-\d{4}-\d{5}) zu (\S+) erstellt — die Rechnung gilt als storniert\.$/.exec(notice);
    assert.ok(m, notice);
    assert.equal(m[2], docs.invoiceB.number);
    await until(() => opened.length > before, 5000, 'open_pdf of the credit note');
    assert.match(opened.at(-1), /GS-\d{4}-\d{5}.*\.pdf$/);

    const credit = row(m[1]);
    await credit.waitFor();
    assert.equal(await credit.locator('.badge').textContent(), 'Gutschrift');
    assert.match(await credit.locator('.documents_document-refs').textContent(), new RegExp(`zu ${docs.invoiceB.number} · Ware beim Versand beschädigt$`));
    assert.equal(await invoice.getByRole('button', { name: 'Gutschrift' }).count(), 0, 'no second credit note');
    assert.equal(await invoice.locator('[data-part="cancelled"]').getAttribute('title'), `Storniert durch ${m[1]}`);
    assert.equal(await invoice.locator('td.is-cancelled').count(), 1, 'the amount is struck through');
    assert.match(await figures(), /^3 Rechnungen · 1 Lieferschein · 1 Gutschrift · /);
    await expectStyled(page, 'documents with a credit note');

    // The items of an invoice gone (test data removed) and the invoice from
    // before documents kept their lines: the program's text, the bar stays.
    app.sql(
      `DELETE FROM document_items WHERE document_id = ${docs.invoiceA.id};` +
        `UPDATE documents SET contents = NULL WHERE id = ${docs.invoiceA.id};`,
    );
    await row(docs.invoiceA.number).getByRole('button', { name: 'Gutschrift' }).click();
    await page.locator('.documents_credit-bar').getByRole('button', { name: 'Gutschrift erstellen' }).click();
    await page.waitForSelector('.bar-error');
    assert.equal(
      await page.locator('.bar-error .bar-text').textContent(),
      'Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).',
    );
    assert.equal(await page.locator('.documents_credit-bar').count(), 1);
    await page.locator('.documents_credit-bar').getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(await page.locator('.documents_credit-bar').count(), 0);
  });

  it('a document whose file is missing offers "Neu erzeugen" in place of show and print', async () => {
    rmSync(docs.noteA.path);
    await refresh();
    const note = row(docs.noteA.number);
    assert.equal(await note.locator('.documents_document-missing').textContent(), '⚠ Datei fehlt');
    assert.equal(await note.getByRole('button', { name: 'Anzeigen' }).count(), 0);
    assert.equal(await note.getByRole('button', { name: 'Drucken' }).count(), 0);
    await shot('documents-missing-file.png');
    await note.getByRole('button', { name: 'Neu erzeugen' }).click();
    const notice = `Lieferschein ${docs.noteA.number} neu erzeugt.`;
    await until(async () => (await page.locator('.bar-notice .bar-text').textContent()) === notice, 5000, notice);
    await note.getByRole('button', { name: 'Anzeigen' }).waitFor();
    assert.equal(await note.locator('.documents_document-missing').count(), 0);
    assert.ok(existsSync(docs.noteA.path), 'the file is back under its number');
  });

  it('looks finished at 1280 × 820 and 1024 × 700: nothing overflows its row, no date, session name or order number breaks inside', async () => {
    // An invoice over four eBay orders, whose numbers carry hyphens.
    app.sql(
      `INSERT INTO documents (kind, number, buyer_id, session_id, order_ids, issued_on, total_cents, path) VALUES ` +
        `('invoice', 'RE-2026-09999', ${groups[0].buyer_id}, ${sessionId}, ` +
        `'["12-34567-89012","12-34567-89013","12-34567-89014","12-34567-89015"]', '2026-03-12', 2500, '${docs.invoiceA.path}');`,
    );
    await refresh();
    await row('RE-2026-09999').waitFor();
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      const overflow = await page.evaluate(() => {
        const view = document.querySelector('.view[data-view="documents"]');
        const table = document.querySelector('.documents_documents-table');
        return { page: document.documentElement.scrollWidth - window.innerWidth, table: table.scrollWidth - view.clientWidth };
      });
      await shot(`documents-list-${width}.png`);
      assert.ok(overflow.page <= 0 && overflow.table <= 0, `${width}: ${JSON.stringify(overflow)}`);
      // "Nachmittags-Stream" may wrap after its hyphen, "18.12.2026" not at all.
      const broken = await page.evaluate(() => {
        const found = [];
        for (const td of document.querySelectorAll('.documents_documents-table tbody td:nth-child(3), .documents_documents-table tbody td:nth-child(6)')) {
          const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (const word of node.data.matchAll(/[^\s-]+-?/g)) {
              const range = document.createRange();
              range.setStart(node, word.index);
              range.setEnd(node, word.index + word[0].length);
              if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) found.push(word[0]);
            }
          }
        }
        return found;
      });
      assert.deepEqual(broken, [], `${width}: words broken inside`);
      // An order number stays on one line.
      const split = await page.evaluate(() => {
        const found = [];
        for (const refs of document.querySelectorAll('.documents_document-refs-text')) {
          const walker = document.createTreeWalker(refs, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (const id of node.data.matchAll(/\d{2}-\d{5}-\d{5}|DEMO-\d{4}/g)) {
              const range = document.createRange();
              range.setStart(node, id.index);
              range.setEnd(node, id.index + id[0].length);
              if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) found.push(id[0]);
            }
          }
        }
        return found;
      });
      assert.deepEqual(split, [], `${width}: order numbers broken at a hyphen`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });

  it('finds every one of 2,000 more documents: search, paging, figures over all', async () => {
    const buyer = groups[0].buyer_id;
    app.sql(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) ` +
        `INSERT INTO documents (kind, number, buyer_id, session_id, order_ids, issued_on, total_cents, path) ` +
        `SELECT 'invoice', 'RE-2020-' || printf('%05d', i), ${buyer}, ${sessionId}, '["ALT-' || i || '"]', ` +
        `'2020-05-01', 100, '/nirgends/alt-' || i || '.pdf' FROM n;` +
        // One document over forty orders: its order column stays two lines high.
        `UPDATE documents SET order_ids = (SELECT json_group_array('12-34567-' || (10000 + i)) FROM ` +
        `(WITH RECURSIVE m(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM m WHERE i < 40) SELECT i FROM m)) ` +
        `WHERE number = 'RE-2020-02000';`,
    );
    await refresh();
    const all = await app.call('find_documents', {});
    assert.ok(all.matching > 2000, JSON.stringify(all.matching));
    const count = new Intl.NumberFormat('de-DE').format(all.matching);
    // The label says which window is shown.
    const windowText = () => page.locator('.documents_documents-window-text').textContent();
    assert.equal(await windowText(), `1–500 von ${count}`);
    assert.equal(await page.locator('tr[data-kind]').count(), 500);
    const sum = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(Number(all.invoice_sum));
    assert.equal(
      await figures(),
      `${new Intl.NumberFormat('de-DE').format(all.invoices)} Rechnungen · ${all.delivery_notes} Lieferschein · ` +
        `${all.credit_notes} Gutschrift · ` +
        `Rechnungssumme (nach Gutschriften) ${sum}`,
    );
    assert.ok(all.invoices >= 2003, 'the figures count the documents beyond the window');

    const refs = row('RE-2020-02000').locator('.documents_document-refs-text');
    const height = await refs.evaluate((el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    assert.ok(height <= 2.1, `the order column takes ${height} lines`);
    assert.match(await refs.getAttribute('title'), /12-34567-10040/);
    await shot('documents-2000-1280.png');

    // Paging: the next window, then the last one with the oldest documents.
    const firstWindow = await numbers();
    await page.getByRole('button', { name: 'Ältere ›' }).click();
    await until(async () => (await numbers())[0] !== firstWindow[0], 5000, 'the next window');
    assert.equal((await numbers()).length, 500);
    assert.ok(!(await numbers()).includes(firstWindow[0]));
    assert.equal(await windowText(), `501–1.000 von ${count}`);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForTimeout(150);
    await shot('documents-second-window-1024.png');
    await expectStyled(page, 'documents paged');
    await page.setViewportSize({ width: 1280, height: 820 });
    while (await page.getByRole('button', { name: 'Ältere ›' }).isEnabled()) {
      const before = (await numbers())[0];
      await page.getByRole('button', { name: 'Ältere ›' }).click();
      await until(async () => (await numbers())[0] !== before, 5000, 'an older window');
    }
    // Newest first: the last window holds the documents issued first in this test.
    assert.ok((await numbers()).includes(docs.invoiceA.number));
    assert.equal((await numbers()).length, all.matching % 500 || 500);
    await page.getByRole('button', { name: '‹ Neuere' }).click();
    await until(async () => (await numbers()).includes('RE-2020-00001'), 5000, 'the window before the last');

    // An old invoice is found by its number, and the figures follow the search.
    await page.locator('.documents_documents-search').fill('re-2020-00001');
    await expectNumbers(['RE-2020-00001'], 'an old invoice by number');
    assert.equal(await page.locator('.documents_documents-window').count(), 0, 'no window text when all are shown');
    assert.equal(await figures(), `1 Rechnung · 0 Lieferscheine · 0 Gutschriften · Rechnungssumme (nach Gutschriften) 1,00${NBSP}€`);
    await page.locator('.documents_documents-search').fill('ALT-1999');
    await expectNumbers(['RE-2020-01999'], 'an old invoice by order number');
    await page.locator('.documents_documents-search').fill('');
    await until(async () => (await numbers()).length === 500, 5000, 'the first window again');
    assert.deepEqual(problems, []);
  });

  it('a session without documents says so, not "Keine Treffer"', async () => {
    app.sql(`INSERT INTO sessions (title, started_at) VALUES ('Leere Session', '2026-02-01 10:00:00');`);
    await page.evaluate(() => window.parcelwren.emit('orders-updated', null));
    await page.waitForFunction(() =>
      [...document.querySelectorAll('select.session-select option')].some((o) => o.textContent.includes('Leere Session')),
    );
    const value = await page.evaluate(
      () => [...document.querySelectorAll('select.session-select option')].find((o) => o.textContent.includes('Leere Session')).value,
    );
    await page.locator('select.session-select').selectOption(value);
    await page.waitForSelector('.view[data-view="documents"] .empty-title');
    assert.equal(await page.locator('.view[data-view="documents"] .empty-title').textContent(), 'Noch keine Belege in dieser Session');
    assert.equal(
      await page.locator('.view[data-view="documents"] .empty-hint').textContent(),
      '„nur diese Session“ ausschalten, um die Belege aller Sessions zu sehen.',
    );
    await shot('documents-empty-session.png');
    // A search in that session that finds nothing is still "Keine Treffer".
    await page.locator('.documents_documents-search').fill('gibt-es-nicht');
    await until(async () => (await page.locator('.view[data-view="documents"] .empty-title').textContent()) === 'Keine Treffer', 5000, 'Keine Treffer');
    await page.locator('.documents_documents-search').fill('');
    await page.locator('select.session-select').selectOption('all');
  });

  it('through serve mode: a credit note after a tax-mode switch reverses 19 %; a sale at 00:30 in Berlin is that day', async () => {
    const buyer = groups[3];
    assert.ok(buyer, 'the demo data hold a fourth buyer without documents');
    const settings = async (over) =>
      app.call('save_document_settings', { settings: { ...(await app.call('get_document_settings')), ...over } });
    await settings({ tax_mode: 'regular', tax_rate_percent: 19 });
    // 22:30 UTC on 14 June is 00:30 on 15 June in Berlin (summer time).
    app.sql(`UPDATE order_items SET sold_at = '2026-06-14 22:30:00' WHERE order_id IN (SELECT id FROM orders WHERE buyer_id = ${buyer.buyer_id});`);
    const invoice = await app.call('create_document', { kind: 'invoice', buyerId: buyer.buyer_id, sessionId });
    await settings({ tax_mode: 'kleinunternehmer', tax_rate_percent: 7 });
    const credit = await app.call('create_credit_note', { invoiceId: invoice.id });
    const text = (p) => execFileSync('pdftotext', ['-layout', p, '-'], { encoding: 'utf8' }).replace(/[ \t]+/g, ' ');
    assert.match(text(invoice.path), /Leistungsdatum 15\.06\.2026/);
    assert.match(text(credit.path), /enthaltene Umsatzsteuer 19 % −\d/);
    assert.doesNotMatch(text(credit.path), /§ 19 UStG/);
  });

  it('one invoice per sale: the shipment and the buyer card show the invoice that holds their orders', async () => {
    const [, , c, d] = groups;
    const itemsOf = (g) => g.items.map((i) => i.id).join(', ');
    // Buyer c's orders stand on invoice C; a shipment now holds one of them.
    // Buyer d's invoice was cancelled: a shipment holds both of d's sales.
    app.sql(
      `INSERT INTO shipments (buyer_id, session_id) VALUES (${c.buyer_id}, ${sessionId});` +
        `UPDATE order_items SET shipment_id = last_insert_rowid() WHERE id = ${c.items[0].id};` +
        `INSERT INTO shipments (buyer_id, session_id) VALUES (${d.buyer_id}, ${sessionId});` +
        `UPDATE order_items SET shipment_id = last_insert_rowid() WHERE id IN (${itemsOf(d)});`,
    );
    const bar = async (kind, text) => {
      const shown = page.locator(`.bar-${kind} .bar-text`);
      await until(async () => (await shown.count()) > 0 && (await shown.textContent()) === text, 5000, text);
    };
    await page.locator('.nav [data-view="shipping"]').click();
    await page.evaluate(() => window.parcelwren.emit('orders-updated', null));
    const card = (g) => page.locator('li.card[data-shipment]', { hasText: g.username });
    await card(d).waitFor();

    await card(d).getByRole('button', { name: 'Rechnung', exact: true }).click();
    const notice = page.locator('.bar-notice .bar-text');
    const madeText = /^Rechnung (RE-\d{4}-\d{5}) erstellt und geöffnet\.$/;
    await until(async () => (await notice.count()) > 0 && madeText.test(await notice.textContent()), 5000, 'the invoice notice');
    const invoiceD = madeText.exec(await notice.textContent())[1];
    const answered = await app.call('list_shipments', { sessionId });
    assert.equal(answered.find((s) => s.buyer_id === d.buyer_id).invoice_number, invoiceD);
    await card(d).getByRole('button', { name: 'Rechnung ✓' }).waitFor();
    assert.match(await card(d).textContent(), new RegExp(invoiceD));

    // The shipment holds part of invoice C: it names it and says why no second one.
    assert.match(await card(c).textContent(), new RegExp(docs.invoiceC.number));
    await card(c).getByRole('button', { name: /^Rechnung/ }).click();
    const order = (await app.call('list_orders', { sessionId })).find((o) => o.items.some((i) => i.id === c.items[0].id));
    await bar('error', `Bestellung ${order.external_id} steht schon auf ${docs.invoiceC.number} — erst stornieren.`);
    await shot('shipping-invoiced-elsewhere.png');

    // The buyer cards: each shows its invoice, and d's button answers the one
    // the shipment made instead of a second.
    await page.locator('.nav [data-view="customers"]').click();
    const buyer = (g) => page.locator('.card', { has: page.locator(`.username:text-is("${g.username}")`) });
    await buyer(d).waitFor();
    assert.equal(await buyer(d).locator('.customers_invoice-ref').textContent(), invoiceD);
    assert.equal(await buyer(c).locator('.customers_invoice-ref').textContent(), docs.invoiceC.number);
    await buyer(d).getByRole('button', { name: 'Rechnung', exact: true }).click();
    await bar('notice', `Rechnung ${invoiceD} geöffnet (bereits vorhanden).`);
    assert.equal(opened.at(-1), answered.find((s) => s.buyer_id === d.buyer_id).invoice_path);
    await buyer(c).locator('.card-head').click();
    assert.deepEqual(
      await buyer(c).locator('.customers_card-item .customers_invoice-ref').allTextContents(),
      c.items.map(() => docs.invoiceC.number),
    );
    await shot('customers-invoice-refs.png');
    assert.deepEqual(problems, []);
  });
});
