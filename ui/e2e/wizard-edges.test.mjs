// The onboarding wizard's edges in Chromium: every step at both window sizes
// (screenshots, nothing wider than the window), resuming beyond the last
// step, leaving for later and for good, the way to the settings, the printer
// preselection with two label printers, the safety-net printer, and the
// sign-in events.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { dataFolderWithUrlRecorder, startCups, startFake, startKeyring } from './services.mjs';

let keyring;
let cups;
let ebay;
let folder;
let app;
let browser;
let page;
let pageProblems;

const wizard = () => page.locator('.wizard_wizard');
const button = (name) => wizard().getByRole('button', { name, exact: true });
const currentPill = () => wizard().locator('.wizard_wz-pill.is-current').textContent();
const pill = (n) => wizard().locator('.wizard_wz-pill').nth(n);

async function reload() {
  await page.reload({ waitUntil: 'load' });
}

async function status() {
  return app.call('setup_status');
}

before(async () => {
  keyring = await startKeyring();
  cups = startCups();
  ebay = await startFake('fake_ebay');
  folder = dataFolderWithUrlRecorder();
  app = await startBackend({ wizard: true, dataRoot: folder.root, env: { ...keyring.env, ...cups.env } });
  const allowClipboard = (p) => p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  ({ browser, page, problems: pageProblems } = await openPage(app, { onPage: allowClipboard, waitFor: '.wizard_wizard .wizard_wz-footer' }));
});

after(async () => {
  try {
    await closeAll(browser, app);
  } finally {
    await ebay?.stop();
    cups?.stop();
    await keyring?.stop();
    folder?.remove();
  }
});

