// Numbers typed into the settings, in Chromium against the real program:
// a decimal comma and a point read alike, stored values show with a comma,
// and a number out of its plausible range (or an empty one) is said under
// its field, naming it, before anything is saved. At 1024 × 700 and
// 1280 × 820, with screenshots.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, recordCommands, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { settingsPage } from './settings-page.mjs';

const SIZES = [
  { width: 1024, height: 700 },
  { width: 1280, height: 820 },
];

let app;
let browser;
let page;
let problems;
const sent = new Map();
const sentTo = (cmd) => sent.get(cmd) ?? [];

const { card, notice, openSettings, closeSettings, expectNotice } = settingsPage(() => page);

/** The messages under the fields of `c`, once there are `n`. */
async function fieldProblems(c, n) {
  await until(async () => (await c.locator('.forms_problem').count()) === n, 3000, `${n} message(s) under the fields`);
  return c.locator('.forms_problem').allTextContents();
}

before(async () => {
  app = await startBackend();
  ({ browser, page, problems } = await openPage(app, { viewport: SIZES[0], onPage: (p) => recordCommands(p, sent) }));
});

after(() => closeAll(browser, app));

describe('numbers typed into the settings', { timeout: 120_000 }, () => {
  it('the label size shows what is stored with a comma and takes "62,5" and "62.5" alike', async () => {
    await openSettings('drucker');
    const c = card('Etikettendrucker');
    const width = c.getByLabel('Etikettenbreite in mm');
    const height = c.getByLabel('Etikettenhöhe in mm');
    await width.waitFor();
    assert.deepEqual([await width.inputValue(), await height.inputValue()], ['101,6', '152,4']);

    for (const [typed, mm] of [
      ['62,5', 62.5],
      ['62.5', 62.5],
      [' 100 ', 100],
    ]) {
      await width.fill(typed);
      await c.getByRole('button', { name: 'Speichern' }).click();
      await expectNotice('Druckeinstellungen gespeichert.');
      assert.equal(sentTo('save_print_settings').at(-1).settings.label_width_mm, mm, typed);
      assert.equal((await app.call('get_print_settings')).label_width_mm, mm, typed);
      await c.locator('.forms_problem').count().then((n) => assert.equal(n, 0, typed));
    }
    await width.fill('62,5');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Druckeinstellungen gespeichert.');
    // Opened afresh, the stored size shows with commas.
    await closeSettings();
    await openSettings('drucker');
    await width.waitFor();
    assert.deepEqual([await width.inputValue(), await height.inputValue()], ['62,5', '152,4']);
  });

  it('a size out of range or missing is said under its field and nothing is saved or printed', async () => {
    const c = card('Etikettendrucker');
    const width = c.getByLabel('Etikettenbreite in mm');
    const height = c.getByLabel('Etikettenhöhe in mm');
    const saves = sentTo('save_print_settings').length;
    // The lost comma of "62,5": a 625 mm label.
    await width.fill('625');
    await height.fill('');
    await c.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual(await fieldProblems(c, 2), [
      'Etikettenbreite muss zwischen 25 und 300 mm liegen.',
      'Etikettenhöhe fehlt — bitte eine Zahl zwischen 25 und 300 mm angeben.',
    ]);
    assert.equal(await width.getAttribute('aria-invalid'), 'true');
    assert.equal(await width.evaluate((el) => el === document.activeElement), true, 'the first of them has the focus');
    await c.getByRole('button', { name: 'Testetikett drucken' }).click();
    await page.waitForTimeout(200);
    assert.equal(sentTo('save_print_settings').length, saves, 'nothing saved');
    assert.equal(sentTo('print_test_label').length, 0, 'nothing printed');
    assert.equal(await notice().count(), 0, 'no notice of a save');
    assert.equal((await app.call('get_print_settings')).label_width_mm, 62.5);

    for (const size of SIZES) {
      await page.setViewportSize(size);
      const fit = await page.evaluate(() => {
        const box = document.querySelector('[role="dialog"]').getBoundingClientRect();
        return [...document.querySelectorAll('.forms_problem')].map((p) => {
          const r = p.getBoundingClientRect();
          return r.left >= box.left && r.right <= box.right && r.height < 60;
        });
      });
      assert.deepEqual(fit, [true, true], `${size.width}: the messages stay inside the dialog`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `number-fields-label-size-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);

    // Each message goes as soon as its field is usable.
    await width.fill('62');
    assert.deepEqual(await fieldProblems(c, 1), ['Etikettenhöhe fehlt — bitte eine Zahl zwischen 25 und 300 mm angeben.']);
    await height.fill('29,0');
    await fieldProblems(c, 0);
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Druckeinstellungen gespeichert.');
    const stored = await app.call('get_print_settings');
    assert.deepEqual([stored.label_width_mm, stored.label_height_mm], [62, 29]);
    await closeSettings();
  });

  it('the tax rate reads "7,5" and "7.5" alike and refuses what no rate is', async () => {
    await openSettings('belege');
    const c = card('Rechnung & Lieferschein');
    const rate = c.getByLabel('Steuersatz %');
    await rate.waitFor();
    assert.equal(await rate.inputValue(), '19');
    await c.getByLabel('Umsatzsteuer auf der Rechnung *').selectOption('regular');
    for (const typed of ['7,5', '7.5']) {
      await rate.fill(typed);
      await c.getByRole('button', { name: 'Speichern' }).click();
      await expectNotice('Beleg-Einstellungen gespeichert.');
      assert.equal((await app.call('get_document_settings')).tax_rate_percent, 7.5, typed);
    }
    const saves = sentTo('save_document_settings').length;
    for (const [typed, problem] of [
      ['120', 'Steuersatz muss zwischen 0 und 100 % liegen.'],
      // a minus sign before a zero is no rate of 0: refused as a rate below 0, never kept as "-0"
      ['-0', 'Steuersatz muss zwischen 0 und 100 % liegen.'],
      ['', 'Steuersatz fehlt — bitte eine Zahl zwischen 0 und 100 % angeben.'],
      ['19 %', 'Steuersatz: „19 %“ ist keine Zahl.'],
    ]) {
      await rate.fill(typed);
      await c.getByRole('button', { name: 'Speichern' }).click();
      assert.deepEqual(await fieldProblems(c, 1), [problem], typed);
      // The notice of the save before does not stand beside one that did not happen.
      assert.equal(await notice().count(), 0, typed);
      if (typed === '-0') {
        for (const size of [...SIZES].reverse()) {
          await page.setViewportSize(size);
          await page.screenshot({ path: path.join(SCREENSHOTS, `number-fields-tax-rate-minus-zero-${size.width}.png`) });
        }
      }
    }
    assert.equal(sentTo('save_document_settings').length, saves, 'nothing saved');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'number-fields-tax-rate-1024.png') });
    await closeSettings();
    await openSettings('belege');
    await rate.waitFor();
    assert.equal(await rate.inputValue(), '7,5', 'the stored rate with a comma');
    await closeSettings();
  });

  it('the polling intervals take whole seconds in their range, said by name', async () => {
    await openSettings('ebay');
    const c = card('Abgleich & Push');
    const active = c.getByLabel('Intervall aktiv (s, während einer Session)');
    const idle = c.getByLabel('Intervall Ruhe (s, sonst / Push-Sicherheitsnetz)');
    await active.waitFor();
    const saves = sentTo('save_sync_settings').length;
    await active.fill('2,5');
    await idle.fill('');
    await c.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual(await fieldProblems(c, 2), [
      'Intervall aktiv muss eine ganze Zahl zwischen 5 und 3600 s sein.',
      'Intervall Ruhe fehlt — bitte eine ganze Zahl zwischen 15 und 86400 s angeben.',
    ]);
    assert.equal(sentTo('save_sync_settings').length, saves, 'nothing saved');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'number-fields-intervals-1024.png') });
    await active.fill('20');
    await idle.fill('600');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Abgleich-Einstellungen gespeichert.');
    const stored = await app.call('get_sync_settings');
    assert.deepEqual([stored.interval_active_secs, stored.interval_idle_secs], [20, 600]);
    await closeSettings();
    assert.deepEqual(problems, []);
  });
});
