// Starts the real program in serve mode with a fresh data folder and drives
// Debian's Chromium against it through playwright-core. Shared by the browser
// tests; each test file starts its own program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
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
function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}
// Never leave a program running, whatever happens to the test process.
process.on('exit', () => {
  for (const child of running) if (child.exitCode === null && child.signalCode === null) kill(child, 'SIGKILL');
});

/** Ends a child process (with its process group, where it leads one): SIGTERM, and SIGKILL when it is still there after 5 s. */
export async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  kill(child, 'SIGTERM');
  const killer = setTimeout(() => kill(child, 'SIGKILL'), 5000);
  await exited;
  clearTimeout(killer);
  // A group's leader (the private session bus) can end before the program in
  // it has finished its orderly stop: wait for the whole group, so that
  // nothing still writes into the data folder when it is removed.
  if (groups.has(child)) {
    const deadline = Date.now() + 5000;
    while (groupAlive(child.pid)) {
      if (Date.now() > deadline) kill(child, 'SIGKILL');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

/**
 * Starts `parcelwren --serve` on a fresh data folder. Resolves with
 * { url, port, token, log(), request(), call(), emit(), freeze(), thaw(), stop() }.
 *
 * Options: `wizard` keeps the onboarding wizard of a fresh installation
 * (else it is marked done, and the page opens on its views); `dataRoot`
 * starts on the data folder of an earlier run, which `stop({ keepData })`
 * left in place; `env` adds to the program's environment; `bin` starts
 * another program file (the update test's copies of the test build); with
 * `keyring`, the program runs in a private session bus with an unlocked
 * keyring of its own (as the backend tests do), so that it can keep secrets.
 */
export async function startBackend({ wizard = false, dataRoot: reused, env: extraEnv = {}, bin = BIN, keyring = false } = {}) {
  assert.ok(existsSync(bin), `program not found at ${bin} (build it, or set PARCELWREN_BIN)`);
  const dataRoot = reused ?? mkdtempSync(path.join(tmpdir(), 'parcelwren-e2e-'));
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
  Object.assign(env, extraEnv);
  // With a keyring the program is one of a small process group (bus, keyring
  // daemon): it is stopped as a group.
  const child = keyring
    ? spawn(
        'dbus-run-session',
        ['--', 'sh', '-c', 'printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" --serve', bin],
        { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
      )
    : spawn(bin, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  function request(method, pathAndQuery, headers = {}, body, timeoutMs = 10_000) {
    return new Promise((resolve, reject) => {
      // A fresh connection per request: a kept-alive one that the program
      // closed meanwhile would fail the next call with "socket hang up".
      const req = http.request({ host: '127.0.0.1', port, method, path: pathAndQuery, headers, agent: false }, (res) => {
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
      req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${pathAndQuery}: no answer`)));
      req.on('error', reject);
      if (body !== undefined) req.write(body);
      req.end();
    });
  }

  /**
   * Calls a command as the page would; resolves with the parsed result, rejects with the error text.
   * Large generated data sets take their time: `timeoutMs` widens the wait.
   */
  async function call(cmd, args = {}, timeoutMs = 10_000) {
    const send = () =>
      request(
        'POST',
        `/ipc/${encodeURIComponent(cmd)}`,
        { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        JSON.stringify(args),
        timeoutMs,
      );
    // Now and then the program drops the connection of a long call before it
    // answers ("socket hang up"); the fixtures ask once more.
    const res = await send().catch((err) => {
      if (err.code !== 'ECONNRESET') throw err;
      return send();
    });
    const value = res.body ? JSON.parse(res.body) : null;
    if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${typeof value === 'string' ? value : res.body}`);
    return value;
  }

  async function stop({ keepData = false } = {}) {
    // A frozen program must run again to hear its stop.
    if (child.exitCode === null && child.signalCode === null) kill(child, 'SIGCONT');
    await stopProcess(child);
    running.delete(child);
    if (!keepData) rmSync(dataRoot, { recursive: true, force: true });
  }

  /** Runs SQL on the program's database file (fixtures the commands cannot make). */
  function sql(text) {
    const file = readdirSync(dataRoot, { recursive: true }).find((f) => String(f).endsWith('parcelwren.db'));
    assert.ok(file, 'database file not found');
    const r = spawnSync('sqlite3', ['-cmd', '.timeout 5000', path.join(dataRoot, String(file)), text], { encoding: 'utf8' });
    assert.equal(r.status, 0, `sqlite3: ${r.stderr}`);
    return r.stdout;
  }

  if (!wizard) await call('set_onboarding', { done: true });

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
    /** Stops the program where it stands (SIGSTOP): it hangs, every connection stays open. */
    freeze: () => kill(child, 'SIGSTOP'),
    /** Lets a frozen program run on (SIGCONT). */
    thaw: () => kill(child, 'SIGCONT'),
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

/**
 * A loopback proxy in front of the program, so that a test can stop the
 * program and start another one behind the same address. Every request gets
 * the address and token of the program it is pointed at; with none, the
 * connection is dropped as if nothing listened.
 */
export async function startProxy() {
  let target = null;
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    if (!target) {
      res.destroy();
      return;
    }
    const { port, token } = target;
    const url = new URL(req.url, 'http://proxy');
    if (url.searchParams.has('token')) url.searchParams.set('token', token);
    const headers = { ...req.headers, host: `127.0.0.1:${port}` };
    if (headers.origin) headers.origin = `http://127.0.0.1:${port}`;
    if (headers.authorization) headers.authorization = `Bearer ${token}`;
    const upstream = http.request(
      { host: '127.0.0.1', port, method: req.method, path: url.pathname + url.search, headers },
      (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
        up.on('error', () => res.destroy());
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    /** The start address through the proxy (the token is replaced on the way). */
    url: `http://127.0.0.1:${port}/?token=${'0'.repeat(32)}`,
    /** Sends what comes next to `app` (or, with null, nowhere). */
    point(app) {
      target = app ? { port: app.port, token: app.token } : null;
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * Collects what goes wrong on `page`: console errors and uncaught errors.
 * Failed command calls (answered 400/404: a refused scan, a command the
 * program does not offer yet) show as failed loads; the page handles those
 * itself, so they are not counted.
 */
export function collectProblems(page) {
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  return problems;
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
      // Chromium keeps away from the test keyring, which the program's secrets live in.
      '--password-store=basic',
    ],
  });
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin', viewport });
  return { browser, context };
}

/**
 * Opens the program's page in a fresh browser and waits for its sidebar;
 * problems collects what goes wrong. Options: `initScript` runs in every page
 * before the page's own; `url` opens another address than the program's
 * (a proxy, a changed token); `waitFor` is the selector that marks the page
 * as shown (null: just loaded), `onPage` is called with the page before it
 * loads (listeners that must see the first requests); `viewport` as for
 * launchBrowser. Resolves with { browser, context, page, problems, response }.
 */
export async function openPage(app, { initScript, url = app?.url, waitFor = '.sidebar', onPage, viewport } = {}) {
  const { browser, context } = await launchBrowser(viewport);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const problems = collectProblems(page);
  await onPage?.(page);
  const response = await page.goto(url, { waitUntil: 'load' });
  if (waitFor) await page.waitForSelector(waitFor);
  mkdirSync(SCREENSHOTS, { recursive: true });
  return { browser, context, page, problems, response };
}

/** Closes the browser, then stops every program given (missing ones are skipped). */
export async function closeAll(browser, ...apps) {
  try {
    await browser?.close();
  } finally {
    for (const app of apps) await app?.stop();
  }
}

/** Polls `fn` until it returns a truthy value (or throws after `ms`). */
/** Screenshots at 1280×820 and 1024×700 as `${name}-WxH.png`; the page is left at 1280×820. */
export async function screenshotsAt(page, name) {
  for (const [width, height] of [
    [1280, 820],
    [1024, 700],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(200);
    await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 820 });
}

export async function until(fn, ms = 5000, what = 'condition') {
  const started = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Records the argument object of every command the page sends, per command name, into `sent` (a Map). */
export function recordCommands(page, sent) {
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (!url.pathname.startsWith('/ipc/')) return;
    const cmd = decodeURIComponent(url.pathname.slice(5));
    if (!sent.has(cmd)) sent.set(cmd, []);
    sent.get(cmd).push(JSON.parse(req.postData() || '{}'));
  });
  return sent;
}

/**
 * The class names of the page's markup that no rule of its stylesheets gives
 * to that element: a class the markup uses while the sheet only knows its
 * module's scoped name, a state class no rule asks for on that element, a
 * name left over from an earlier layout. Each as "class on <tag>" (once per
 * class and tag). A rule counts for an element when the part of its selector
 * up to the class's compound matches the element (".a.is-open .b" counts for
 * the ".a.is-open" element; ".a.is-open" counts for ".a" as well, the rule of
 * its open state); hover, focus and pseudo-elements are left out of the match.
 */
export async function unstyledClasses(page) {
  return page.evaluate(() => {
    const DYNAMIC = /::?(?:before|after|placeholder|marker|selection|-webkit-[\w-]+)\b|:(?:hover|focus-visible|focus-within|focus|active|visited)\b/g;
    const CLASS = /\.(-?[_a-zA-Z][\w-]*)/g;
    /** class name → [selector before the compound, the compound naming the class] */
    const uses = new Map();
    const topLevel = (text, at) => {
      // Positions where `at(c)` holds outside brackets and parentheses.
      const found = [];
      let depth = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (c === '(' || c === '[') depth++;
        else if (c === ')' || c === ']') depth--;
        else if (depth === 0 && at(c)) found.push(i);
      }
      return found;
    };
    const note = (selector) => {
      let from = 0;
      for (const end of [...topLevel(selector, (c) => /[\s>+~]/.test(c)), selector.length]) {
        const compound = selector.slice(from, end).replace(DYNAMIC, '');
        // Classes inside :not(…) or :has(…) are not given by this rule.
        const outside = compound.replace(/\((?:[^()]|\([^()]*\))*\)/g, '');
        for (const m of outside.matchAll(CLASS)) {
          if (!uses.has(m[1])) uses.set(m[1], []);
          uses.get(m[1]).push([selector.slice(0, from).replace(DYNAMIC, ''), compound]);
        }
        from = end;
      }
    };
    const visit = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) {
          const text = rule.selectorText;
          let from = 0;
          for (const comma of [...topLevel(text, (c) => c === ','), text.length]) {
            const s = text.slice(from, comma).trim();
            if (s) note(s);
            from = comma + 1;
          }
        }
        if (rule.cssRules) visit(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) {
      try {
        visit(sheet.cssRules);
      } catch {
        // a sheet of another origin: the page has none
      }
    }
    const given = (el, name, [head, compound]) => {
      // State classes the element lacks do not keep the rule from being its own.
      const own = compound.replace(/\.(is-[\w-]+)/g, (all, cls) => (cls === name || el.classList.contains(cls) ? all : ''));
      const open = own.trim() === '' || /[>+~]$/.test(own.trim());
      try {
        return el.matches(`${head}${own}${open ? '*' : ''}`.trim());
      } catch {
        return true;
      }
    };
    const found = new Set();
    for (const el of document.querySelectorAll('[class]')) {
      for (const name of el.classList) {
        if (!(uses.get(name) ?? []).some((use) => given(el, name, use))) found.add(`${name} on <${el.tagName.toLowerCase()}>`);
      }
    }
    return [...found].sort();
  });
}

/** Fails when some class of the page's markup has no rule of its own (see unstyledClasses); `where` names the scene. */
export async function expectStyled(page, where) {
  assert.deepEqual(await unstyledClasses(page), [], `classes without a rule: ${where}`);
}

// A scanner's keys are stamped by the input device, SCANNER_GAP_MS apart,
// however busy the machine is. Typed key by key from here, their times
// would be those of a loaded test machine (often more than a person's gap),
// so the keys go to the browser in one burst with the device's times.
const SCANNER_GAP_MS = 8;

/** The key events of `text` (and a final Enter), as a scanner sends them, all at once, to `page`. */
export async function scannerBurst(page, text, { enter = true } = {}) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const t0 = Date.now() / 1000;
    const keys = [...text].map((ch) => ({
      key: ch,
      text: ch,
      code: /\d/.test(ch) ? `Digit${ch}` : ch === '#' ? 'Digit3' : ch === ',' ? 'Comma' : `Key${ch.toUpperCase()}`,
      windowsVirtualKeyCode: /\d/.test(ch) ? ch.charCodeAt(0) : ch === '#' ? 0x33 : ch === ',' ? 0xbc : ch.toUpperCase().charCodeAt(0),
    }));
    if (enter) keys.push({ key: 'Enter', text: '\r', code: 'Enter', windowsVirtualKeyCode: 13 });
    const sent = [];
    keys.forEach((k, i) => {
      const timestamp = t0 + (i * SCANNER_GAP_MS) / 1000;
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k, timestamp }));
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k, text: undefined, timestamp: timestamp + 0.002 }));
    });
    await Promise.all(sent);
  } finally {
    await cdp.detach();
  }
}
