// The page in a real browser against the real program in serve mode.
//
// Starts `$PARCELWREN_BIN --serve` (default: ../build/parcelwren) with a fresh
// data folder, reads the start address from its first output line and drives
// Debian's Chromium through playwright-core. Needs `npm run build` and the
// program built with that front end embedded.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAll, openPage, SCREENSHOTS, startBackend } from './harness.mjs';

let server;
let port;
let token;
let browser;
let page;
const pageProblems = [];
const failedFonts = [];
let firstResponse;
const request = (...args) => server.request(...args);

before(async () => {
  server = await startBackend();
  port = server.port;
  token = server.token;
  const watch = (p) => {
    p.on('console', (msg) => {
      // The browser asks for /favicon.ico by itself; the program's window does not.
      // A failing command is an answer (shown in the page), not a page fault,
      // but Chromium logs its status line as a console error.
      const from = msg.location().url;
      if (msg.type() === 'error' && !from.endsWith('/favicon.ico') && !new URL(from, 'http://x').pathname.startsWith('/ipc/')) {
        pageProblems.push(`console: ${msg.text()} (${msg.location().url})`);
      }
    });
    p.on('pageerror', (err) => pageProblems.push(`page error: ${err.message}`));
    p.on('requestfailed', (req) => {
      if (/\.woff2?$/.test(new URL(req.url()).pathname)) failedFonts.push(`${req.url()}: ${req.failure()?.errorText}`);
    });
    p.on('response', (res) => {
      if (/\.woff2?$/.test(new URL(res.url()).pathname) && res.status() !== 200) failedFonts.push(`${res.url()}: ${res.status()}`);
    });
  };
  ({ browser, page, response: firstResponse } = await openPage(server, { onPage: watch }));
});

after(() => closeAll(browser, server));

