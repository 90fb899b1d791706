// Updates in Chromium against copies of the program's test build, which asks
// a fake update server and trusts the test key: an offered update is found at
// start-up (notice bar) and in the "Updates" card, downloaded with progress,
// verified and installed into the copy; a wrong signature, a broken download
// and an offer that is not newer are refused with their texts and install
// nothing.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend, until } from './harness.mjs';
import { BUILD_DIR, startFake } from './services.mjs';

// What the offered package holds: any Linux program serves, and one that
// differs from the test build shows that the file was replaced.
const NEW_PROGRAM = '/usr/bin/true';
const started = [];

/** A copy of the test build in a folder of its own, asking a fake server with `args`. */
async function programWithServer(args) {
  const fake = await startFake('fake_update_server', args);
  const dir = mkdtempSync(path.join(tmpdir(), 'parcelwren-update-'));
  const bin = path.join(dir, 'parcelwren');
  copyFileSync(path.join(BUILD_DIR, 'tests', 'parcelwren_update_test'), bin);
  chmodSync(bin, 0o755);
  const app = await startBackend({ bin, env: { PARCELWREN_TEST_UPDATE_URL: fake.base } });
  const original = readFileSync(bin);
  const run = {
    app,
    fake,
    bin,
    unchanged: () => readFileSync(bin).equals(original),
    logLines: () => {
      const file = readdirSync(app.dataRoot, { recursive: true }).find((f) => String(f).endsWith('app.log'));
      return file ? readFileSync(path.join(app.dataRoot, String(file)), 'utf8').split('\n') : [];
    },
    async stop() {
      await app.stop();
      await fake.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  started.push(run);
  return run;
}

const browsers = [];

async function pageFor(run) {
  const { browser, page } = await openPage(run.app);
  browsers.push(browser);
  return page;
}

async function updatesCard(page) {
  await page.locator('button[title^="Einstellungen"]').click();
  const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
  await dialog.locator('.settings_settings-cat[data-category="system"]').click();
  const card = dialog.getByRole('region', { name: 'Updates', exact: true });
  await until(async () => /0\.1\.22/.test(await card.locator('p').first().textContent()), 5000, 'version shown');
  return {
    card,
    notice: () => dialog.locator('.bar-notice .bar-text').textContent(),
    error: async () => ((await dialog.locator('.bar-error').count()) ? dialog.locator('.bar-error .bar-text').textContent() : null),
  };
}

after(async () => {
  try {
    for (const browser of browsers) await browser.close();
  } finally {
    await closeAll(null, ...started);
  }
});

describe('update check and installation', { timeout: 180_000 }, () => {
  it('at start-up: an offer shows the notice bar; an offer that is not newer shows nothing and logs one warning', async () => {
    const offered = await programWithServer(['--version', '0.2.0', '--program', NEW_PROGRAM]);
    const older = await programWithServer(['--version', '0.1.9', '--program', NEW_PROGRAM]);
    const [a, b] = [await pageFor(offered), await pageFor(older)];
    const bar = (page) => page.locator('.content > .bar-notice .bar-text');
    await until(async () => (await bar(a).count()) > 0, 30_000, 'start-up notice');
    assert.equal(await bar(a).textContent(), 'Update 0.2.0 verfügbar — Einstellungen → Updates.');
    await until(() => older.logLines().some((l) => l.includes('Update-Prüfung fehlgeschlagen')), 10_000, 'warning logged');
    assert.equal(await bar(b).count(), 0, 'a refused offer shows nothing');
    assert.equal(await b.locator('.content > .bar-error').count(), 0);
    const warnings = older.logLines().filter((l) => l.includes('Update-Prüfung fehlgeschlagen'));
    assert.equal(warnings.length, 1, warnings.join('\n'));
    assert.match(warnings[0], /WARN .*nicht neuer als die installierte Version 0\.1\.22/);
    await a.close();

    // The card knows nothing of the start-up check; asked, it names the refusal.
    const { card, error } = await updatesCard(b);
    assert.equal(await card.locator('.settings_settings-update').count(), 0);
    await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
    await until(error, 10_000, 'error bar');
    assert.equal(await error(), 'Das angebotene Update 0.1.9 ist nicht neuer als die installierte Version 0.1.22 und wird nicht installiert.');
    assert.ok(older.unchanged());
    await b.close();
  });

  it('in the card: found, downloaded with progress, verified, installed into the copy, then the program restarts', async () => {
    const run = await programWithServer(['--version', '0.2.0', '--program', NEW_PROGRAM]);
    const page = await pageFor(run);
    const { card, notice, error } = await updatesCard(page);
    await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
    await until(async () => (await notice()) === 'Update 0.2.0 verfügbar.', 10_000, 'found');
    assert.match(await card.locator('.settings_settings-update-title').textContent(), /^Version 0\.2\.0 verfügbar( \(\d{4}-\d{2}-\d{2}\))?$/);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'settings-update-found.png') });
    await card.getByRole('button', { name: 'Jetzt installieren und neu starten' }).click();
    assert.equal(await notice(), 'Update wird heruntergeladen und installiert — die App startet danach neu.');
    await until(() => readFileSync(run.bin).equals(readFileSync(NEW_PROGRAM)), 20_000, 'program replaced');
    await until(async () => (await card.locator('.settings_settings-update').textContent()).includes('Download 100 %'), 10_000, 'progress at 100');
    assert.equal(await error(), null);
    await until(() => run.logLines().some((l) => l.includes('Update 0.2.0 installiert — Neustart')), 10_000, 'info line');
    await page.close();
  });

  // A package cut short no longer matches its signature: the check before
  // anything is unpacked refuses it like a false one.
  for (const [fault, pattern] of [
    ['wrong-signature', /^Die Signatur des Updates ist ungültig/],
    ['broken-download', /^Die Signatur des Updates ist ungültig \(passt nicht zum Paket\)\. Das Update wird nicht installiert\.$/],
  ]) {
    it(`refuses a ${fault} with its text, installs nothing and lets the button be pressed again`, async () => {
      const run = await programWithServer(['--version', '0.2.0', '--program', NEW_PROGRAM, '--fault', fault]);
      const page = await pageFor(run);
      const { card, notice, error } = await updatesCard(page);
      await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
      await until(async () => (await notice()) === 'Update 0.2.0 verfügbar.', 10_000, 'found');
      const install = card.getByRole('button', { name: 'Jetzt installieren und neu starten' });
      await install.click();
      await until(error, 20_000, 'error bar');
      assert.match(await error(), pattern);
      assert.ok(run.unchanged(), 'program file untouched');
      assert.equal(await install.isDisabled(), false, 'can be pressed again');
      assert.equal(run.logLines().some((l) => l.includes('installiert — Neustart')), false);
      await page.close();
    });
  }
});
