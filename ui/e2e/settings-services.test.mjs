// The settings cards that drive the outside services, in Chromium against
// the real program with a keyring of its own, the fake Sendcloud and the fake
// relay: Sendcloud access (secret key only in the credential store), sender
// address, cartons, documents, and how new sales are noticed (push through
// the relay, its operator token, the push test).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, recordCommands, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { startFake, startKeyring } from './services.mjs';
import { settingsPage } from './settings-page.mjs';

// The fake Sendcloud's access keys.
const PUBLIC_KEY = 'pk-test-4f1c2a9e';
const SECRET_KEY = 'sk-test-b83d71e0';
const RELAY_TOKEN = 'relay-test-token';

let sendcloud;
let relay;
let keyring;
let server;
let browser;
let page;
let problems;
const sent = new Map();
const sentTo = (cmd) => sent.get(cmd) ?? [];

const { dialog, card, notice, error, barText, openSettings, closeSettings, expectNotice, expectError } = settingsPage(() => page);

before(async () => {
  sendcloud = await startFake('fake_sendcloud');
  relay = await startFake('fake_ebay');
  keyring = await startKeyring();
  server = await startBackend({ env: { ...keyring.env, PARCELWREN_SENDCLOUD_URL: sendcloud.base } });
  ({ browser, page, problems } = await openPage(server, { onPage: (p) => recordCommands(p, sent) }));
});

after(() => closeAll(browser, server, keyring, relay, sendcloud));

