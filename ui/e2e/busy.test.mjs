// A program busy with a slow command, in Chromium: printer look-ups held by a
// CUPS scheduler that takes the connection and never answers. Every other
// call waits behind them, but the program answers its heartbeat: the page
// says what it does and since when, the channels keep their own word (never
// "keine Antwort"), the scanner says that scans wait, and a scan meanwhile
// is answered once the look-ups end; then the busy notice goes.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, scannerBurst, SCREENSHOTS, startBackend, until } from './harness.mjs';

const BUSY = /^Programm arbeitet: Drucker werden abgefragt — seit \d\d:\d\d Uhr \((\d+) s\)$/;
const channelState = () => page.locator('.channels .channel-state').first().textContent();
const scanner = () => page.locator('.pack-ready').textContent();

let dir;
let scheduler;
const held = new Set();
let app;
let browser;
let page;

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'parcelwren-cups-'));
  scheduler = net.createServer((socket) => {
    held.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => held.delete(socket));
  });
  const sock = path.join(dir, 'cups.sock');
  await new Promise((resolve) => scheduler.listen(sock, resolve));
  app = await startBackend({ env: { CUPS_SERVER: sock } });
  await app.call('seed_demo_data');
  ({ browser, page } = await openPage(app, { waitFor: '.live_order-row' }));
});

after(async () => {
  for (const socket of held) socket.destroy();
  scheduler?.close();
  await closeAll(browser, app);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('a program busy with a slow command', { timeout: 90_000 }, () => {
  it('is shown as busy with what it does, never as not answering, and a scan meanwhile waits for its answer', async () => {
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.pack-ready[data-ready="true"]');
    assert.equal(await channelState(), 'lokal');
    // Every text the channel box and the scanner show from now on.
    await page.evaluate(() => {
      const seen = new Set();
      window.__shown = seen;
      window.__watch = setInterval(() => {
        for (const el of document.querySelectorAll('.channels .channel-state, .pack-ready')) seen.add(el.textContent);
      }, 50);
    });

    // Two look-ups, one after the other: each waits up to 10 s for the scheduler.
    const lookups = [
      app.call('list_printer_infos', {}, 60_000).then(() => 'answered', (e) => e.message),
      app.call('list_printers', {}, 60_000).then(() => 'answered', (e) => e.message),
    ];
    const started = Date.now();
    await page.waitForSelector('[data-part="busy"]', { timeout: 8000 });
    const text = await page.locator('[data-part="busy"] .bar-text').textContent();
    assert.match(text, BUSY);
    assert.ok(Number(BUSY.exec(text)[1]) >= 3, `a look-up of ${BUSY.exec(text)[1]} s is no news yet`);
    assert.ok(Date.now() - started < 8000);
    assert.equal(await page.locator('[data-part="busy"]').getAttribute('data-command'), 'list_printer_infos');
    assert.equal(await channelState(), 'lokal', 'a busy program\'s word stands');
    assert.equal(await scanner(), 'Programm arbeitet — Scans warten');

    // A scan now waits behind the look-ups, and says so.
    await scannerBurst(page, '#001');
    await page.waitForSelector('.packing_pack-last-scan[data-status="pending"]', { timeout: 2000 });
    await page.screenshot({ path: path.join(SCREENSHOTS, 'busy-1280.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: path.join(SCREENSHOTS, 'busy-1024.png') });
    await page.setViewportSize({ width: 1280, height: 820 });
    await expectStyled(page, 'a busy program at the pack station');

    // The scheduler goes: both look-ups end with its error, the scan is answered, the notice goes.
    for (const socket of held) socket.destroy();
    scheduler.close();
    for (const answer of await Promise.all(lookups)) assert.match(answer, /CUPS nicht erreichbar/);
    await page.waitForSelector('.packing_pack-last-scan[data-status="ok"]', { timeout: 10_000 });
    assert.match(await page.locator('.packing_pack-last-scan-msg').textContent(), /^#001 gepackt/);
    await page.waitForSelector('[data-part="busy"]', { state: 'detached', timeout: 6000 });
    await until(async () => (await scanner()) === 'Scanner bereit', 6000, '"Scanner bereit"');

    const shown = await page.evaluate(() => {
      clearInterval(window.__watch);
      return [...window.__shown];
    });
    for (const silent of ['keine Antwort', 'Programm antwortet nicht — Scans warten'])
      assert.ok(!shown.includes(silent), `"${silent}" was shown while the program was busy: ${shown.join(' | ')}`);
    assert.equal(await page.locator('.bar-error').count(), 0);
  });
});
