// The settings dialog in Chromium against the real program in serve mode,
// with a private CUPS and the fake eBay: the frame (opening, loads, closing,
// bars, categories), each category's cards with their commands, errors and
// texts, and screenshots of every category at both window sizes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, recordCommands, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { dataFolderWithUrlRecorder, startCups, startFake, startKeyring } from './services.mjs';
import { settingsPage } from './settings-page.mjs';

const SIGN_IN_CODE = 'e2e-code-1';
const OPENING_LOADS = [
  'sendcloud_get_status',
  'get_sender_address',
  'get_document_settings',
  'get_sync_settings',
  'plugin:app|version',
  'list_package_sizes',
  'list_printers',
  'list_printer_infos',
  'get_print_settings',
  'print_queue_stats',
  'ebay_get_status',
];

let server;
let cups;
let ebay;
let folder;
let keyring;
let browser;
let page;
let problems;
/** Every body the page sent per command, in order. */
const sent = new Map();
const sentTo = (cmd) => sent.get(cmd) ?? [];

const { dialog, card, notice, error, openSettings, closeSettings, expectNotice: noticeIs, expectError: errorMatches } = settingsPage(
  () => page,
);

before(async () => {
  cups = startCups();
  ebay = await startFake('fake_ebay', ['--auth-code', SIGN_IN_CODE]);
  folder = dataFolderWithUrlRecorder();
  keyring = await startKeyring();
  server = await startBackend({ env: { ...cups.env, ...keyring.env }, dataRoot: folder.root });
  const prepare = async (p) => {
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
    recordCommands(p, sent);
  };
  ({ browser, page, problems } = await openPage(server, { onPage: prepare }));
});

after(() => closeAll(browser, server, ebay, keyring, cups));

