// The onboarding wizard in Chromium, from a fresh installation to the end:
// the eBay sign-in through the fake eBay (playing the relay's token
// exchange), the printers of a private CUPS, the fake Sendcloud, the sender
// and the documents;
// the program is restarted in the middle and the wizard resumes at its
// stored step. Secrets go to a private Secret Service.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { dataFolderWithUrlRecorder, startCups, startFake, startKeyring } from './services.mjs';

const SIGN_IN_CODE = 'v^1.1#i^1#code-aus-dem-browser';

let keyring;
let cups;
let ebay;
let sendcloud;
let folder;
let app;
let browser;
let page;
let pageProblems;

const programEnv = () => ({ ...keyring.env, ...cups.env, PARCELWREN_SENDCLOUD_URL: sendcloud.base });

const WIZARD_SHOWN = '.wizard_wizard .wizard_wz-footer';

async function startProgram() {
  app = await startBackend({ wizard: true, dataRoot: folder.root, env: programEnv() });
}

async function restartProgram() {
  await app.stop({ keepData: true });
  await startProgram();
  await page.goto(app.url, { waitUntil: 'load' });
  await page.waitForSelector(WIZARD_SHOWN);
}

const wizard = () => page.locator('.wizard_wizard');
const button = (name) => wizard().getByRole('button', { name, exact: true });
const notice = () => wizard().locator('.bar-notice .bar-text');
const currentPill = () => wizard().locator('.wizard_wz-pill.is-current').textContent();
/** The check lines of the shown step: [mark, label] each. */
const checks = async () =>
  (await wizard().locator('.wizard_wz-check').all()).length === 0
    ? []
    : wizard()
        .locator('.wizard_wz-check')
        .evaluateAll((lines) =>
          lines.map((l) => [l.querySelector('.wizard_wz-check-mark').textContent, l.querySelector('[data-part="check-label"]').textContent]),
        );

/** Waits for the action to end (the status read again) with `text` as its notice. */
async function expectNotice(text) {
  await until(
    async () =>
      (await wizard().getAttribute('aria-busy')) === 'false' &&
      (await notice().count()) > 0 &&
      (typeof text === 'string' ? (await notice().textContent()) === text : text.test(await notice().textContent())),
    10_000,
    `notice ${text}`,
  );
}

async function storedStep() {
  return (await app.call('setup_status')).onboarding_step;
}

before(async () => {
  keyring = await startKeyring();
  cups = startCups();
  ebay = await startFake('fake_ebay', ['--auth-code', SIGN_IN_CODE]);
  sendcloud = await startFake('fake_sendcloud');
  folder = dataFolderWithUrlRecorder();
  await startProgram();
  const allowClipboard = (p) => p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  ({ browser, page, problems: pageProblems } = await openPage(app, { onPage: allowClipboard, waitFor: WIZARD_SHOWN }));
});

after(async () => {
  try {
    await closeAll(browser, app);
  } finally {
    await ebay?.stop();
    await sendcloud?.stop();
    cups?.stop();
    await keyring?.stop();
    folder?.remove();
  }
});

