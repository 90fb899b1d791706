import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { CALL_LIMIT_MS, emit, invoke, listen, noAnswerText, OUTSIDE_CALL_LIMIT_MS, pickTransport, useTransport } from '../src/ipc';
import type { Transport } from '../src/ipc/types';

function failing(error: unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const transport: Transport = {
    kind: 'http',
    call: async (cmd, args) => {
      calls.push([cmd, args]);
      throw error;
    },
    listen: async () => {
      throw error;
    },
    emit: async () => {
      throw error;
    },
    onConnection: (handler) => {
      handler('connected');
      return () => {};
    },
  };
  return { transport, calls };
}

describe('invoke, listen, emit', () => {
  it('swallows a failure of log_frontend only', async () => {
    const { transport, calls } = failing('Protokoll nicht schreibbar');
    useTransport(transport);
    assert.equal(await invoke('log_frontend', { level: 'error', message: 'x' }), undefined);
    await assert.rejects(invoke('log_path'), (e) => e === 'Protokoll nicht schreibbar');
    assert.equal(calls.length, 2);
  });

  it('hands the transport the prepared arguments', async () => {
    const { transport, calls } = failing('x');
    useTransport(transport);
    await invoke('list_orders').catch(() => {});
    assert.deepEqual(calls[0], ['list_orders', { sessionId: null }]);
  });

  it('turns thrown errors into their text', async () => {
    useTransport(failing(new Error('kaputt')).transport);
    await assert.rejects(invoke('setup_status'), (e) => e === 'kaputt');
    await assert.rejects(listen('x', () => {}), (e) => e === 'kaputt');
    await assert.rejects(emit('x'), (e) => e === 'kaputt');
  });
});

describe('time limits', () => {
  it('gives a call up once its time has passed, with a German text, and lets the transport drop it', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const signals = new Map<string, AbortSignal | undefined>();
    const silent: Transport = {
      ...failing('x').transport,
      call: (cmd, _args, signal) => {
        signals.set(cmd, signal);
        return new Promise(() => {});
      },
    };
    useTransport(silent);
    const outcomes = new Map<string, unknown>();
    for (const cmd of ['list_orders', 'buy_label'] as const) {
      const call = cmd === 'buy_label' ? invoke(cmd, { shipmentId: 1, shippingOptionCode: 'x' }) : invoke(cmd);
      call.then(
        () => outcomes.set(cmd, 'answered'),
        (e) => outcomes.set(cmd, e),
      );
    }
    const settle = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    t.mock.timers.tick(CALL_LIMIT_MS - 1);
    await settle();
    assert.equal(outcomes.size, 0);
    t.mock.timers.tick(1);
    await settle();
    // The program's own command waits a minute; one that talks to a server outside much longer.
    assert.equal(outcomes.get('list_orders'), noAnswerText(CALL_LIMIT_MS));
    assert.match(noAnswerText(CALL_LIMIT_MS), /^Keine Antwort vom Programm nach 60 s/);
    assert.equal(signals.get('list_orders')?.aborted, true);
    assert.equal(outcomes.has('buy_label'), false);
    t.mock.timers.tick(OUTSIDE_CALL_LIMIT_MS - CALL_LIMIT_MS);
    await settle();
    assert.equal(outcomes.get('buy_label'), noAnswerText(OUTSIDE_CALL_LIMIT_MS));
  });
});

describe('transport choice', () => {
  it('uses the window bridge when the message handler exists and installs the answer hook', () => {
    const win = { webkit: { messageHandlers: { ipc: { postMessage() {} } } } } as unknown as Window;
    const t = pickTransport(win);
    assert.equal(t.kind, 'window');
    assert.equal(typeof win.__PARCELWREN_IPC__?.answer, 'function');
    assert.equal(typeof win.__PARCELWREN_IPC__?.callback, 'function');
  });

  it('falls back to HTTP without the bridge', () => {
    const win = {
      fetch: async () => new Response('null'),
      location: { search: '?token=ab' },
      sessionStorage: { getItem: () => null, setItem: () => {} },
    } as unknown as Window;
    assert.equal(pickTransport(win).kind, 'http');
    assert.equal(win.__PARCELWREN_IPC__, undefined);
  });
});