describe('settings cards of the outside services', { timeout: 180_000 }, () => {
  it('Sendcloud: keys saved with the secret only in the credential store, then the connection checked', async () => {
    await openSettings('versand');
    const c = card('Versand (Sendcloud)');
    await until(async () => (await c.locator('[data-part="sendcloud-status"]').textContent()) === 'Zugang unvollständig.', 5000, 'status');
    const save = c.getByRole('button', { name: 'Speichern' });
    const check = c.getByRole('button', { name: 'Verbindung prüfen' });
    await c.getByLabel('Public Key').fill(PUBLIC_KEY);
    assert.equal(await save.isDisabled(), true, 'no secret typed, none stored');
    assert.equal(await check.isDisabled(), true);
    const secret = c.getByLabel('Secret Key');
    assert.equal(await secret.getAttribute('type'), 'password');
    await secret.fill(SECRET_KEY);
    await save.click();
    await expectNotice('Sendcloud-Zugang gespeichert (Secret Key im Schlüsselbund). Jetzt „Verbindung prüfen“.');
    assert.deepEqual(sentTo('sendcloud_save_keys').at(-1), { publicKey: PUBLIC_KEY, secretKey: SECRET_KEY });
    assert.equal(await secret.inputValue(), '', 'secret field cleared');
    assert.equal(await secret.getAttribute('placeholder'), 'Secret Key ist hinterlegt — nur zum Ändern');
    assert.equal(await c.locator('[data-part="sendcloud-status"]').textContent(), 'Zugang gespeichert, noch nicht geprüft.');
    // The secret is nowhere in the database, and the page never gets it back.
    assert.equal(server.sql(`SELECT count(*) FROM settings WHERE value LIKE '%${SECRET_KEY}%'`).trim(), '0');
    assert.ok(!JSON.stringify(await server.call('sendcloud_get_status')).includes(SECRET_KEY));

    // With a stored secret, saving the public key alone sends no secret.
    assert.equal(await save.isDisabled(), false);
    await save.click();
    await expectNotice('Sendcloud-Zugang gespeichert (Secret Key im Schlüsselbund). Jetzt „Verbindung prüfen“.');
    assert.deepEqual(sentTo('sendcloud_save_keys').at(-1), { publicKey: PUBLIC_KEY });

    await check.click();
    await expectNotice('Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.');
    assert.match(await c.locator('[data-part="sendcloud-status"]').textContent(), /^Verbindung geprüft \(\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}\)\.$/);

    // A wrong secret: the check fails with the service's refusal, the status says so.
    await secret.fill('sk-falsch');
    await save.click();
    await expectNotice('Sendcloud-Zugang gespeichert (Secret Key im Schlüsselbund). Jetzt „Verbindung prüfen“.');
    await check.click();
    await until(async () => (await barText(error())) !== null, 15_000, 'refusal');
    assert.match(await barText(error()), /Sendcloud lehnt die Zugangsdaten ab/);
    assert.equal(await barText(notice()), null, "the save's notice gives way to the failed check");
    await secret.fill(SECRET_KEY);
    await save.click();
    await check.click();
    await expectNotice('Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.');
    await closeSettings();
  });

  it('sender address: required fields come back as the backend\'s error, empty optional ones are stored as null', async () => {
    await openSettings('versand');
    const c = card('Absender');
    await c.getByLabel('Name').waitFor();
    await c.getByLabel('Name').fill('Kistenkönig Handel');
    await c.getByLabel('Straße').fill('Hafenstraße');
    await c.getByLabel('Hausnummer').fill('12a');
    await c.getByLabel('PLZ').fill('20457');
    await c.getByLabel('Ort').fill('');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectError('Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht.');
    assert.equal(await c.getByLabel('Straße').inputValue(), 'Hafenstraße', 'typed input kept');
    await c.getByLabel('Ort').fill('Hamburg');
    await c.getByLabel('Land (DE)').fill('DE');
    await c.getByLabel('Firma').fill('x');
    await c.getByLabel('Firma').fill('');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Absenderadresse gespeichert.');
    const address = sentTo('save_sender_address').at(-1).address;
    assert.equal(address.company, null, 'cleared "Firma" is null');
    assert.equal(address.city, 'Hamburg');
    const stored = await server.call('get_sender_address');
    assert.equal(stored.name, 'Kistenkönig Handel');
    assert.equal(stored.house_number, '12a');
    await closeSettings();
  });

  it('cartons: standard set, a new one from German decimals, a refused one, switching off and deleting', async () => {
    await openSettings('versand');
    const c = card('Kartons (Paketvorschlag)');
    await c.getByRole('button', { name: 'Standardkartons anlegen' }).click();
    await expectNotice('Standardkartons angelegt.');
    const rows = () => c.locator('tbody tr');
    const before = await rows().count();
    assert.ok(before > 0);
    const add = c.getByRole('button', { name: 'Karton hinzufügen' });
    assert.equal(await add.isDisabled(), true, 'no name yet');
    await c.getByLabel('Name').fill('Testkarton');
    await c.getByLabel('L cm').fill('30,5');
    await c.getByLabel('B cm').fill('20');
    await c.getByLabel('H cm').fill('');
    await c.getByLabel('max kg').fill('2,5');
    const saves = sentTo('save_package_size').length;
    await add.click();
    // An empty measure is not given: said under the row, never sent as a 0 the program refuses.
    const problems = () => c.locator('.forms_problem').allTextContents();
    await until(async () => (await problems()).length === 1, 3000, 'message under the row');
    assert.deepEqual(await problems(), ['Höhe fehlt — bitte eine Zahl zwischen 0,1 und 300 cm angeben.']);
    assert.equal(await c.getByLabel('H cm').getAttribute('aria-invalid'), 'true');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-carton-problem.png') });
    assert.equal(sentTo('save_package_size').length, saves, 'nothing sent');
    assert.equal(await c.getByLabel('L cm').inputValue(), '30,5', 'typed input kept');
    // A 0 is no carton measure either.
    await c.getByLabel('H cm').fill('0');
    await add.click();
    await until(async () => (await problems())[0] === 'Höhe muss zwischen 0,1 und 300 cm liegen.', 3000, 'range message');
    assert.equal(sentTo('save_package_size').length, saves, 'nothing sent');
    // A point reads as the comma does.
    await c.getByLabel('B cm').fill('20.0');
    await c.getByLabel('H cm').fill('10');
    await add.click();
    await expectNotice('Karton angelegt.');
    const size = sentTo('save_package_size').at(-1).size;
    assert.deepEqual([size.id, size.length_cm, size.width_cm, size.height_cm, size.max_weight_kg, size.active], [null, 30.5, 20, 10, 2.5, true]);
    assert.deepEqual(await problems(), [], 'the message goes with the usable text');
    assert.equal(await rows().count(), before + 1);
    assert.equal(await c.getByLabel('Name').inputValue(), '', 'inputs emptied');
    const row = rows().filter({ hasText: 'Testkarton' });
    // Shown with decimal commas.
    assert.equal((await row.locator('td').nth(1).textContent()), '30,5 × 20 × 10');
    assert.equal((await row.locator('td').nth(2).textContent()), '2,5');
    // The box shows the stored state until the answer came: a click, not an uncheck.
    await row.getByRole('checkbox').click();
    await until(async () => !(await server.call('list_package_sizes')).find((p) => p.name === 'Testkarton').active, 5000, 'switched off');
    await until(async () => !(await row.getByRole('checkbox').isChecked()), 5000, 'box follows the stored state');
    await row.getByRole('button', { name: 'Löschen' }).click();
    await until(async () => (await rows().count()) === before, 5000, 'deleted');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-versand-filled.png') });
    await closeSettings();
  });

  it('documents: tax mode and rate with a decimal comma, prefixes that move the next numbers, the backend\'s checks', async () => {
    await openSettings('belege');
    const c = card('Rechnung & Lieferschein');
    const rate = c.getByLabel('Steuersatz %');
    await rate.waitFor();
    await c.getByLabel('Umsatzsteuer auf der Rechnung *').selectOption('regular');
    await rate.fill('7,5');
    await c.getByLabel('Rechnungs-Präfix').fill('RX');
    await c.getByLabel('Lieferschein-Präfix').fill('RX');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectError('Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe.');
    await c.getByLabel('Lieferschein-Präfix').fill('LX');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Beleg-Einstellungen gespeichert.');
    assert.equal(sentTo('save_document_settings').at(-1).settings.tax_rate_percent, 7.5);
    assert.match(await c.locator('.settings_settings-next').textContent(), /^RX\S* · LX\S* · \S+$/);
    await c.getByLabel('Umsatzsteuer auf der Rechnung *').selectOption('kleinunternehmer');
    assert.equal(await rate.isDisabled(), true);
    assert.equal(await rate.inputValue(), '7,5', 'a disabled rate keeps its value');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Beleg-Einstellungen gespeichert.');
    assert.equal(sentTo('save_document_settings').at(-1).settings.tax_rate_percent, 7.5, 'and sends it');
    await closeSettings();
  });

  it('sync and push: the relay from the eBay card, push with an operator token, the push test and the push state', async () => {
    await openSettings('ebay');
    const account = card('eBay-Konto');
    const keyset = account.locator('details.settings_settings-advanced');
    if (!(await keyset.evaluate((d) => d.open))) await keyset.locator('summary').click();
    await account.getByLabel('App ID').fill('PW-Test-App');
    await account.getByLabel('RuName').fill('PW-Test-RuName');
    await account.getByLabel('Relay-URL').fill(relay.base);
    await account.getByRole('button', { name: 'Konfiguration speichern' }).click();
    await expectNotice('eBay-Konfiguration gespeichert.');
    await closeSettings();
    await openSettings('ebay');

    const c = card('Abgleich & Push');
    const trigger = c.getByLabel('Auslöser');
    await trigger.waitFor();
    assert.match(await c.locator('p').first().textContent(), new RegExp(`Relay \\(${relay.base.replace(/[.:/]/g, '\\$&')}\\)`));
    const test = c.getByRole('button', { name: 'Push testen' });
    assert.equal(await test.isDisabled(), true, 'not push');
    await trigger.selectOption('push');
    assert.equal(await test.isDisabled(), false, 'push chosen, not yet saved');

    await c.getByLabel('Intervall aktiv (s, während einer Session)').fill('abc');
    const token = c.getByLabel(/^Betreiber-Token/);
    await token.fill(RELAY_TOKEN);
    const syncSaves = sentTo('save_sync_settings').length;
    await c.getByRole('button', { name: 'Speichern' }).click();
    // Said under the field, nothing sent (it used to go out as 0).
    await c.locator('.forms_problem').waitFor();
    assert.equal(await c.locator('.forms_problem').textContent(), 'Intervall aktiv: „abc“ ist keine Zahl.');
    assert.equal(sentTo('save_sync_settings').length, syncSaves, 'nothing sent');
    assert.equal(await token.inputValue(), RELAY_TOKEN, 'the token stays typed');

    await c.getByLabel('Intervall aktiv (s, während einer Session)').fill('15');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Gespeichert — Push verbindet sich jetzt mit dem Relay.');
    assert.equal(sentTo('save_sync_settings').at(-1).settings.relay_token, RELAY_TOKEN);
    assert.equal(await token.inputValue(), '');
    assert.equal(await token.getAttribute('placeholder'), '••••••••');
    assert.match(await c.locator('label[for="sync-token"]').textContent(), / — hinterlegt\)$/);
    assert.equal(server.sql(`SELECT count(*) FROM settings WHERE value = '${RELAY_TOKEN}'`).trim(), '0', 'token only in the keyring');

    await test.click();
    await until(async () => /^Testereignis an den Relay geschickt/.test((await barText(notice())) ?? ''), 15_000, 'push test');
    // Busy while the settings are read again, 1.5 s later.
    assert.equal(await test.isDisabled(), true, 'busy after the notice');
    await until(async () => !(await test.isDisabled()), 5000, 'busy cleared');
    // The state line follows the push connection.
    await until(async () => {
      await closeSettings();
      await openSettings('ebay');
      return /^Push: verbunden/.test(await c.locator('p.settings_settings-small').textContent());
    }, 30_000, 'push connected');
    // "verbunden" in the colour of a good state.
    const state = c.locator('p.settings_settings-small span', { hasText: /^verbunden$/ });
    assert.equal(await state.evaluate((el) => getComputedStyle(el).color), 'rgb(76, 195, 138)');
    await expectStyled(page, 'push connected');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-ebay-push.png') });

    await trigger.selectOption('poll');
    assert.equal(await test.isDisabled(), true, 'another trigger, even unsaved');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await expectNotice('Abgleich-Einstellungen gespeichert.');
    assert.equal('relay_token' in sentTo('save_sync_settings').at(-1).settings, false, 'an empty token field sends none');
    await closeSettings();
    assert.deepEqual(problems, []);
  });
});