describe('the onboarding wizard at its edges', { timeout: 120_000 }, () => {
  it('every step fits both window sizes', async () => {
    for (const [width, height] of [
      [1280, 820],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      for (let step = 0; step < 7; step++) {
        await pill(step).click();
        await until(async () => (await wizard().getAttribute('data-wizard-step')) === String(step), 5000, `step ${step}`);
        // The printer step waits for its data; the sender and document steps show once loaded.
        if (step === 2) await wizard().getByLabel('Verkaufsetiketten').waitFor();
        if (step === 4) await wizard().getByLabel('Name', { exact: true }).waitFor();
        if (step === 5) await wizard().getByLabel('Steuernummer').waitFor();
        // The keyboard focus on the step's first control, as a Tab from the pills puts it.
        const first = wizard().locator('.wizard_wz-body input, .wizard_wz-body select, .wizard_wz-body button').first();
        if ((await first.count()) > 0) await first.focus();
        const fit = await page.evaluate(() => {
          const wide = [...document.querySelectorAll('.wizard_wizard *')].filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.right > window.innerWidth + 0.5 || r.left < -0.5);
          });
          const footer = document.querySelector('.wizard_wz-footer').getBoundingClientRect();
          const header = document.querySelector('.wizard_wz-header').getBoundingClientRect();
          return {
            wide: wide.map((el) => el.className || el.tagName),
            footerVisible: footer.bottom <= window.innerHeight + 0.5 && footer.top >= 0,
            headerHeight: header.height,
            unlabelled: [...document.querySelectorAll('.wizard_wizard input, .wizard_wizard select, .wizard_wizard textarea')]
              .filter((el) => !el.labels?.length && !el.getAttribute('aria-label'))
              .map((el) => el.outerHTML),
          };
        });
        assert.deepEqual(fit.wide, [], `step ${step} at ${width}: wider than the window`);
        assert.ok(fit.footerVisible, `step ${step} at ${width}: footer cut off`);
        assert.ok(fit.headerHeight < 120, `step ${step} at ${width}: header of ${fit.headerHeight} px`);
        assert.deepEqual(fit.unlabelled, [], `step ${step}: inputs without a label`);
        await page.screenshot({ path: path.join(SCREENSHOTS, `wizard-${step}-${width}.png`) });
      }
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('with two label printers installed, nothing is preselected', async () => {
    const r = spawnSync('lpadmin', ['-p', 'Zebra_Second', '-E', '-v', 'capture:/dev/null'], {
      env: { ...process.env, ...cups.env },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
    // Going through the steps stored the one printer preselected then.
    app.sql("DELETE FROM settings WHERE key IN ('printer_item_label', 'printer_shipping_label')");
    await app.call('set_onboarding', { step: 2 });
    await reload();
    const select = wizard().getByLabel('Verkaufsetiketten');
    await select.waitFor();
    await until(async () => (await select.locator('option').count()) > 3, 5000, 'printer list');
    await page.waitForTimeout(300);
    assert.equal(await select.inputValue(), '');
  });

  it('a stored safety-net printer is not a chosen one and says why', async () => {
    await app.call('set_setting', { key: 'printer_item_label', value: 'Nicht_Vorhanden' });
    await reload();
    await wizard().getByLabel('Verkaufsetiketten').waitFor();
    const line = wizard().locator('.wizard_wz-check').first();
    assert.equal(await line.locator('.wizard_wz-check-mark').textContent(), '○');
    assert.equal(await line.locator('[data-part="check-label"]').textContent(), 'Etikettendrucker wählen');
    assert.equal(await line.locator('.wizard_wz-check-hint').textContent(), 'Sicherheitsnetz aktiv — Aufträge landen nirgends');
    assert.equal(await wizard().getByLabel('Verkaufsetiketten').inputValue(), 'Nicht_Vorhanden');
    assert.ok((await wizard().getByLabel('Verkaufsetiketten').locator('option').allTextContents()).includes('Nicht_Vorhanden (nicht gefunden)'));
    // The printer warnings: ZPL to a name that is no Zebra.
    await wizard().getByLabel('Druckweg').selectOption('zpl');
    assert.match(await wizard().getByRole('note').first().textContent(), /Druckweg „ZPL“ ist gewählt, aber „Nicht_Vorhanden“/);
  });

  it('shows a sign-in link for another device as a QR image, copies and closes it', async () => {
    // The relay of the fake eBay, reached with the operator's token.
    await app.call('set_setting', { key: 'relay_url', value: ebay.base });
    await app.call('save_sync_settings', {
      settings: { trigger_mode: 'poll', interval_active_secs: 5, interval_idle_secs: 60, relay_token: 'relay-test-token' },
    });
    await app.call('set_onboarding', { step: 1 });
    await reload();
    await page.waitForSelector('.wizard_wizard .wizard_wz-footer');
    assert.equal(await wizard().getByLabel('Relay-URL').inputValue(), ebay.base);

    await button('Bei eBay anmelden …').click();
    await wizard().getByLabel('Code').waitFor();
    await button('Anmeldung auf einem anderen Gerät …').click();
    await wizard().locator('.wizard_wz-linkbox').waitFor({ timeout: 15_000 });
    assert.equal(await wizard().getByLabel('Code').count(), 0, 'the code field goes with the link');
    const qr = await wizard().locator('.wizard_wz-linkbox img').getAttribute('src');
    assert.ok(qr.startsWith('data:image/svg+xml'), qr.slice(0, 40));
    assert.match(await wizard().locator('.wizard_wz-linkbox .wizard_wz-text').textContent(), /„Zustimmen“ klicken\. .* Link \d+ Minuten gültig\.$/);
    const url = await wizard().getByLabel('Anmelde-Link').inputValue();
    assert.match(url, /^https:\/\//);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'wizard-1-link-1280.png') });

    await button('Link kopieren').click();
    await until(async () => (await wizard().locator('.bar-notice .bar-text').textContent()) === 'Link kopiert.', 5000, 'copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
    await button('Schließen').click();
    assert.equal(await wizard().locator('.wizard_wz-linkbox').count(), 0);
  });

  it('hears the sign-in events while shown', async () => {
    await pill(1).click();
    await button('Bei eBay anmelden …').click();
    await wizard().getByLabel('Code').waitFor();
    await until(() => folder.opened().length > 0, 5000, 'consent page handed to the system');
    await app.emit('ebay-connect-failed', 'Anmeldung abgelaufen — bitte neu starten.');
    await wizard().locator('.bar-error[role=alert]').waitFor();
    assert.equal(await wizard().locator('.bar-error[role=alert] .bar-text').textContent(), 'Anmeldung abgelaufen — bitte neu starten.');
    await app.emit('ebay-connected', null);
    // The notice of the opened consent page may still stand: wait for the new one.
    const connected = 'eBay-Konto verbunden! Der Abgleich startet automatisch.';
    await until(async () => (await wizard().locator('.bar-notice .bar-text').allTextContents()).includes(connected), 5000, 'connected notice');
    assert.equal(await wizard().getByLabel('Code').count(), 0, 'the code field goes');
  });

  it('a stored step beyond the last resumes on the last', async () => {
    await app.call('set_onboarding', { step: 9 });
    await reload();
    await page.waitForSelector('.wizard_wizard .wizard_wz-footer');
    assert.equal(await currentPill(), '7 · Fertig');
  });

  it('"Zu den Einstellungen" opens the settings on eBay and leaves the wizard due at the next start', async () => {
    await button('Zu den Einstellungen').click();
    await page.waitForSelector('[role="dialog"]');
    assert.equal(await page.locator('[role="dialog"]').getAttribute('data-category'), 'ebay');
    assert.equal((await status()).onboarding_done, false);
    await reload();
    await page.waitForSelector('.wizard_wizard .wizard_wz-footer');
  });

  it('"Später" stores the step and opens the wizard there at the next start', async () => {
    await pill(3).click();
    await button('Später').click();
    await page.waitForSelector('.sidebar');
    const s = await status();
    assert.equal(s.onboarding_step, 3);
    assert.equal(s.onboarding_done, false);
    await reload();
    await page.waitForSelector('.wizard_wizard .wizard_wz-footer');
    assert.equal(await currentPill(), '4 · Versand');
  });

  it('"Nicht mehr anzeigen" leaves it for good', async () => {
    // The page's shortcuts have nothing to switch behind the wizard.
    await page.keyboard.press('Control+6');
    await button('Nicht mehr anzeigen').click();
    await page.waitForSelector('.sidebar');
    assert.equal(await page.locator('[role="dialog"]').count(), 0, 'no settings dialog from a shortcut pressed in the wizard');
    assert.equal((await status()).onboarding_done, true);
    await reload();
    await page.waitForSelector('.sidebar');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.wizard_wizard').count(), 0);
    assert.deepEqual(pageProblems, []);
  });
});