describe('the onboarding wizard from a fresh installation', { timeout: 180_000 }, () => {
  it('opens on the welcome step in place of the page', async () => {
    assert.equal(await page.locator('.sidebar').count(), 0);
    assert.equal(await currentPill(), '1 · Willkommen');
    assert.deepEqual(
      await wizard().locator('.wizard_wz-pill').allTextContents(),
      ['1 · Willkommen', '2 · eBay', '3 · Drucker', '4 · Versand', '5 · Absender', '6 · Belege', '7 · Fertig'],
    );
    assert.equal(await wizard().locator('h2').textContent(), 'Willkommen an Bord');
    // The welcome counts the steps it lists, and calls a show a Session as the selector does.
    const todo = await wizard().locator('.wizard_wz-todo li').allTextContents();
    assert.equal(todo.length, 5);
    const intro = await wizard().locator('.wizard_wz-welcome .wizard_wz-text').textContent();
    assert.match(intro, /In fünf kurzen Schritten ist alles eingerichtet/);
    assert.match(intro, /gruppiert nach der Session alle Käufe/);
    assert.ok(await button('Zurück').isDisabled());
  });

  it('signs in to eBay through the relay address it was given', async () => {
    await button('Weiter').click();
    assert.equal(await currentPill(), '2 · eBay');
    await until(async () => (await storedStep()) === 1, 5000, 'stored step 1');

    // A new seller connects to eBay's production site: the environment and
    // the own keyset wait in a closed section, the sandbox only there.
    const advanced = wizard().locator('details.wizard_wz-advanced');
    assert.equal(await advanced.locator('summary').textContent(), 'Erweitert (eigenes Entwickler-Keyset)');
    assert.equal(await advanced.evaluate((d) => d.open), false, 'closed on a fresh installation');
    const sandboxMentions = await wizard().evaluate((root) =>
      [...root.querySelectorAll('*')]
        .filter((el) => el.children.length === 0 && /Sandbox/i.test(el.textContent ?? ''))
        .map((el) => !!el.closest('details.wizard_wz-advanced')),
    );
    assert.deepEqual(sandboxMentions, [true], 'the sandbox choice only under "Erweitert"');
    assert.equal(await wizard().getByLabel('Umgebung').isVisible(), false);
    assert.equal(await wizard().getByLabel('Umgebung').inputValue(), 'production');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-1-ebay-fresh-1280.png') });

    // Opened: the relay field starts with the built-in address and is saved on
    // its own; half a keyset is not saved.
    await advanced.locator('summary').click();
    assert.equal(await wizard().getByLabel('Relay-URL').inputValue(), 'https://relay.parcelwren.de');
    assert.deepEqual(
      await wizard().getByLabel('Umgebung').locator('option').allTextContents(),
      ['Produktion', 'Sandbox (Entwicklung)'],
    );
    await wizard().getByLabel('App ID (Client ID)').fill('wren-app');
    assert.ok(await button('Speichern').isDisabled(), 'RuName still empty');
    await wizard().getByLabel('App ID (Client ID)').fill('');
    await wizard().getByLabel('Relay-URL').fill(ebay.base);
    await button('Speichern').click();
    await expectNotice('eBay-Zugangsdaten gespeichert.');
    const stored = await app.call('ebay_get_status');
    assert.equal(stored.env, 'production');
    assert.equal(stored.relay_url, ebay.base);
    assert.equal(stored.client_id, null, 'no App ID stored: the built-in one stays');
    assert.equal(stored.ru_name, null);
    assert.equal(stored.cert_stored, false, 'an empty Cert ID field stores no Cert ID');

    await button('Bei eBay anmelden …').click();
    await expectNotice('Anmeldeseite im Browser geöffnet — nach der Zustimmung den angezeigten Code hier einfügen.');
    await until(() => folder.opened().length > 0, 5000, 'consent page handed to the system');
    assert.match(folder.opened()[0], /^https:\/\/auth\.ebay\.com\/oauth2\/authorize\?client_id=[^&]+-PRD-[^&]+&/);

    // A wrong code is refused with eBay's answer; what was typed stays.
    const code = wizard().getByLabel('Code');
    assert.ok(await button('Verbinden').isDisabled());
    await code.fill('falscher-code');
    await button('Verbinden').click();
    await wizard().locator('.bar-error[role=alert]').waitFor();
    assert.match(await wizard().locator('.bar-error[role=alert] .bar-text').textContent(), /eBay hat die Anmeldung abgelehnt/);
    assert.equal(await code.inputValue(), 'falscher-code');

    await code.fill(`  ${SIGN_IN_CODE} `);
    await button('Verbinden').click();
    await expectNotice(/^Verbunden: .+\.$/);
    assert.equal(await wizard().locator('.bar-error').count(), 0);
    const lines = await checks();
    // The relay exchanged the code: it holds the credentials.
    assert.deepEqual(lines[0], ['✓', 'Zugangsdaten hinterlegt']);
    assert.equal(await wizard().locator('.wizard_wz-check-hint').first().textContent(), 'liegen beim PARCELWREN-Server');
    assert.equal(lines[1][0], '✓');
    assert.match(lines[1][1], /^Verbunden: .+/);
    // Connected: only the check marks remain.
    assert.equal(await wizard().getByLabel('App ID (Client ID)').count(), 0);
    assert.equal(await button('Bei eBay anmelden …').count(), 0);
  });

  it('preselects the one label printer for sale and shipping labels and prints the test label on it', async () => {
    await button('Weiter').click();
    assert.equal(await currentPill(), '3 · Drucker');
    const select = wizard().getByLabel('Verkaufsetiketten');
    const shipping = wizard().getByLabel('Versandlabels');
    const a4 = wizard().getByLabel('A4-Drucker (Packlisten)');
    await until(async () => (await select.inputValue()) === 'Zebra_ZPL', 5000, 'preselected label printer');
    // One label printer takes shipping labels too.
    assert.equal(await shipping.inputValue(), 'Zebra_ZPL');
    assert.deepEqual((await checks())[0], ['○', 'Etikettendrucker wählen']);
    assert.equal((await app.call('get_print_settings')).printer_item_label, '', 'preselection is not saved');
    const entries = await select.locator('option').allTextContents();
    assert.equal(entries[0], 'Systemstandard');
    assert.ok(entries.some((e) => e.startsWith('Zebra_ZPL — ')), entries.join(' | '));
    assert.equal((await shipping.locator('option').allTextContents())[0], 'A4-Drucker (Originalgröße auf A4)');

    // The test label goes to the printer the step shows: the choice is stored first.
    const before = cups.jobs().length;
    await button('Testetikett drucken').click();
    await expectNotice('Testetikett in die Druckqueue gestellt — es sollte gleich aus dem Drucker kommen.');
    const stored = await app.call('get_print_settings');
    assert.equal(stored.printer_item_label, 'Zebra_ZPL');
    assert.equal(stored.printer_shipping_label, 'Zebra_ZPL');
    assert.deepEqual((await checks())[0], ['✓', 'Etikettendrucker: Zebra_ZPL']);
    await until(() => cups.jobs().length > before, 20_000, 'test label at the printer');
    // The tick follows the queue on the step itself: no leaving and coming back.
    await until(async () => (await checks())[1]?.[0] === '✓', 10_000, 'tick of the handed-over label');
    assert.deepEqual((await checks())[1], ['✓', 'Ein Etikett wurde an den Drucker übergeben']);
    assert.equal(await currentPill(), '3 · Drucker');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-printer-step.png') });
    await expectStyled(page, 'the wizard\'s printer step');

    await a4.selectOption('Office_A4');
    await button('Speichern').click();
    await expectNotice('Druckereinstellungen gespeichert.');
    assert.equal((await app.call('get_print_settings')).printer_packing_list, 'Office_A4');

    // "Weiter" keeps a choice that was not saved.
    await shipping.selectOption({ index: 0 });
    await button('Weiter').click();
    await until(async () => (await currentPill()) === '4 · Versand', 5000, 'next step');
    assert.equal((await app.call('get_print_settings')).printer_shipping_label, '');
    await button('Zurück').click();
    assert.equal(await currentPill(), '3 · Drucker');
    assert.deepEqual((await checks())[1], ['✓', 'Ein Etikett wurde an den Drucker übergeben']);
  });

  it('stores the Sendcloud keys, the secret only in the keyring, checks them and lays in cartons', async () => {
    await button('Weiter').click();
    assert.equal(await currentPill(), '4 · Versand');
    assert.ok(await button('Speichern').isDisabled());
    assert.ok(await button('Verbindung prüfen').isDisabled(), 'nothing stored to check');
    await wizard().getByLabel('Public Key').fill('pk-test-4f1c2a9e');
    const secret = wizard().getByLabel('Secret Key');
    assert.equal(await secret.getAttribute('type'), 'password');
    assert.ok(await button('Speichern').isDisabled(), 'a public key alone leaves the access unusable');
    // A wrong secret first: the failed check replaces the save's notice and
    // points to the fields here, not to the settings.
    await secret.fill('sk-falsch');
    await button('Speichern').click();
    await expectNotice('Sendcloud-Zugang gespeichert.');
    await button('Verbindung prüfen').click();
    await wizard().locator('.bar-error[role=alert]').waitFor({ timeout: 15_000 });
    assert.equal(
      await wizard().locator('.bar-error[role=alert] .bar-text').textContent(),
      'Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key hier im Assistenten prüfen.',
    );
    assert.equal(await notice().count(), 0, "the save's notice gives way to the failed check");

    await secret.fill('sk-test-b83d71e0');
    await button('Speichern').click();
    await expectNotice('Sendcloud-Zugang gespeichert.');
    assert.equal(await wizard().locator('.bar-error').count(), 0, 'the success clears the failure');
    assert.equal(await secret.inputValue(), '', 'the secret field is emptied');
    assert.equal(await secret.getAttribute('placeholder'), 'Secret Key ist hinterlegt — nur zum Ändern');
    assert.equal(app.sql("SELECT count(*) FROM settings WHERE value LIKE '%sk-test-b83d71e0%'").trim(), '0');

    await button('Verbindung prüfen').click();
    await expectNotice('Sendcloud-Verbindung funktioniert.');
    await button('Standardkartons anlegen').click();
    await expectNotice(/^\d+ Standardkartons angelegt\.$/);
    assert.ok(await button('Standardkartons anlegen').isDisabled());
    const lines = await checks();
    assert.deepEqual(
      lines.map((l) => l[0]),
      ['✓', '✓', '✓'],
    );
    assert.match(lines[2][1], /^\d+ Kartons angelegt$/);
  });

  it('resumes at the stored step after a restart of the program', async () => {
    await until(async () => (await storedStep()) === 3, 5000, 'stored step 3');
    await restartProgram();
    assert.equal(await currentPill(), '4 · Versand');
    assert.equal(await wizard().locator('h2').textContent(), 'Versand (Sendcloud)');
    // What was done before the restart still counts; the secret is not shown.
    assert.deepEqual(
      (await checks()).map((l) => l[0]),
      ['✓', '✓', '✓'],
    );
    assert.equal(await wizard().getByLabel('Public Key').inputValue(), 'pk-test-4f1c2a9e');
    assert.equal(await wizard().getByLabel('Secret Key').inputValue(), '');
    await wizard().locator('.wizard_wz-pill', { hasText: '2 · eBay' }).click();
    assert.match((await checks())[1][1], /^Verbunden: /);
    await wizard().locator('.wizard_wz-pill', { hasText: '3 · Drucker' }).click();
    assert.deepEqual(await checks(), [
      ['✓', 'Etikettendrucker: Zebra_ZPL'],
      ['✓', 'Ein Etikett wurde an den Drucker übergeben'],
    ]);
    await wizard().locator('.wizard_wz-pill', { hasText: '5 · Absender' }).click();
  });

  it('stores the sender address, with emptied optional fields as none', async () => {
    assert.equal(await currentPill(), '5 · Absender');
    await wizard().getByLabel('Name', { exact: true }).fill('Lena Wren');
    await wizard().getByLabel('Firma').fill('Wren Live');
    await wizard().getByLabel('Straße', { exact: true }).fill('Hafenstraße');
    await wizard().getByLabel('Hausnummer').fill('7a');
    await wizard().getByLabel('PLZ', { exact: true }).fill('20457');
    await wizard().getByLabel('Ort', { exact: true }).fill('Hamburg');
    await wizard().getByLabel('Land (DE)').fill('DE');
    await wizard().getByLabel('Telefon', { exact: true }).fill('040 123456');
    await button('Speichern').click();
    await expectNotice('Absenderadresse gespeichert.');
    assert.deepEqual((await checks())[0], ['✓', 'Absenderadresse vollständig']);
    await wizard().getByLabel('Firma').fill('');
    await button('Speichern').click();
    await until(async () => (await app.call('get_sender_address')).company === null, 5000, 'company removed');
  });

  it('stores the document settings', async () => {
    await button('Weiter').click();
    assert.equal(await currentPill(), '6 · Belege');
    assert.deepEqual(await checks(), [
      ['○', 'Steuermodus gewählt'],
      ['○', 'Steuernummer eingetragen'],
    ]);
    await wizard().getByLabel('Umsatzsteuer auf der Rechnung').selectOption('kleinunternehmer');
    await wizard().getByLabel('Steuernummer').fill('22/123/45678');
    await wizard().getByLabel('Fußzeilen').fill('IBAN DE00 1234\nZahlbar sofort');
    await button('Speichern').click();
    await expectNotice('Beleg-Einstellungen gespeichert.');
    assert.deepEqual(
      (await checks()).map((c) => c[0]),
      ['✓', '✓'],
    );
    const docs = await app.call('get_document_settings');
    assert.equal(docs.tax_mode, 'kleinunternehmer');
    assert.equal(docs.footer, 'IBAN DE00 1234\nZahlbar sofort');
  });

  it('closes with the checklist and opens the page, for good', async () => {
    await button('Weiter').click();
    assert.equal(await currentPill(), '7 · Fertig');
    assert.equal(await button('Weiter').count(), 0);
    const list = Object.fromEntries((await checks()).map(([mark, label]) => [label, mark]));
    assert.equal(list['eBay verbunden'], '✓');
    assert.equal(list['Drucker eingerichtet und getestet'], '✓');
    assert.equal(list['Sendcloud geprüft'], '✓');
    assert.equal(list['Kartons angelegt'], '✓');
    assert.equal(list['Absender vollständig'], '✓');
    assert.equal(list['Steuermodus für Belege'], '✓');
    await expectStyled(page, 'the wizard\'s last step');
    await button('Einrichtung abschließen').click();
    await page.waitForSelector('.sidebar');
    assert.equal(await page.locator('.wizard_wizard').count(), 0);
    const s = await app.call('setup_status');
    assert.equal(s.onboarding_done, true);
    assert.equal(s.onboarding_step, 6);

    await app.stop({ keepData: true });
    app = await startBackend({ dataRoot: folder.root, wizard: true, env: programEnv() });
    await page.goto(app.url, { waitUntil: 'load' });
    await page.waitForSelector('.sidebar');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.wizard_wizard').count(), 0, 'a finished wizard does not open again');
    assert.deepEqual(pageProblems, []);
  });
});
