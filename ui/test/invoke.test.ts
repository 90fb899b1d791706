import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { emit, invoke, listen, pickTransport, useTransport } from '../src/ipc';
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
