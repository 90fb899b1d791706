import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useTransport } from '../src/ipc';
import { ChannelOrder, type ChannelPayload } from '../src/ipc/channel';
import type { EventHandler, Transport } from '../src/ipc/types';
import { checkForUpdate, DownloadCount, installUpdate, type DownloadEvent, type Percent } from '../src/ipc/updater';

/** A backend that answers from a table and lets the test send events. */
function fakeBackend(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<number, { event: string; fn: EventHandler }>();
  let next = 1;
  const send = (event: string, payload: unknown) => {
    for (const [id, l] of [...listeners]) if (l.event === event) l.fn({ event, id, payload });
  };
  const transport: Transport = {
    kind: 'http',
    async call(cmd, args) {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw `unexpected ${cmd}`;
      return answer(args);
    },
    async listen(event, fn) {
      const id = next++;
      listeners.set(id, { event, fn });
      return async () => void listeners.delete(id);
    },
    async emit() {},
    onConnection: (h) => {
      h('connected');
      return () => {};
    },
  };
  useTransport(transport);
  return { calls, send, listening: () => listeners.size };
}

const OFFER = { rid: 7, currentVersion: '0.1.22', version: '0.2.0', date: null, body: null };

describe('callback channel', () => {
  it('hands messages on in index order and ends after the last one', () => {
    const got: string[] = [];
    let ended = 0;
    const order = new ChannelOrder<string>((m) => got.push(m), () => ended++);
    const p = (index: number, message?: string, end = false): ChannelPayload<string> => ({ id: 1, index, message, end });
    order.take(p(2, 'c'));
    order.take(p(3, undefined, true));
    assert.deepEqual(got, [], 'nothing before message 0');
    order.take(p(0, 'a'));
    assert.deepEqual(got, ['a'], 'message 2 still waits for 1');
    order.take(p(0, 'a again'));
    order.take(p(1, 'b'));
    assert.deepEqual(got, ['a', 'b', 'c']);
    assert.equal(ended, 1);
    order.take(p(4, 'late'));
    assert.deepEqual(got, ['a', 'b', 'c'], 'nothing after the end');
  });
});

describe('download percentage', () => {
  const run = (messages: DownloadEvent[]) => {
    const count = new DownloadCount();
    return messages.map((m) => count.take(m));
  };
  it('counts against the announced length, stops at 100, and knows nothing without a length', () => {
    const cases: [string, DownloadEvent[], Percent[]][] = [
      [
        'announced length',
        [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 333 } }, { event: 'Progress', data: { chunkLength: 667 } }, { event: 'Finished' }],
        [0, 33, 100, 100],
      ],
      [
        'chunks beyond the length',
        [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 90 } }, { event: 'Progress', data: { chunkLength: 90 } }],
        [0, 90, 100],
      ],
      [
        'no length',
        [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 5000 } }, { event: 'Finished' }],
        ['unknown', 'unknown', 100],
      ],
    ];
    for (const [what, messages, want] of cases) assert.deepEqual(run(messages), want, what);
  });
});

describe('update check', () => {
  it('answers the running version and the offer, or none', async () => {
    const backend = fakeBackend({ 'plugin:app|version': () => '0.1.22', 'plugin:updater|check': () => OFFER });
    assert.deepEqual(await checkForUpdate(), { current: '0.1.22', available: OFFER });
    assert.deepEqual(backend.calls[1], ['plugin:updater|check', { timeout: 15000 }]);
    fakeBackend({ 'plugin:app|version': () => '0.1.22', 'plugin:updater|check': () => null });
    assert.deepEqual(await checkForUpdate(), { current: '0.1.22', available: null });
  });

  it('logs a failed check as a warning and hands the failure on; a failed version read is not logged', async () => {
    const backend = fakeBackend({
      'plugin:app|version': () => '0.1.22',
      'plugin:updater|check': () => {
        throw 'Update-Server nicht erreichbar';
      },
      log_frontend: () => null,
    });
    await assert.rejects(checkForUpdate(), (e) => e === 'Update-Server nicht erreichbar');
    assert.deepEqual(backend.calls.at(-1), [
      'log_frontend',
      { level: 'warn', message: 'Update-Prüfung fehlgeschlagen: Update-Server nicht erreichbar' },
    ]);
    const quiet = fakeBackend({
      'plugin:app|version': () => {
        throw 'kaputt';
      },
    });
    await assert.rejects(checkForUpdate(), (e) => e === 'kaputt');
    assert.deepEqual(quiet.calls.map((c) => c[0]), ['plugin:app|version']);
  });
});

describe('update installation', () => {
  it('shows progress from its own channel only, logs, then restarts', async () => {
    const shown: Percent[] = [];
    let backend: ReturnType<typeof fakeBackend>;
    backend = fakeBackend({
      'plugin:updater|download_and_install': (args) => {
        const id = args.onEvent as number;
        const msg = (index: number, message: unknown) => ({ id, index, message });
        // Out of order, with a stranger's channel in between.
        backend.send('channel', msg(1, { event: 'Progress', data: { chunkLength: 50 } }));
        backend.send('channel', { id: id + 1, index: 0, message: { event: 'Finished' } });
        backend.send('channel', msg(0, { event: 'Started', data: { contentLength: 200 } }));
        backend.send('channel', msg(2, { event: 'Progress', data: { chunkLength: 150 } }));
        backend.send('channel', msg(3, { event: 'Finished' }));
        backend.send('channel', { id, index: 4, end: true });
        return null;
      },
      log_frontend: () => null,
      'plugin:process|restart': () => null,
    });
    await installUpdate(OFFER, (p) => shown.push(p));
    assert.deepEqual(shown, [0, 25, 100, 100]);
    const [cmd, args] = backend.calls[0];
    assert.equal(cmd, 'plugin:updater|download_and_install');
    assert.equal(args.rid, 7);
    assert.equal(typeof args.onEvent, 'number');
    assert.deepEqual(backend.calls.slice(1), [
      ['log_frontend', { level: 'info', message: 'Update 0.2.0 installiert — Neustart' }],
      ['plugin:process|restart', {}],
    ]);
    assert.equal(backend.listening(), 0, 'the channel stopped listening');
  });

  it('hands a refused package on, restarts nothing and stops listening', async () => {
    const backend = fakeBackend({
      'plugin:updater|download_and_install': () => {
        throw 'Die Signatur des Updates ist ungültig.';
      },
    });
    await assert.rejects(installUpdate(OFFER, () => {}), (e) => e === 'Die Signatur des Updates ist ungültig.');
    assert.deepEqual(backend.calls.map((c) => c[0]), ['plugin:updater|download_and_install']);
    assert.equal(backend.listening(), 0);
  });
});
