// What the program talks to besides the page, each private to one test file
// and stopped by it: a Secret Service on its own session bus, a CUPS
// scheduler with its capture queues, the fake servers of tests/fakes, and a
// recorder as the system's handler of web addresses (no browser opens).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { stopProcess, UI_DIR } from './harness.mjs';

const REPO = path.resolve(UI_DIR, '..');
export const BUILD_DIR = path.resolve(path.dirname(path.resolve(UI_DIR, process.env.PARCELWREN_BIN || '../build/parcelwren')));

const children = new Set();
process.on('exit', () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
});

async function stopChild(child) {
  await stopProcess(child);
  children.delete(child);
}

/**
 * A session bus of its own with an unlocked gnome-keyring on it. `env` goes
 * into the program's environment so that its secrets land here, and outlive
 * a restart of the program.
 */
export async function startKeyring() {
  const dir = mkdtempSync(path.join(tmpdir(), 'parcelwren-keyring-'));
  const runtime = path.join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const base = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(dir, 'data') };
  const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
    env: base,
    encoding: 'utf8',
  });
  assert.equal(bus.status, 0, `dbus-daemon: ${bus.stderr}`);
  const [address, pid] = bus.stdout.trim().split('\n');
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...base, ...env },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  children.add(keyring);
  keyring.stdin.end('x');
  // The Secret Service answers once the daemon has taken its name on the bus.
  for (let i = 0; i < 100; i++) {
    const r = spawnSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env: { ...base, ...env }, encoding: 'utf8' },
    );
    if (/boolean true/.test(r.stdout)) break;
    await new Promise((r2) => setTimeout(r2, 50));
  }
  return {
    env,
    async stop() {
      await stopChild(keyring);
      try {
        process.kill(Number(pid), 'SIGTERM');
      } catch {
        // already gone
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A private CUPS scheduler with the queues Zebra_ZPL, Label_Driver and Office_A4 (the default). */
export function startCups() {
  const r = spawnSync('sh', [path.join(REPO, 'tests/cups/start-private-cups.sh')], {
    env: { ...process.env, PRIVATE_CUPS_WATCH: String(process.pid) },
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, `private CUPS: ${r.stderr}`);
  const vars = Object.fromEntries([...r.stdout.matchAll(/^export (\w+)='(.*)'$/gm)].map((m) => [m[1], m[2]]));
  const out = vars.PRIVATE_CUPS_OUT;
  return {
    env: { CUPS_SERVER: vars.CUPS_SERVER },
    /** the jobs that reached a printer so far */
    jobs: () => (existsSync(out) ? readdirSync(out).filter((f) => f.endsWith('.meta')) : []),
    stop() {
      spawnSync('sh', [path.join(REPO, 'tests/cups/stop-private-cups.sh'), vars.PRIVATE_CUPS_ROOT]);
    },
  };
}

/**
 * Starts a fake server of tests/fakes (`name` as built in the build folder)
 * on a free port; resolves with its base address (with the API path where the fake has one), read from its first line.
 */
export async function startFake(name, args = []) {
  const bin = path.join(BUILD_DIR, 'tests', name);
  assert.ok(existsSync(bin), `${bin} missing (build the tests)`);
  const child = spawn(bin, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let err = '';
  child.stderr.on('data', (c) => (err += c));
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no start line\n${err}`)), 10_000);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (l) => {
      clearTimeout(timer);
      child.stdout.resume();
      const m = /(http:\/\/127\.0\.0\.1:\d+(?:\/\S*)?)/.exec(l);
      if (m) resolve(m[1]);
      else reject(new Error(`${name}: no address in ${JSON.stringify(l)}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended (code ${code})\n${err}`));
    });
  });
  return { base, stop: () => stopChild(child) };
}

// What the recorder stands in for: web and mail addresses, and folders (a
// file shown in the file manager).
const HANDLED = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'inode/directory'];

/**
 * A fresh data folder for the program in which the system's handler of web
 * and mail addresses and of folders is a recorder: `opened()` lists what was
 * handed to it.
 */
export function dataFolderWithUrlRecorder() {
  const root = mkdtempSync(path.join(tmpdir(), 'parcelwren-e2e-'));
  const apps = path.join(root, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(path.join(root, 'config'), { recursive: true });
  const log = path.join(root, 'opened.txt');
  writeFileSync(log, '');
  const recorder = path.join(root, 'record-url');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(
    path.join(apps, 'parcelwren-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${recorder} %u\nMimeType=${HANDLED.join(';')};\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(root, 'config', 'mimeapps.list'),
    `[Default Applications]\n${HANDLED.map((type) => `${type}=parcelwren-test-opener.desktop`).join('\n')}\n`,
  );
  return {
    root,
    opened: () => readFileSync(log, 'utf8').split('\n').filter(Boolean),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
