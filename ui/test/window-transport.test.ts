import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { IpcEvent } from '../src/ipc/types';
import { createWindowTransport } from '../src/ipc/window';

/** The window's script message handler, recording what the page posts. */
function fakeSink() {
  const posted: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  return {
    posted,
    sink: { postMessage: (text: string) => void posted.push(JSON.parse(text)) },
    last: () => posted[posted.length - 1],
  };
}

const settle = () => new Promise((r) => setImmediate(r));

describe('window transport: calls', () => {
  it('posts {id, cmd, args} as JSON and matches answers by id, in any order', async () => {
    const { sink, posted } = fakeSink();
    const { transport, bridge } = createWindowTransport(sink);
    const a = transport.call('get_setting', { key: 'a' });
    const b = transport.call('get_setting', { key: 'b' });
    assert.deepEqual(posted.map((p) => [p.cmd, p.args]), [
      ['get_setting', { key: 'a' }],
      ['get_setting', { key: 'b' }],
    ]);
    assert.notEqual(posted[0].id, posted[1].id);
    bridge.answer(posted[1].id, true, 'B');
    bridge.answer(posted[0].id, true, { value: 'A' });
    assert.equal(await b, 'B');
    assert.deepEqual(await a, { value: 'A' });
  });

  it('rejects with the backend\'s error text', async () => {
    const { sink, last } = fakeSink();
    const { transport, bridge } = createWindowTransport(sink);
    const p = transport.call('rename_session', { sessionId: 1, title: 'x' });
    bridge.answer(last().id, false, 'Session nicht gefunden.');
    await assert.rejects(p, (e) => e === 'Session nicht gefunden.');
  });

  it('rejects when the message cannot be posted, and ignores stray answers', async () => {
    const { transport, bridge } = createWindowTransport({
      postMessage: () => {
        throw new Error('handler gone');
      },
    });
    await assert.rejects(transport.call('log_path', {}), (e) => e === 'handler gone');
    assert.doesNotThrow(() => bridge.answer(999, true, null));
  });
});

describe('window transport: events', () => {
  it('registers a callback, hears it, and unregisters on unlisten', async () => {
    const { sink, last, posted } = fakeSink();
    const { transport, bridge } = createWindowTransport(sink);
    const heard: IpcEvent[] = [];
    const listening = transport.listen('print-status', (e) => heard.push(e));
    const req = last();
    assert.equal(req.cmd, 'plugin:event|listen');
    assert.deepEqual(req.args.target, { kind: 'Any' });
    assert.equal(req.args.event, 'print-status');
    const handler = req.args.handler as number;
    assert.equal(typeof handler, 'number');
    bridge.answer(req.id, true, 42);
    const unlisten = await listening;

    const event = { event: 'print-status', id: 42, payload: { pending: 2 } };
    bridge.callback(handler, event);
    assert.deepEqual(heard, [event]);

    const stopping = unlisten();
    const un = last();
    assert.equal(un.cmd, 'plugin:event|unlisten');
    assert.deepEqual(un.args, { event: 'print-status', eventId: 42 });
    bridge.callback(handler, event); // the callback is gone before the backend answers
    bridge.answer(un.id, true, null);
    await stopping;
    assert.equal(heard.length, 1);
    await unlisten(); // a second call does nothing
    assert.equal(posted.length, 2);
  });

  it('leaves no callback behind when the listen call fails', async () => {
    const { sink, last } = fakeSink();
    const { transport, bridge } = createWindowTransport(sink);
    let heard = 0;
    const listening = transport.listen('scan-received', () => heard++);
    const req = last();
    bridge.answer(req.id, false, 'nicht erlaubt');
    await assert.rejects(listening, (e) => e === 'nicht erlaubt');
    bridge.callback(req.args.handler as number, { event: 'scan-received', id: 1, payload: null });
    await settle();
    assert.equal(heard, 0);
  });

  it('emits through plugin:event|emit', async () => {
    const { sink, last } = fakeSink();
    const { transport, bridge } = createWindowTransport(sink);
    const p = transport.emit('open-onboarding');
    assert.equal(last().cmd, 'plugin:event|emit');
    assert.deepEqual(last().args, { event: 'open-onboarding', payload: null });
    bridge.answer(last().id, true, null);
    await p;
  });
});
