import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  createHttpTransport,
  NO_CONNECTION_TEXT,
  REOPEN_DELAY_MS,
  resolveToken,
  TOKEN_STORAGE_KEY,
  type EventStream,
  type HttpEnv,
} from '../src/ipc/http';
import type { ConnectionState, IpcEvent } from '../src/ipc/types';

const TOKEN = '0123456789abcdef0123456789abcdef';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

/** A stand-in for the browser's EventSource that the test drives. */
class FakeStream implements EventStream {
  readyState = 0;
  closed = false;
  listeners = new Map<string, ((ev: { data?: unknown }) => void)[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, fn: (ev: { data?: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  fire(type: string, data?: string) {
    if (type === 'open') this.readyState = 1;
    for (const fn of this.listeners.get(type) ?? []) fn({ data });
  }
}

type Reply = { status: number; statusText?: string; body: string } | Error;

function setup(reply: Reply = { status: 200, body: 'null' }) {
  const requests: { url: string; init: RequestInit }[] = [];
  const streams: FakeStream[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const env: HttpEnv = {
    fetch: (async (url: string, init: RequestInit) => {
      requests.push({ url, init });
      if (reply instanceof Error) throw reply;
      return new Response(reply.body === '' ? null : reply.body, { status: reply.status, statusText: reply.statusText });
    }) as typeof fetch,
    openEvents: (url) => {
      const s = new FakeStream(url);
      streams.push(s);
      return s;
    },
    search: `?token=${TOKEN}`,
    storage: memoryStorage(),
    later: (fn, ms) => void timers.push({ fn, ms }),
  };
  return { transport: createHttpTransport(env), requests, streams, timers };
}

const tick = () => new Promise((r) => setImmediate(r));

describe('http transport: token', () => {
  const cases = [
    { title: 'taken from the start address and kept', search: `?token=${TOKEN}`, stored: undefined, token: TOKEN, kept: TOKEN },
    { title: 'kept token serves a reload without query', search: '', stored: TOKEN, token: TOKEN, kept: TOKEN },
    { title: 'a new start address wins over the kept token', search: '?token=ffff', stored: TOKEN, token: 'ffff', kept: 'ffff' },
    { title: 'no token at all gives an empty one', search: '?x=1', stored: undefined, token: '', kept: undefined },
  ];
  for (const c of cases) {
    it(c.title, () => {
      const storage = memoryStorage(c.stored ? { [TOKEN_STORAGE_KEY]: c.stored } : {});
      assert.equal(resolveToken(c.search, storage), c.token);
      assert.equal(storage.data.get(TOKEN_STORAGE_KEY), c.kept);
    });
  }
});

describe('http transport: calls', () => {
  it('posts the arguments as JSON to /ipc/<command> with the bearer token', async () => {
    const { transport, requests } = setup({ status: 200, body: '"Grüße"' });
    assert.equal(await transport.call('get_setting', { key: 'gruß' }), 'Grüße');
    await transport.call('plugin:event|emit', { event: 'x', payload: null });
    const [first, second] = requests;
    assert.equal(first.url, '/ipc/get_setting');
    assert.equal(first.init.method, 'POST');
    assert.deepEqual(first.init.headers, { 'Content-Type': 'application/json', Authorization: `Bearer ${TOKEN}` });
    assert.equal(first.init.body, '{"key":"gruß"}');
    assert.equal(second.url, '/ipc/plugin%3Aevent%7Cemit');
  });

  const answers: { title: string; reply: Reply; result?: unknown; error?: string }[] = [
    { title: '200 with a JSON object', reply: { status: 200, body: '{"id":1,"title":"Live"}' }, result: { id: 1, title: 'Live' } },
    { title: '200 with null', reply: { status: 200, body: 'null' }, result: null },
    { title: '200 with an empty body', reply: { status: 200, body: '' }, result: null },
    { title: '400 with the German error text', reply: { status: 400, body: '"Datenbankfehler: voll."' }, error: 'Datenbankfehler: voll.' },
    { title: '404 for an unknown command', reply: { status: 404, body: '"Befehl nicht gefunden: nope"' }, error: 'Befehl nicht gefunden: nope' },
    // The browser's own words (status texts, "Failed to fetch") never reach the page.
    { title: 'a body that is no JSON gives a German text', reply: { status: 500, statusText: 'Internal Server Error', body: '<html>' }, error: 'Unerwartete Antwort des Programms (HTTP 500).' },
    { title: '401 without body gives a German text', reply: { status: 401, statusText: 'Unauthorized', body: '' }, error: 'Unerwartete Antwort des Programms (HTTP 401).' },
    { title: 'a network failure gives a German text', reply: new TypeError('Failed to fetch'), error: NO_CONNECTION_TEXT },
  ];
  for (const a of answers) {
    it(a.title, async () => {
      const { transport } = setup(a.reply);
      const p = transport.call('list_sessions', {});
      if (a.error === undefined) assert.deepEqual(await p, a.result);
      else await assert.rejects(p, (e) => e === a.error);
    });
  }
});

describe('http transport: events', () => {
  it('shares one stream, resolves listen once it is open, delivers by name', async () => {
    const { transport, streams } = setup();
    const status: IpcEvent[] = [];
    const orders: IpcEvent[] = [];
    let ready = false;
    const first = transport.listen('print-status', (e) => status.push(e)).then((u) => ((ready = true), u));
    const second = transport.listen('orders-updated', (e) => orders.push(e));
    await tick();
    assert.equal(ready, false, 'listen must wait for the stream');
    assert.equal(streams.length, 1);
    assert.equal(streams[0].url, `/events?token=${TOKEN}`);
    streams[0].fire('open');
    const [unStatus, unOrders] = await Promise.all([first, second]);

    streams[0].fire('print-status', '{"pending":1,"failed":0,"done":3,"unprinted_items":2}');
    assert.equal(orders.length, 0);
    assert.equal(status.length, 1);
    assert.equal(status[0].event, 'print-status');
    assert.equal(typeof status[0].id, 'number');
    assert.deepEqual(status[0].payload, { pending: 1, failed: 0, done: 3, unprinted_items: 2 });

    await unStatus();
    streams[0].fire('print-status', '{}');
    assert.equal(status.length, 1, 'no delivery after unlisten');
    assert.equal(streams[0].closed, false, 'the stream stays for the other listener');

    await unOrders();
    assert.equal(streams[0].closed, true, 'the last unlisten closes the stream');
    const again = transport.listen('sync-status', () => {});
    assert.equal(streams.length, 2);
    streams[1].fire('open');
    await again;
  });

  it('gives every handler of a name its own subscription', async () => {
    const { transport, streams } = setup();
    const seen: number[] = [];
    const p1 = transport.listen('scan-received', (e) => seen.push(e.id));
    const p2 = transport.listen('scan-received', (e) => seen.push(e.id));
    streams[0].fire('open');
    const [un1] = await Promise.all([p1, p2]);
    streams[0].fire('scan-received', '{"code":"#007"}');
    assert.equal(seen.length, 2);
    assert.notEqual(seen[0], seen[1]);
    await un1();
    streams[0].fire('scan-received', '{"code":"#008"}');
    assert.equal(seen.length, 3);
  });

  it('rejects listen when the stream is refused for good', async () => {
    const { transport, streams } = setup();
    let heard = 0;
    const p = transport.listen('print-status', () => heard++);
    streams[0].readyState = 2;
    streams[0].fire('error');
    await assert.rejects(p, (e) => typeof e === 'string' && e.length > 0);
    const again = transport.listen('print-status', () => heard++);
    assert.equal(streams.length, 2, 'a later listen opens a new stream');
    streams[1].fire('open');
    await again;
    streams[1].fire('print-status', '{}');
    assert.equal(heard, 1, 'only the second handler is registered');
  });

  it('emits by posting plugin:event|emit', async () => {
    const { transport, requests } = setup();
    await transport.emit('print-status', { pending: 0 });
    assert.equal(requests[0].url, '/ipc/plugin%3Aevent%7Cemit');
    assert.equal(requests[0].init.body, '{"event":"print-status","payload":{"pending":0}}');
  });

  it('reports a dropped stream as lost and the reconnected one as connected; events flow again', async () => {
    const { transport, streams, timers } = setup();
    const states: ConnectionState[] = [];
    transport.onConnection((st) => states.push(st));
    const heard: unknown[] = [];
    const p = transport.listen('orders-updated', (e) => heard.push(e.payload));
    streams[0].fire('open');
    await p;
    // The program stops: the browser keeps the stream and tries again by itself.
    streams[0].fire('error');
    assert.equal(streams[0].readyState, 1 /* still as the fake left it */);
    streams[0].readyState = 0;
    streams[0].fire('error');
    assert.deepEqual(states, ['connected', 'lost']);
    assert.equal(streams.length, 1, 'no second stream while the browser reconnects');
    assert.equal(timers.length, 0);
    // It is back.
    streams[0].fire('open');
    assert.deepEqual(states, ['connected', 'lost', 'connected']);
    streams[0].fire('orders-updated', '{"n":1}');
    assert.deepEqual(heard, [{ n: 1 }]);
  });

  it('opens a refused stream again after a pause, with every subscription', async () => {
    const { transport, streams, timers } = setup();
    const states: ConnectionState[] = [];
    transport.onConnection((st) => states.push(st));
    const heard: string[] = [];
    const a = transport.listen('orders-updated', () => heard.push('orders'));
    const b = transport.listen('print-status', () => heard.push('print'));
    streams[0].fire('open');
    await Promise.all([a, b]);
    streams[0].readyState = 2;
    streams[0].fire('error');
    assert.deepEqual(states, ['connected', 'lost']);
    assert.equal(timers.length, 1);
    assert.equal(timers[0].ms, REOPEN_DELAY_MS);
    timers[0].fn();
    assert.equal(streams.length, 2);
    streams[1].fire('open');
    assert.deepEqual(states, ['connected', 'lost', 'connected']);
    streams[1].fire('print-status', '{}');
    streams[1].fire('orders-updated', '{}');
    streams[0].fire('orders-updated', '{}'); // the old stream is dead
    assert.deepEqual(heard, ['print', 'orders']);
  });

  it('does not open a stream again when nobody listens any more', async () => {
    const { transport, streams, timers } = setup();
    const p = transport.listen('orders-updated', () => {});
    streams[0].fire('open');
    const stop = await p;
    streams[0].readyState = 2;
    streams[0].fire('error');
    await stop();
    timers[0].fn();
    assert.equal(streams.length, 1);
  });
});
