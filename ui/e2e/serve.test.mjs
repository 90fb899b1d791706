// The page in a real browser against the real program in serve mode.
//
// Starts `$PARCELWREN_BIN --serve` (default: ../build/parcelwren) with a fresh
// data folder, reads the start address from its first output line and drives
// Debian's Chromium through playwright-core. Needs `npm run build` and the
// program built with that front end embedded.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BIN = path.resolve(UI_DIR, process.env.PARCELWREN_BIN || '../build/parcelwren');
const CHROMIUM = '/usr/bin/chromium';
const SCREENSHOTS = path.join(UI_DIR, 'e2e', 'screenshots');
const START_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32})$/;

let dataRoot;
let backend;
let backendLog = '';
let startUrl;
let port;
let token;
let browser;
let page;
const pageProblems = [];
const failedFonts = [];
let firstResponse;

function hasGermanLocale() {
  const r = spawnSync('locale', ['-a'], { encoding: 'utf8' });
  return r.status === 0 && /^de_DE\.utf-?8$/im.test(r.stdout);
}

/** Starts the program and resolves with its first output line. */
function startBackend() {
  dataRoot = mkdtempSync(path.join(tmpdir(), 'parcelwren-e2e-'));
  const env = {
    ...process.env,
    HOME: dataRoot,
    XDG_DATA_HOME: path.join(dataRoot, 'data'),
    XDG_CONFIG_HOME: path.join(dataRoot, 'config'),
    TZ: 'Europe/Berlin',
  };
  if (hasGermanLocale()) env.LANG = 'de_DE.UTF-8';
  backend = spawn(BIN, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  backend.stderr.setEncoding('utf8');
  backend.stderr.on('data', (chunk) => {
    backendLog = (backendLog + chunk).slice(-8000);
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within 20 s\n${backendLog}`)), 20_000);
    const lines = readline.createInterface({ input: backend.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      backend.stdout.resume(); // keep draining so the program never blocks on output
      resolve(line);
    });
    backend.once('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    backend.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`program ended before its start line (code ${code}, signal ${signal})\n${backendLog}`));
    });
  });
}

async function stopBackend() {
  if (!backend || backend.exitCode !== null || backend.signalCode !== null) return;
  const exited = new Promise((resolve) => backend.once('exit', resolve));
  backend.kill('SIGTERM');
  const killer = setTimeout(() => backend.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(killer);
}

// Never leave the program running, whatever happens to the test process.
process.on('exit', () => {
  if (backend && backend.exitCode === null && backend.signalCode === null) backend.kill('SIGKILL');
});

/** One raw request from outside the browser, with full control of the headers. */
function request(method, pathAndQuery, headers = {}, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathAndQuery, headers }, (res) => {
      // Do not wait for the end of an event stream.
      if ((res.headers['content-type'] || '').startsWith('text/event-stream')) {
        res.destroy();
        resolve({ status: res.statusCode, body: '' });
        return;
      }
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.setTimeout(10_000, () => req.destroy(new Error(`${method} ${pathAndQuery}: no answer`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

before(async () => {
  assert.ok(existsSync(BIN), `program not found at ${BIN} (build it, or set PARCELWREN_BIN)`);
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} missing (Debian package chromium)`);
  const line = await startBackend();
  const m = START_LINE.exec(line);
  assert.ok(m, `first output line is not the start address: ${JSON.stringify(line)}`);
  startUrl = line;
  port = Number(m[1]);
  token = m[2];

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  const context = await browser.newContext({
    locale: 'de-DE',
    timezoneId: 'Europe/Berlin',
    viewport: { width: 1280, height: 820 },
  });
  page = await context.newPage();
  page.on('console', (msg) => {
    // The browser asks for /favicon.ico by itself; the program's window does not.
    if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) {
      pageProblems.push(`console: ${msg.text()} (${msg.location().url})`);
    }
  });
  page.on('pageerror', (err) => pageProblems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => {
    if (/\.woff2?$/.test(new URL(req.url()).pathname)) failedFonts.push(`${req.url()}: ${req.failure()?.errorText}`);
  });
  page.on('response', (res) => {
    if (/\.woff2?$/.test(new URL(res.url()).pathname) && res.status() !== 200) failedFonts.push(`${res.url()}: ${res.status()}`);
  });
  firstResponse = await page.goto(startUrl, { waitUntil: 'load' });
  await page.waitForSelector('.sidebar');
});

after(async () => {
  try {
    await browser?.close();
  } finally {
    await stopBackend();
    if (dataRoot) rmSync(dataRoot, { recursive: true, force: true });
  }
});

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
    mkdirSync(SCREENSHOTS, { recursive: true });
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
