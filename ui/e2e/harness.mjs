// Starts the real program in serve mode with a fresh data folder and drives
// Debian's Chromium against it through playwright-core. Shared by the browser
// tests; each test file starts its own program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const BIN = path.resolve(UI_DIR, process.env.PARCELWREN_BIN || '../build/parcelwren');
export const CHROMIUM = '/usr/bin/chromium';
export const SCREENSHOTS = path.join(UI_DIR, 'e2e', 'screenshots');
const START_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32})$/;

function hasGermanLocale() {
  const r = spawnSync('locale', ['-a'], { encoding: 'utf8' });
  return r.status === 0 && /^de_DE\.utf-?8$/im.test(r.stdout);
}

const running = new Set();
const groups = new Set(); // children that lead a process group of their own
function kill(child, signal) {
  if (groups.has(child)) {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // the group has gone
    }
  } else {
    child.kill(signal);
  }
}
// Never leave a program running, whatever happens to the test process.
process.on('exit', () => {
  for (const child of running) if (child.exitCode === null && child.signalCode === null) kill(child, 'SIGKILL');
});

/**
 * Starts `parcelwren --serve` on a fresh data folder. Resolves with
 * { url, port, token, log(), request(), call(), emit(), stop() }.
 * With `keyring`, the program runs in a private session bus with an unlocked
 * keyring of its own (as the backend tests do), so that it can keep secrets.
 */
export async function startBackend({ keyring = false } = {}) {
  assert.ok(existsSync(BIN), `program not found at ${BIN} (build it, or set PARCELWREN_BIN)`);
  const dataRoot = mkdtempSync(path.join(tmpdir(), 'parcelwren-e2e-'));
  const env = {
    ...process.env,
    HOME: dataRoot,
    XDG_DATA_HOME: path.join(dataRoot, 'data'),
    XDG_CONFIG_HOME: path.join(dataRoot, 'config'),
    TZ: 'Europe/Berlin',
    // The program's background tasks (relay registration, sync) must not
    // reach the internet from a test: such requests go to a proxy address
    // where nothing listens and fail at once; loopback stays direct.
    ...Object.fromEntries(
      ['http_proxy', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'].map((k) => [k, 'http://127.0.0.1:9']),
    ),
    no_proxy: 'localhost,127.0.0.1,::1',
    NO_PROXY: 'localhost,127.0.0.1,::1',
  };
  if (hasGermanLocale()) env.LANG = 'de_DE.UTF-8';
  // With a keyring the program is one of a small process group (bus, keyring
  // daemon): it is stopped as a group.
  const child = keyring
    ? spawn(
        'dbus-run-session',
        ['--', 'sh', '-c', 'printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" --serve', BIN],
        { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
      )
    : spawn(BIN, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  if (keyring) groups.add(child);
  running.add(child);
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    log = (log + chunk).slice(-8000);
  });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within 20 s\n${log}`)), 20_000);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (l) => {
      clearTimeout(timer);
      child.stdout.resume(); // keep draining so the program never blocks on output
      resolve(l);
    });
    child.once('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`program ended before its start line (code ${code}, signal ${signal})\n${log}`));
    });
  });
  const m = START_LINE.exec(line);
  assert.ok(m, `first output line is not the start address: ${JSON.stringify(line)}`);
  const port = Number(m[1]);
  const token = m[2];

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

  /** Calls a command as the page would; resolves with the parsed result, rejects with the error text. */
  async function call(cmd, args = {}) {
    const res = await request(
      'POST',
      `/ipc/${encodeURIComponent(cmd)}`,
      { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      JSON.stringify(args),
    );
    const value = res.body ? JSON.parse(res.body) : null;
    if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${typeof value === 'string' ? value : res.body}`);
    return value;
  }

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      kill(child, 'SIGTERM');
      const killer = setTimeout(() => kill(child, 'SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
    }
    running.delete(child);
    rmSync(dataRoot, { recursive: true, force: true });
  }

  /** Runs SQL on the program's database file (fixtures the commands cannot make). */
  function sql(text) {
    const file = readdirSync(dataRoot, { recursive: true }).find((f) => String(f).endsWith('parcelwren.db'));
    assert.ok(file, 'database file not found');
    const r = spawnSync('sqlite3', ['-cmd', '.timeout 5000', path.join(dataRoot, String(file)), text], { encoding: 'utf8' });
    assert.equal(r.status, 0, `sqlite3: ${r.stderr}`);
    return r.stdout;
  }

  return {
    url: line,
    dataRoot,
    sql,
    port,
    token,
    log: () => log,
    request,
    call,
    /** Sends an event to every listener of the page, as the program's own parts do. */
    emit: (event, payload = null) => call('plugin:event|emit', { event, payload }),
    stop,
  };
}

/**
 * Starts the fake eBay, which plays the relay too, on a free loopback port
 * (built beside the program as tests/fake_ebay). Resolves with
 * { base, post(path, body), get(path), stop() }.
 */
export async function startFakeRelay() {
  const bin = path.join(path.dirname(BIN), 'tests', 'fake_ebay');
  assert.ok(existsSync(bin), `fake relay not found at ${bin}`);
  const child = spawn(bin, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fake relay: no start line within 10 s')), 10_000);
    readline.createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      child.stdout.resume();
      resolve(l);
    });
    child.once('exit', (code) => reject(new Error(`fake relay ended (code ${code})`)));
  });
  const m = /(http:\/\/127\.0\.0\.1:\d+)/.exec(line);
  assert.ok(m, `fake relay start line: ${line}`);
  const base = m[1];
  const send = (method, pathAndQuery, body) =>
    new Promise((resolve, reject) => {
      const req = http.request(`${base}${pathAndQuery}`, { method, headers: { 'Content-Type': 'application/json' } }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null }));
      });
      req.setTimeout(10_000, () => req.destroy(new Error(`${method} ${pathAndQuery}: no answer`)));
      req.on('error', reject);
      if (body !== undefined) req.write(JSON.stringify(body));
      req.end();
    });
  return {
    base,
    post: (p, body) => send('POST', p, body ?? {}),
    get: (p) => send('GET', p),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      running.delete(child);
    },
  };
}

/** Launches headless Chromium with a German, Berlin-time context. */
export async function launchBrowser(viewport = { width: 1280, height: 820 }) {
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} missing (Debian package chromium)`);
  const browser = await chromium.launch({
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
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin', viewport });
  return { browser, context };
}

/** Polls `fn` until it returns a truthy value (or throws after `ms`). */
export async function until(fn, ms = 5000, what = 'condition') {
  const started = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