describe('serve mode in Chromium', { timeout: 60_000 }, () => {
  it('serves the page under the security policy, without errors', async () => {
    assert.equal(firstResponse.status(), 200);
    const csp = firstResponse.headers()['content-security-policy'] ?? '';
    assert.ok(csp.startsWith("default-src 'self'; script-src 'self'"), `policy: ${csp}`);
    assert.equal(await page.title(), 'PARCELWREN');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    assert.deepEqual(pageProblems, []);
  });

  it('loads the bundled fonts', async () => {
    const fonts = await page.evaluate(async () => {
      // Ask for the faces the shell does not show yet, then wait for all.
      await Promise.all([
        document.fonts.load('400 16px "Barlow"'),
        document.fonts.load('700 16px "Barlow Condensed"'),
        document.fonts.load('500 16px "IBM Plex Mono"', '0123 #007'),
      ]);
      await document.fonts.ready;
      const loaded = (family) =>
        [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === family && f.status === 'loaded').length;
      return {
        check: {
          barlow: document.fonts.check('16px "Barlow"'),
          condensed: document.fonts.check('700 16px "Barlow Condensed"'),
          mono: document.fonts.check('500 16px "IBM Plex Mono"'),
        },
        loaded: { barlow: loaded('Barlow'), condensed: loaded('Barlow Condensed'), mono: loaded('IBM Plex Mono') },
        bodyFont: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.deepEqual(fonts.check, { barlow: true, condensed: true, mono: true });
    for (const [family, count] of Object.entries(fonts.loaded)) assert.ok(count > 0, `no ${family} face loaded`);
    assert.match(fonts.bodyFont, /^"?Barlow"?,/);
    assert.deepEqual(failedFonts, []);
  });

  it('shows the page frame and switches the view title', async () => {
    const buttons = await page.locator('.nav [data-view]').evaluateAll((list) =>
      list.map((b) => {
        const sign = b.querySelector('.nav-sign')?.textContent?.trim() ?? '';
        return `${sign} ${b.textContent.replace(sign, '').trim()}`;
      }),
    );
    assert.deepEqual(buttons, ['▶ Live-Verlauf', '☰ Nach Kunde', '▣ Packmodus', '➔ Versand', '▤ Auswertung', '▥ Belege']);
    const logo = page.locator('img.sidebar-logo');
    assert.equal(await logo.getAttribute('alt'), 'PARCELWREN');
    assert.match((await logo.getAttribute('src')) ?? '', /^\/assets\/logo_full-[\w-]+\.svg$/);
    assert.ok(await logo.evaluate((img) => img.complete && img.naturalWidth > 0), 'logo did not load');
    assert.match(await page.locator('button[title="Einstellungen (Strg+6)"]').textContent(), /⚙\s*Einstellungen/);
    assert.equal(await page.getByText('Kein Kanal verknüpft').count(), 1);
    assert.equal(await page.getByText('Alle Daten bleiben lokal auf diesem Gerät.').count(), 1);
    assert.equal(await page.locator('.bar').count(), 0, 'error and notice bars are hidden while empty');

    assert.equal(await page.locator('h1').textContent(), 'Live-Verlauf');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shell-live.png') });

    await page.locator('.nav [data-view="shipping"]').click();
    assert.equal(await page.locator('h1').textContent(), 'Versand');
    assert.equal(await page.locator('.nav [aria-current="page"]').getAttribute('data-view'), 'shipping');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'shell-shipping.png') });

    const menuShown = await page.evaluate(() => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      return document.body.dispatchEvent(ev); // false when suppressed
    });
    assert.equal(menuShown, false, 'the context menu must be suppressed');
  });

  it('answers commands through the command layer', async () => {
    const r = await page.evaluate(async () => {
      const { invoke } = window.parcelwren;
      const unset = await invoke('get_setting', { key: 'x' });
      const value = 'Grüße aus Köln – „Straße“ 5 €';
      await invoke('set_setting', { key: 'e2e_text', value });
      const back = await invoke('get_setting', { key: 'e2e_text' });
      let unknown;
      try {
        unknown = { resolved: await invoke('no_such_command', {}) };
      } catch (e) {
        unknown = { rejected: e };
      }
      return { unset, value, back, unknown };
    });
    assert.equal(r.unset, null);
    assert.equal(r.back, r.value);
    assert.ok('rejected' in r.unknown, `unknown command answered ${JSON.stringify(r.unknown)}`);
    assert.equal(typeof r.unknown.rejected, 'string');
    assert.ok(r.unknown.rejected.length > 0);
  });

  it('delivers emitted events to the listeners, and no more after unlisten', async () => {
    const r = await page.evaluate(async () => {
      const { listen, emit } = window.parcelwren;
      const a = [];
      const b = [];
      const until = (list, n) =>
        new Promise((resolve, reject) => {
          const started = Date.now();
          const timer = setInterval(() => {
            if (list.length >= n) {
              clearInterval(timer);
              resolve();
            } else if (Date.now() - started > 5000) {
              clearInterval(timer);
              reject(new Error(`only ${list.length} of ${n} events arrived`));
            }
          }, 20);
        });
      const stopA = await listen('print-status', (e) => a.push(e));
      const stopB = await listen('print-status', (e) => b.push(e));
      await emit('print-status', { pending: 2, failed: 1, done: 5, unprinted_items: 3 });
      await until(b, 1);
      await until(a, 1);
      await stopA();
      await emit('print-status', { pending: 0, failed: 0, done: 7, unprinted_items: 0 });
      await until(b, 2);
      await stopB();
      return { a, b };
    });
    assert.equal(r.a.length, 1);
    assert.equal(r.b.length, 2);
    assert.equal(r.b[0].event, 'print-status');
    assert.deepEqual(r.b[0].payload, { pending: 2, failed: 1, done: 5, unprinted_items: 3 });
    assert.deepEqual(r.a[0].payload, r.b[0].payload);
    assert.equal(r.b[1].payload.done, 7);
  });
});

describe('serve mode guards', { timeout: 30_000 }, () => {
  const wrong = token => token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const cases = [
    { title: 'no token', method: 'POST', path: '/ipc/get_setting', headers: () => ({}), status: 401 },
    { title: 'wrong token', method: 'POST', path: '/ipc/get_setting', headers: () => ({ Authorization: `Bearer ${wrong(token)}` }), status: 401 },
    { title: 'wrong token for events', method: 'GET', path: () => `/events?token=${wrong(token)}`, headers: () => ({}), status: 401 },
    { title: 'right token', method: 'POST', path: '/ipc/get_setting', headers: () => ({ Authorization: `Bearer ${token}` }), status: 200 },
    { title: 'foreign Origin', method: 'POST', path: '/ipc/get_setting', headers: () => ({ Authorization: `Bearer ${token}`, Origin: 'http://example.org' }), status: 403 },
    { title: 'foreign Host', method: 'POST', path: '/ipc/get_setting', headers: () => ({ Authorization: `Bearer ${token}`, Host: `example.org:${port}` }), status: 403 },
  ];
  for (const c of cases) {
    it(`${c.title} → ${c.status}`, async () => {
      const p = typeof c.path === 'function' ? c.path() : c.path;
      const res = await request(c.method, p, { 'Content-Type': 'application/json', ...c.headers() }, c.method === 'POST' ? '{"key":"x"}' : undefined);
      assert.equal(res.status, c.status, `${c.method} ${p}: ${res.status} ${res.body}`);
    });
  }
});
