// A lost program, in Chromium: the page notices within seconds that the
// program stopped (its event stream drops), says so in German, shows no
// browser text, and clears the notice and loads again once a program
// answers at the same address.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend, startProxy, until } from './harness.mjs';

const LOST = 'Verbindung zum Programm unterbrochen — wird neu verbunden …';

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

describe('a lost program', { timeout: 90_000 }, () => {
  it('shows the German notice within 5 s of the program stopping', async () => {
    assert.equal(await page.locator('.connection-bar').count(), 0);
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
    const GREY = 'rgb(107, 122, 137)';
    const before = await looks();
    assert.notEqual(before.channel, GREY);
    assert.notEqual(before.scanner, GREY);
    assert.notEqual(before.scannerDot, GREY);
    const stopped = Date.now();
    await first.stop();
    proxy.point(null);
    await page.waitForSelector('.connection-bar', { timeout: 5000 });
    assert.ok(Date.now() - stopped < 5000, `noticed after ${Date.now() - stopped} ms`);
    assert.equal(await page.locator('.connection-bar .bar-text').textContent(), LOST);
    assert.deepEqual(await looks(), { channel: GREY, scanner: GREY, scannerDot: GREY }, 'grey while lost');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'connection-lost-1280.png') });
    await page.keyboard.press('Control+1');
    await page.waitForSelector('.live_order-row');
  });

  it('an action meanwhile fails in German words, never the browser\'s', async () => {
    await page.locator('.live_order-row').first().getByRole('button', { name: 'Drucken' }).click();
    await page.waitForSelector('.bar-error:not(.connection-bar)');
    assert.equal(await page.locator('.bar-error:not(.connection-bar) .bar-text').textContent(), 'Keine Verbindung zum Programm. Läuft es noch?');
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
    await page.waitForSelector('.connection-bar', { state: 'detached', timeout: 15_000 });
    await until(async () => (await page.locator('select.session-select option').allTextContents()).includes('Nach dem Neustart'), 10_000, 'the data of the program that answers now');
    await page.waitForSelector('.live_order-row');
    assert.equal(await page.locator('.bar-error').count(), 0);
  });
});
