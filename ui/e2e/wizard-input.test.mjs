// The onboarding wizard keeps what the seller typed, in Chromium against the
// real program at 1024 × 700: "Weiter", a step pill, "Zurück", Enter in a
// field and the ways out store an edited form first; a form that cannot be
// stored keeps the wizard on its step with the reason, and the typed input
// stays. The closing checklist ticks what was stored.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, recordCommands, SCREENSHOTS, startBackend, until } from './harness.mjs';

const SMALL = { width: 1024, height: 700 };
const WIZARD_SHOWN = '.wizard_wizard .wizard_wz-footer';

let app;
let browser;
let page;
let problems;
const sent = new Map();
const sentTo = (cmd) => sent.get(cmd) ?? [];

const wizard = () => page.locator('.wizard_wizard');
const button = (name) => wizard().getByRole('button', { name, exact: true });
const pill = (name) => wizard().locator('.wizard_wz-pill', { hasText: name });
const currentPill = () => wizard().locator('.wizard_wz-pill.is-current').textContent();
const field = (label) => wizard().getByLabel(label, { exact: true });
const errorBar = () => wizard().locator('.bar-error .bar-text');
const fieldProblems = () => wizard().locator('.forms_problem').allTextContents();
const checks = () =>
  wizard()
    .locator('.wizard_wz-check')
    .evaluateAll((lines) =>
      Object.fromEntries(
        lines.map((l) => [l.querySelector('[data-part="check-label"]').textContent, l.querySelector('.wizard_wz-check-mark').textContent]),
      ),
    );

async function onStep(name) {
  await until(async () => (await currentPill()) === name, 5000, `step ${name}`);
}

/** Goes to a step by its pill and waits until its form is there. */
async function showStep(name, waitFor) {
  await pill(name).click();
  await onStep(name);
  if (waitFor) await field(waitFor).waitFor();
}

before(async () => {
  app = await startBackend({ wizard: true, keyring: true });
  ({ browser, page, problems } = await openPage(app, {
    waitFor: WIZARD_SHOWN,
    viewport: SMALL,
    onPage: (p) => recordCommands(p, sent),
  }));
});

after(() => closeAll(browser, app));

