// A program that hangs and a program that is gone, in Chromium. Hanging
// (stopped where it stands, every connection open): within a few seconds the
// channel list greys and says "keine Antwort", the scanner does not claim to
// be ready, and a scan says "Scan wird verarbeitet …" until its answer comes.
// Gone: the page notices within seconds (its event stream drops), says so in
// German, shows no browser text, greys what the program reported last, and
// clears the notice and loads again once a program answers at the same
// address.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, expectStyled, openPage, scannerBurst, SCREENSHOTS, startBackend, startProxy, until } from './harness.mjs';

const LOST = 'Verbindung zum Programm unterbrochen — wird neu verbunden …';
const GREY = 'rgb(107, 122, 137)';
const channelState = () => page.locator('.channels .channel-state').first().textContent();
const scanner = () => page.locator('.pack-ready').textContent();

let first;
let second;
let proxy;
let browser;
let page;

before(async () => {
  first = await startBackend();
  await first.call('seed_demo_data');
  proxy = await startProxy();
  proxy.point(first);
  ({ browser, page } = await openPage(first, { url: proxy.url, waitFor: '.live_order-row' }));
});

after(async () => {
  await proxy?.close();
  await closeAll(browser, first, second);
});

describe('a program that hangs', { timeout: 90_000 }, () => {
  it('is shown within 5 s: grey channels reading "keine Antwort", no "Scanner bereit"; a scan waits for its answer', async () => {
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.pack-ready[data-ready="true"]');
    assert.equal(await channelState(), 'lokal');
    first.freeze();
    const frozen = Date.now();
    try {
      await until(async () => (await channelState()) === 'keine Antwort', 6000, '"keine Antwort"');
      assert.ok(Date.now() - frozen < 6000, `shown after ${Date.now() - frozen} ms`);
      assert.equal(
        await page.locator('.channels .channel-name').first().evaluate((el) => getComputedStyle(el).color),
        GREY,
      );
      assert.equal(await scanner(), 'Programm antwortet nicht — Scans warten');
      assert.equal(await page.locator('.pack-ready .dot').evaluate((el) => getComputedStyle(el).backgroundColor), GREY);

      // A scan now: taken, and said to be on its way while the program says nothing.
      await scannerBurst(page, '#001');
      await page.waitForSelector('.packing_pack-last-scan[data-status="pending"]', { timeout: 2000 });
      assert.equal(await page.locator('.packing_pack-last-scan').textContent(), 'Scan wird verarbeitet …');
      await page.waitForTimeout(1500);
      assert.equal(await page.locator('.packing_pack-last-scan').getAttribute('data-status'), 'pending', 'still waiting');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'connection-hung-1280.png') });
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.screenshot({ path: path.join(SCREENSHOTS, 'connection-hung-1024.png') });
      await page.setViewportSize({ width: 1280, height: 820 });
      await expectStyled(page, 'a hanging program at the pack station');
    } finally {
      first.thaw();
    }
    // It runs again: the scan's answer comes, the channels are the program's own again.
    await page.waitForSelector('.packing_pack-last-scan[data-status="ok"]', { timeout: 10_000 });
    assert.match(await page.locator('.packing_pack-last-scan-msg').textContent(), /^#001 gepackt/);
    await until(async () => (await channelState()) === 'lokal', 10_000, 'the channel\'s own state');
    assert.equal(await scanner(), 'Scanner bereit');
    assert.equal(await page.locator('.bar-error').count(), 0, 'a late answer is no error');
    await page.keyboard.press('Control+1');
  });
});

describe('a lost program', { timeout: 90_000 }, () => {
  it('shows the German notice within 5 s of the program stopping', async () => {
    assert.equal(await page.locator('[data-part="connection"]').count(), 0);
    // What the program reported last: the channels and the scanner's readiness.
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.pack-ready[data-ready="true"]');
    const looks = () =>
      page.evaluate(() => {
        const style = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          channel: style('.channels .channel-name').color,
          scanner: style('.pack-ready').color,
          scannerDot: style('.pack-ready .dot').backgroundColor,
        };
      });
    const before = await looks();
    assert.notEqual(before.channel, GREY);
    assert.notEqual(before.scanner, GREY);
    assert.notEqual(before.scannerDot, GREY);
    const stopped = Date.now();
    await first.stop();
    proxy.point(null);
    await page.waitForSelector('[data-part="connection"]', { timeout: 5000 });
    assert.ok(Date.now() - stopped < 5000, `noticed after ${Date.now() - stopped} ms`);
    assert.equal(await page.locator('[data-part="connection"] .bar-text').textContent(), LOST);
    assert.deepEqual(await looks(), { channel: GREY, scanner: GREY, scannerDot: GREY }, 'grey while lost');
    // What is grey does not claim to be in order.
    assert.equal(await channelState(), 'keine Verbindung');
    assert.equal(await scanner(), 'Keine Verbindung zum Programm');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'connection-lost-1280.png') });
    await page.keyboard.press('Control+1');
    await page.waitForSelector('.live_order-row');
  });

  it('an action meanwhile fails in German words, never the browser\'s', async () => {
    await page.locator('.live_order-row').first().getByRole('button', { name: 'Drucken' }).click();
    await page.waitForSelector('.bar-error:not([data-part="connection"])');
    assert.equal(await page.locator('.bar-error:not([data-part="connection"]) .bar-text').textContent(), 'Keine Verbindung zum Programm. Läuft es noch?');
    // A view shown meanwhile fails quietly: the notice says it all.
    await page.keyboard.press('Control+2');
    await page.waitForTimeout(500);
    const text = await page.evaluate(() => document.body.innerText);
    for (const english of ['Failed to fetch', 'NetworkError', 'Load failed', 'HTTP']) assert.ok(!text.includes(english), english);
    await page.keyboard.press('Control+1');
  });

  it('clears the notice and loads again once the program answers again', async () => {
    second = await startBackend();
    await second.call('seed_demo_data');
    await second.call('rename_session', { sessionId: 1, title: 'Nach dem Neustart' });
    proxy.point(second);
    await page.waitForSelector('[data-part="connection"]', { state: 'detached', timeout: 15_000 });
    await until(async () => (await page.locator('select.session-select option').allTextContents()).includes('Nach dem Neustart'), 10_000, 'the data of the program that answers now');
    await page.waitForSelector('.live_order-row');
    assert.equal(await page.locator('.bar-error').count(), 0);
  });
});