describe('settings dialog on the real program', { timeout: 240_000 }, () => {
  it('opens on "eBay" with every load at once, and closes by button, Escape and backdrop', async () => {
    sent.clear();
    await openSettings();
    assert.equal(await dialog().locator('.settings_settings-heading').textContent(), 'eBay');
    assert.equal(await dialog().locator('.settings_settings-cat.is-current .settings_settings-cat-label').textContent(), 'eBay');
    assert.deepEqual(await dialog().locator('.settings_settings-cat-label').allTextContents(), [
      'eBay',
      'Etikettendrucker',
      'Versand',
      'Belege',
      'Updates & Support',
      'Entwickler',
    ]);
    assert.equal(await dialog().getByRole('img', { name: 'PARCELWREN' }).getAttribute('draggable'), 'false');
    await until(() => OPENING_LOADS.every((c) => sentTo(c).length === 1), 5000, 'opening loads');
    // Once loaded, the eBay card shows the sign-in form of an unconnected account.
    await card('eBay-Konto').getByRole('button', { name: 'Bei eBay anmelden …' }).waitFor();
    const box = await dialog().boundingBox();
    assert.ok(box.width <= 1120 && box.height <= 780 && box.height <= 820 * 0.92 + 1, JSON.stringify(box));

    await page.keyboard.press('Escape');
    assert.equal(await dialog().count(), 0, 'Escape closes');
    await openSettings();
    // A press on the box stays; one on the backdrop closes.
    await dialog().locator('.settings_settings-heading').click();
    assert.equal(await dialog().count(), 1);
    await page.mouse.click(5, 5);
    assert.equal(await dialog().count(), 0, 'backdrop closes');
    await openSettings();
    await closeSettings();
  });

  it('"Einrichtungsassistent" shows the wizard in place of the page; leaving it brings the dialog back on "eBay", loaded afresh', async () => {
    await openSettings('belege');
    const loads = sentTo('get_document_settings').length;
    await dialog().getByRole('button', { name: 'Einrichtungsassistent' }).click();
    await page.locator('.wizard_wizard').waitFor();
    assert.equal(await page.locator('.sidebar').count(), 0, 'the wizard replaces the page');
    assert.equal(await dialog().count(), 0);
    await page.getByRole('button', { name: 'Nicht mehr anzeigen' }).click();
    await dialog().waitFor();
    assert.equal(await dialog().locator('.settings_settings-heading').textContent(), 'eBay');
    await until(() => sentTo('get_document_settings').length > loads, 5000, 'loaded afresh');
    await closeSettings();
  });

  it('the wizard opened from the settings opens in the asking tab only, and "Später" keeps a finished set-up finished', async () => {
    const other = await page.context().newPage();
    try {
      await other.goto(server.url, { waitUntil: 'load' });
      await other.waitForSelector('.sidebar');
      await openSettings('ebay');
      await dialog().getByRole('button', { name: 'Einrichtungsassistent' }).click();
      await page.locator('.wizard_wizard').waitFor();
      // The request travels through the program to every tab: the other one stays as it was.
      await other.waitForTimeout(1000);
      assert.equal(await other.locator('.wizard_wizard').count(), 0, 'the other tab shows no wizard');
      assert.equal(await other.locator('.sidebar').count(), 1);

      await page.getByRole('button', { name: 'Später' }).click();
      await dialog().waitFor();
      await closeSettings();
      assert.equal((await server.call('setup_status')).onboarding_done, true, 'still finished');
      await page.reload({ waitUntil: 'load' });
      await page.waitForSelector('.sidebar');
      assert.equal(await page.locator('.wizard_wizard').count(), 0, 'no wizard at the next start');
    } finally {
      await other.close();
    }
  });

  it('eBay account: saves its configuration, signs in through the fake with a code, syncs and disconnects', async () => {
    await openSettings('ebay');
    const c = card('eBay-Konto');
    const save = c.getByRole('button', { name: 'Konfiguration speichern' });
    // Fresh installation: production, the environment and the own keyset in a closed section.
    const advanced = c.locator('details.settings_settings-advanced');
    assert.equal(await advanced.locator('summary').textContent(), 'Erweitert (eigenes Entwickler-Keyset)');
    assert.equal(await advanced.evaluate((d) => d.open), false);
    assert.equal(await c.getByLabel('Umgebung').isVisible(), false);
    assert.equal(await c.getByLabel('Umgebung').inputValue(), 'production');
    assert.equal(await c.getByRole('button', { name: 'Bei eBay anmelden …' }).isVisible(), true);
    await advanced.locator('summary').click();
    // A relay address alone is saved without App ID and RuName.
    assert.equal(await save.isDisabled(), true, 'nothing to save yet');
    await c.getByLabel('Relay-URL').fill(ebay.base);
    await save.click();
    await noticeIs('eBay-Konfiguration gespeichert.');
    assert.deepEqual(sentTo('ebay_save_config').at(-1), { env: 'production', relayUrl: ebay.base });
    assert.equal((await server.call('ebay_get_status')).client_id, null);
    await c.getByLabel('App ID').fill('PW-Test-App');
    await c.getByLabel('RuName').fill('');
    assert.equal(await save.isDisabled(), true, 'RuName empty: no saving');
    await c.getByLabel('RuName').fill('PW-Test-RuName');
    await c.getByLabel('Relay-URL').fill(ebay.base);
    assert.equal(await c.getByLabel('Cert ID').getAttribute('type'), 'password');
    await save.click();
    await noticeIs('eBay-Konfiguration gespeichert.');
    assert.deepEqual(sentTo('ebay_save_config').at(-1), {
      env: 'production',
      clientId: 'PW-Test-App',
      ruName: 'PW-Test-RuName',
      relayUrl: ebay.base,
    });

    // Sign-in on another device needs the registration at the relay, which this fresh installation lacks.
    await c.getByRole('button', { name: 'Anmeldung auf einem anderen Gerät …' }).click();
    await errorMatches(/^Die Anmeldung auf einem anderen Gerät braucht die Verbindung zum PARCELWREN-Server\.$/);

    await c.getByRole('button', { name: 'Bei eBay anmelden …' }).click();
    await noticeIs('Anmeldeseite im Browser geöffnet. Nach der Zustimmung den angezeigten Code unten einfügen (5 Minuten gültig).');
    await until(() => folder.opened().some((u) => u.includes('PW-Test-App')), 5000, 'consent page handed to the browser');
    const connect = c.getByRole('button', { name: 'Verbinden' });
    assert.equal(await connect.isDisabled(), true, 'no code yet');
    await c.getByLabel('Code').fill(`  ${SIGN_IN_CODE}  `.trim());
    await connect.click();
    await noticeIs('eBay-Konto verbunden! Der Abgleich startet automatisch.');
    await c.getByText(/^Verbunden: .* \(EBAY_DE\)$/).waitFor();
    assert.equal(await c.locator('p', { hasText: 'Letzter Abgleich:' }).textContent(), 'Letzter Abgleich: noch keiner');
    assert.equal(await c.getByLabel('Code').count(), 0, 'code field gone');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-ebay-connected.png') });

    // The sync reads from the fake through the mock setting (eBay itself is out of reach).
    await openSettings('entwickler');
    const mock = card('Entwickler: Mock-Server');
    assert.equal(await mock.getByRole('button', { name: 'Jetzt vom Mock abgleichen' }).count(), 0);
    await mock.getByLabel('Mock-Server verwenden').check();
    await mock.getByLabel('Adresse des Mock-Servers').fill(ebay.base);
    await mock.getByRole('button', { name: 'Übernehmen' }).click();
    await noticeIs('Mock-Server aktiv — der nächste Abgleich liest vom Mock.');
    assert.deepEqual(sentTo('ebay_set_mock').at(-1), { enabled: true, base: ebay.base });
    await mock.getByRole('button', { name: 'Jetzt vom Mock abgleichen' }).click();
    await until(async () => /^Abgleich fertig: (?:1 neue Bestellung|[1-9]\d* neue Bestellungen), 0 aktualisiert\.$/.test((await notice().textContent()) ?? ''), 20_000, 'mock sync');

    await openSettings('ebay');
    await c.getByRole('button', { name: 'Jetzt synchronisieren' }).click();
    await until(async () => /^Abgleich fertig: 0 neue Bestellungen, \d+ aktualisiert\.$/.test((await notice().textContent()) ?? ''), 20_000, 'second sync');
    // The shell reloaded behind the dialog: the fake's orders are in the live view.
    await closeSettings();
    await page.locator('.live_order-row').first().waitFor({ timeout: 10_000 });

    await openSettings('entwickler');
    // The switch shows the loaded state first.
    await until(() => mock.getByLabel('Mock-Server verwenden').isChecked(), 5000, 'mock switch loaded');
    await mock.getByLabel('Mock-Server verwenden').uncheck();
    await mock.getByLabel('Adresse des Mock-Servers').fill('');
    await mock.getByRole('button', { name: 'Übernehmen' }).click();
    await noticeIs('Mock-Server deaktiviert — Abgleich läuft wieder gegen eBay.');
    assert.deepEqual(sentTo('ebay_set_mock').at(-1), { enabled: false }, 'an empty address is left out');
    await until(async () => (await mock.getByRole('button', { name: 'Jetzt vom Mock abgleichen' }).count()) === 0, 5000, 'mock button gone');

    await openSettings('ebay');
    // Disconnecting asks first; Escape answers the question only, the settings stay open.
    const confirm = page.getByRole('alertdialog');
    await c.getByRole('button', { name: 'Trennen' }).click();
    assert.match(await confirm.locator('.confirm-title').textContent(), /^eBay-Konto „.+“ trennen\?$/);
    await page.keyboard.press('Escape');
    await until(async () => (await confirm.count()) === 0, 3000, 'question closed');
    assert.equal(await page.locator('[role="dialog"]').count(), 1, 'the settings stay open');
    assert.equal(await c.getByRole('button', { name: 'Trennen' }).count(), 1, 'still connected');
    await c.getByRole('button', { name: 'Trennen' }).click();
    await confirm.getByRole('button', { name: 'Trennen' }).click();
    await noticeIs('eBay-Konto getrennt.');
    await c.getByRole('button', { name: 'Bei eBay anmelden …' }).waitFor();
    await closeSettings();
  });

  it('"ebay-connected" from another device shows the notice on any category and refreshes the status', async () => {
    await openSettings('belege');
    const before = sentTo('ebay_get_status').length;
    await server.emit('ebay-connected', {});
    await noticeIs('eBay-Konto verbunden! Der Abgleich startet automatisch.');
    await until(() => sentTo('ebay_get_status').length > before, 5000, 'status refresh');
    await server.emit('ebay-connect-failed', 'Anmeldung abgelaufen — bitte neu starten.');
    await errorMatches(/^Anmeldung abgelaufen — bitte neu starten\.$/);
    assert.equal(await notice().count(), 0, 'an error clears the notice');
    await dialog().locator('.settings_settings-cat[data-category="system"]').click();
    assert.equal(await error().count(), 0, 'changing the category clears the error');
    await closeSettings();
  });

  it('label printers: the private CUPS queues, warnings, status, saving and a test label', async () => {
    await openSettings('drucker');
    const c = card('Etikettendrucker');
    const item = c.getByLabel('Verkaufsetiketten');
    await item.waitFor();
    const options = await item.locator('option').allTextContents();
    assert.equal(options[0], 'Systemstandard');
    for (const q of ['Zebra_ZPL', 'Label_Driver', 'Office_A4']) assert.ok(options.some((o) => o.startsWith(q)), `${q} in ${options}`);
    assert.equal((await c.getByLabel('Versandlabels').locator('option').first().textContent()), 'A4-Drucker (Originalgröße auf A4)');

    await c.getByRole('button', { name: 'Status prüfen' }).click();
    await noticeIs('Für den Systemstandard gibt es keine Statusabfrage — bitte einen Drucker wählen.');
    assert.equal(sentTo('printer_status').length, 0, 'no command for the default printer');

    await item.selectOption('Office_A4');
    assert.equal(await c.getByLabel('Versandlabels').inputValue(), '', 'an office printer is not taken for shipping labels');
    await c.getByLabel('Druckweg').selectOption('zpl');
    const warnings = () => c.getByRole('note').allTextContents();
    await until(async () => (await warnings()).some((w) => w.includes('Druckweg „ZPL“ ist gewählt, aber „Office_A4“')), 3000, 'ZPL warning');
    await item.selectOption('Zebra_ZPL');
    await until(async () => !(await warnings()).some((w) => w.includes('Druckweg')), 3000, 'no ZPL warning on a Zebra');
    // The one label printer takes the shipping labels too: bought ZPL labels reach it.
    assert.equal(await c.getByLabel('Versandlabels').inputValue(), 'Zebra_ZPL');

    await c.getByRole('button', { name: 'Status prüfen' }).click();
    await noticeIs('Drucker „Zebra_ZPL“ ist bereit (bereit).');
    assert.deepEqual(sentTo('printer_status').at(-1), { name: 'Zebra_ZPL' });

    await c.getByLabel('Etikettenbreite in mm').fill('62');
    await c.getByLabel('Etikettenhöhe in mm').fill('29');
    await c.getByRole('button', { name: 'Speichern' }).click();
    await noticeIs('Druckeinstellungen gespeichert.');
    const stored = await server.call('get_print_settings');
    assert.equal(stored.printer_item_label, 'Zebra_ZPL');
    assert.equal(stored.label_mode, 'zpl');
    assert.equal(stored.printer_shipping_label, 'Zebra_ZPL');

    await c.getByRole('button', { name: 'Testetikett drucken' }).click();
    await noticeIs('Testetikett in die Druckqueue gestellt — es wird gleich gedruckt.');
    await until(() => cups.jobs().length > 0, 15_000, 'test label at the printer');
    await until(async () => /^Druckqueue: 0 offen · [1-9]\d* gedruckt · 0 fehlgeschlagen · (?:1 Position|\d+ Positionen) ohne Etikett$/.test(
      (await c.locator('[data-part="queue"]').textContent()).replace(/\s+/g, ' '),
    ), 10_000, 'queue line after the test label');
    assert.equal(await c.getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).count(), 0);
    await closeSettings();

    // A failed job shows the discard button at the next opening.
    server.sql("INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error) VALUES ('test_label', 0, 'failed', 5, 'Drucker weg')");
    await openSettings('drucker');
    await c.getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).click();
    const confirm = page.getByRole('alertdialog');
    assert.equal(await confirm.locator('.confirm-title').textContent(), '1 fehlgeschlagenen Druckauftrag verwerfen?');
    // The job in the singular, never an ambiguous "Sie".
    assert.match(await confirm.locator('.confirm-text').textContent(), /^Der Auftrag wird aus der Druckqueue gelöscht und nicht mehr versucht\./);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-confirm-failed-jobs-1280.png') });
    await confirm.getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(server.sql("SELECT count(*) FROM print_jobs WHERE status = 'failed'").trim(), '1', 'kept');
    await c.getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).click();
    await confirm.getByRole('button', { name: 'Verwerfen' }).click();
    await noticeIs('1 fehlgeschlagener Druckauftrag verworfen.');
    await until(async () => (await c.getByRole('button', { name: 'Fehlgeschlagene verwerfen' }).count()) === 0, 5000, 'button gone');
    await closeSettings();
  });

  it('updates: shows the running version; a check that cannot reach the server says why and logs a warning', async () => {
    await openSettings('system');
    const c = card('Updates');
    await until(async () => (await c.locator('p').first().textContent()) === 'Installierte Version: 0.1.22', 5000, 'version');
    await c.getByRole('button', { name: 'Nach Updates suchen' }).click();
    await until(async () => (await error().count()) > 0, 20_000, 'check failure');
    assert.equal(await c.getByRole('button', { name: 'Nach Updates suchen' }).isDisabled(), false, 'busy cleared');
    const log = await server.call('recent_log', { lines: 40 });
    assert.ok(log.some((l) => l.includes('WARN') && l.includes('Update-Prüfung fehlgeschlagen: ')), log.join('\n'));
    await closeSettings();
  });

  it('support: diagnostics package, log view and the help links', async () => {
    await openSettings('system');
    const c = card('Support & Diagnose');
    await c.getByRole('button', { name: 'Diagnose-Paket erstellen' }).click();
    await until(async () => /^Diagnose-Paket erstellt \(\d+ KB, .*diagnose\.txt.*\) — wird im Dateimanager gezeigt\.$/.test((await notice().textContent()) ?? ''), 15_000, 'diagnostics notice');
    const zip = sentTo('reveal_path').at(-1)?.path;
    assert.match(zip, /diagnose.*\.zip$/);
    await until(() => folder.opened().some((u) => u.includes('diagnose')), 5000, 'folder shown');

    await c.getByRole('button', { name: 'Protokoll anzeigen' }).click();
    await c.getByRole('button', { name: 'Protokoll aktualisieren' }).waitFor();
    assert.match(await c.locator('.settings_settings-log').textContent(), /App gestartet \(Version 0\.1\.22/);
    assert.deepEqual(sentTo('recent_log').at(-1), { lines: 80 });
    await c.getByRole('button', { name: 'Logdatei im Dateimanager' }).click();
    await until(() => folder.opened().some((u) => u.includes('logs')), 5000, 'log folder shown');

    const help = card('Hilfe & Rechtliches');
    for (const name of ['Website', 'Support per E-Mail']) {
      const button = help.getByRole('button', { name });
      const url = await button.getAttribute('title');
      await button.click();
      await until(() => folder.opened().includes(url), 5000, `${url} opened`);
    }
    assert.equal(await error().count(), 0, (await error().allTextContents()).join());
    await closeSettings();
  });

  it('test data: demo set, simulated stream and removal, each telling what it did', async () => {
    await openSettings('entwickler');
    const c = card('Testdaten');
    await c.getByRole('button', { name: 'Kleines Set (12 Verkäufe)' }).click();
    await until(async () => (await notice().count()) > 0, 10_000, 'demo notice');
    await c.getByRole('button', { name: 'Session-Simulation (400 Verkäufe / 60 Kunden)' }).click();
    await until(async () => /400/.test((await notice().textContent()) ?? ''), 60_000, 'stream notice');
    await c.getByRole('button', { name: 'Testdaten entfernen' }).click();
    const confirm = page.getByRole('alertdialog');
    assert.equal(await confirm.locator('.confirm-title').textContent(), 'Testdaten entfernen?');
    assert.match(await confirm.locator('.confirm-text').textContent(), /Echte eBay-Verkäufe bleiben\.$/);
    await confirm.getByRole('button', { name: 'Entfernen' }).click();
    await until(async () => !/400/.test((await notice().textContent()) ?? ''), 30_000, 'removal notice');
    await closeSettings();
  });

  it('every category at 1280×820 and 1024×700: nothing cut off, every input labelled', async () => {
    for (const [w, h] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await openSettings();
      for (const cat of ['ebay', 'drucker', 'versand', 'belege', 'system', 'entwickler']) {
        await dialog().locator(`.settings_settings-cat[data-category="${cat}"]`).click();
        const report = await page.evaluate(() => {
          const shown = [...document.querySelectorAll('.settings_settings-category:not([hidden]) input, .settings_settings-category:not([hidden]) select, .settings_settings-category:not([hidden]) textarea')];
          const unlabelled = shown
            .filter((el) => !(el.labels?.length || el.getAttribute('aria-label')))
            .map((el) => el.outerHTML.slice(0, 80));
          const box = document.querySelector('.settings_settings').getBoundingClientRect();
          const outside = [...document.querySelectorAll('.settings_settings-nav *, .settings_settings-head *')]
            .filter((el) => {
              const r = el.getBoundingClientRect();
              return r.width > 0 && (r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5);
            })
            .map((el) => el.className);
          const wide = [...document.querySelectorAll('.settings_settings-category:not([hidden]) .settings_settings-card')].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.getAttribute('aria-label'));
          return { unlabelled, outside, wide };
        });
        assert.deepEqual(report, { unlabelled: [], outside: [], wide: [] }, `${cat} at ${w}×${h}`);
        await expectStyled(page, `settings ${cat}`);
        await page.screenshot({ path: path.join(SCREENSHOTS, `settings-${cat}-${w}x${h}.png`) });
      }
      await closeSettings();
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
  });
});