describe('the wizard keeps what was typed', { timeout: 120_000 }, () => {
  it('"Weiter" on the sender step stores the address before it goes on', async () => {
    await showStep('5 · Absender', 'Name');
    await field('Name').fill('Lena Wren');
    await field('Straße').fill('Hafenstraße');
    await field('Hausnummer').fill('7a');
    await field('PLZ').fill('20457');
    await field('Ort').fill('Hamburg');
    await button('Weiter').click();
    await onStep('6 · Belege');
    const stored = await app.call('get_sender_address');
    assert.deepEqual(
      [stored.name, stored.street, stored.house_number, stored.postal_code, stored.city],
      ['Lena Wren', 'Hafenstraße', '7a', '20457', 'Hamburg'],
    );
    assert.equal((await app.call('setup_status')).onboarding_step, 5);
  });

  it('a step pill stores the document settings, and "Fertig" ticks what was stored', async () => {
    await field('Steuernummer').waitFor();
    await wizard().getByLabel('Umsatzsteuer auf der Rechnung').selectOption('kleinunternehmer');
    await field('Steuernummer').fill('22/123/45678');
    await pill('7 · Fertig').click();
    await onStep('7 · Fertig');
    const docs = await app.call('get_document_settings');
    assert.equal(docs.tax_mode, 'kleinunternehmer');
    assert.equal(docs.tax_number, '22/123/45678');
    const list = await checks();
    assert.equal(list['Absender vollständig'], '✓');
    assert.equal(list['Steuermodus für Belege'], '✓');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-input-done-1024.png') });
  });

  it('"Zurück" stores too, and Enter in a field stores and goes on', async () => {
    await showStep('6 · Belege', 'Rechnungs-Präfix');
    await field('Rechnungs-Präfix').fill('RG');
    await button('Zurück').click();
    await onStep('5 · Absender');
    assert.equal((await app.call('get_document_settings')).invoice_prefix, 'RG');

    await field('Ort').fill('Hamburg-Altona');
    await field('Ort').press('Enter');
    await onStep('6 · Belege');
    assert.equal((await app.call('get_sender_address')).city, 'Hamburg-Altona');
  });

  it('an unchanged step stores nothing on the way', async () => {
    const before = sentTo('save_document_settings').length + sentTo('save_sender_address').length;
    await button('Zurück').click();
    await onStep('5 · Absender');
    await field('Name').waitFor();
    await button('Weiter').click();
    await onStep('6 · Belege');
    assert.equal(sentTo('save_document_settings').length + sentTo('save_sender_address').length, before);
  });

  it('a form that cannot be stored keeps the wizard on its step, with the reason and what was typed', async () => {
    // The backend refuses an address without a name.
    await showStep('5 · Absender', 'Name');
    await field('Name').fill('');
    await field('Telefon').fill('040 123456');
    await button('Weiter').click();
    await errorBar().waitFor();
    assert.equal(await errorBar().textContent(), 'Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht.');
    assert.equal(await currentPill(), '5 · Absender');
    assert.equal(await field('Telefon').inputValue(), '040 123456', 'typed input stays');
    assert.equal((await app.call('get_sender_address')).name, 'Lena Wren', 'nothing stored');
    await pill('1 · Willkommen').click();
    await page.waitForTimeout(200);
    assert.equal(await currentPill(), '5 · Absender', 'a pill does not leave it either');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-input-refused-1024.png') });
    await field('Name').fill('Lena Wren');
    await button('Weiter').click();
    await onStep('6 · Belege');
    assert.equal((await app.call('get_sender_address')).phone, '040 123456');

    // A rate that is no number is said under its field before anything goes out.
    const saves = sentTo('save_document_settings').length;
    await wizard().getByLabel('Umsatzsteuer auf der Rechnung').selectOption('regular');
    await wizard().getByLabel('Steuersatz %').fill('abc');
    await button('Weiter').click();
    await until(async () => (await fieldProblems()).length === 1, 3000, 'message under the rate');
    assert.deepEqual(await fieldProblems(), ['Steuersatz: „abc“ ist keine Zahl.']);
    assert.equal(await currentPill(), '6 · Belege');
    assert.equal(sentTo('save_document_settings').length, saves, 'nothing sent');
    assert.equal(await wizard().getByLabel('Steuersatz %').evaluate((el) => el === document.activeElement), true, 'the field has the focus');
    await wizard().getByLabel('Steuersatz %').fill('7,5');
    assert.deepEqual(await fieldProblems(), []);
    await button('Weiter').click();
    await onStep('7 · Fertig');
    assert.equal((await app.call('get_document_settings')).tax_rate_percent, 7.5);

    // Half a keyset and a public key without its secret are named, not dropped.
    await showStep('4 · Versand', 'Public Key');
    await field('Public Key').fill('pk-test-4f1c2a9e');
    await button('Weiter').click();
    await errorBar().waitFor();
    assert.equal(await errorBar().textContent(), 'Secret Key fehlt — bitte aus dem Sendcloud-Panel eintragen.');
    assert.equal(await currentPill(), '4 · Versand');
    await field('Public Key').fill('');
    await button('Zurück').click();
    await onStep('3 · Drucker');
    await button('Zurück').click();
    await onStep('2 · eBay');
    await wizard().locator('details.wizard_wz-advanced summary').click();
    await field('App ID (Client ID)').fill('wren-app');
    await button('Weiter').click();
    await errorBar().waitFor();
    assert.match(await errorBar().textContent(), /^RuName fehlt: ein eigenes eBay-Keyset braucht App ID und RuName/);
    assert.equal(await currentPill(), '2 · eBay');
    await field('App ID (Client ID)').fill('');
    await button('Weiter').click();
    await onStep('3 · Drucker');
  });

  it('the printer step stores a label size typed with a comma on "Weiter", and refuses one out of range', async () => {
    const width = wizard().getByLabel('Etikettenbreite in mm');
    await width.waitFor();
    assert.equal(await width.inputValue(), '101,6');
    await width.fill('625');
    await button('Weiter').click();
    await until(async () => (await fieldProblems()).length === 1, 3000, 'message under the size');
    assert.deepEqual(await fieldProblems(), ['Etikettenbreite muss zwischen 25 und 300 mm liegen.']);
    assert.equal(await currentPill(), '3 · Drucker');
    assert.equal((await app.call('get_print_settings')).label_width_mm, 101.6, 'nothing stored');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-input-label-size-1024.png') });
    await width.fill('62,5');
    await button('Weiter').click();
    await onStep('4 · Versand');
    assert.equal((await app.call('get_print_settings')).label_width_mm, 62.5);
  });

  it('the documents step shows its "Speichern" without scrolling, at both window sizes, also with a message', async () => {
    for (const size of [SMALL, { width: 1280, height: 820 }]) {
      await page.setViewportSize(size);
      await showStep('6 · Belege', 'Steuernummer');
      await wizard().getByLabel('Steuersatz %').fill('');
      await button('Weiter').click();
      await until(async () => (await fieldProblems()).length === 1, 3000, 'message under the rate');
      assert.deepEqual(await fieldProblems(), ['Steuersatz fehlt — bitte eine Zahl zwischen 0 und 100 % angeben.']);
      const seen = await page.evaluate(() => {
        const body = document.querySelector('.wizard_wz-body');
        const save = [...body.querySelectorAll('button')].find((b) => b.textContent === 'Speichern');
        const b = body.getBoundingClientRect();
        const s = save.getBoundingClientRect();
        return { scrolled: body.scrollTop, inside: s.top >= b.top && s.bottom <= b.bottom };
      });
      assert.deepEqual(seen, { scrolled: 0, inside: true }, `${size.width} × ${size.height}`);
      await page.screenshot({ path: path.join(SCREENSHOTS, `wizard-input-documents-${size.width}.png`) });
      await wizard().getByLabel('Steuersatz %').fill('19');
      await button('Speichern').click();
      await until(async () => (await wizard().locator('.bar-notice').count()) > 0, 5000, 'saved');
    }
    await page.setViewportSize(SMALL);
  });

  it('"Später" stores the form before the wizard closes', async () => {
    await showStep('5 · Absender', 'Name');
    await field('E-Mail').fill('lena@example.org');
    await button('Später').click();
    await page.waitForSelector('.sidebar');
    assert.equal((await app.call('get_sender_address')).email, 'lena@example.org');
    const s = await app.call('setup_status');
    assert.equal(s.onboarding_done, false);
    assert.equal(s.onboarding_step, 4);
    assert.deepEqual(problems, []);
  });
});
