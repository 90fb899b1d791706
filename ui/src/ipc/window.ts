// Transport inside the desktop window (GTK + WebKit).
//
// A call goes to the script message handler "ipc" as the JSON text
// {id, cmd, args}. The backend answers by evaluating
//   window.__PARCELWREN_IPC__.answer(id, ok, value)
// where value is the result (a JSON value written as a script literal) or,
// when ok is false, the error text. Events arrive as
//   window.__PARCELWREN_IPC__.callback(handler, {event, id, payload})
// for the handler numbers that "plugin:event|listen" registered.
import { errorText } from './error-text';
import type { ConnectionState, EventHandler, IpcEvent, Transport, Unlisten } from './types';

export interface MessageSink {
  postMessage(message: string): void;
}

/** The object the backend talks to, installed as window.__PARCELWREN_IPC__. */
export interface IpcBridge {
  answer(id: number, ok: boolean, value: unknown): void;
  callback(handler: number, event: IpcEvent): void;
}

export function createWindowTransport(sink: MessageSink): { transport: Transport; bridge: IpcBridge } {
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: string) => void }>();
  const callbacks = new Map<number, EventHandler>();

  const bridge: IpcBridge = {
    answer(id, ok, value) {
      const waiter = pending.get(id);
      if (!waiter) return;
      pending.delete(id);
      if (ok) waiter.resolve(value);
      else waiter.reject(errorText(value));
    },
    callback(handler, event) {
      const fn = callbacks.get(handler);
      if (fn) fn(event);
    },
  };

  function call(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      signal?.addEventListener('abort', () => pending.delete(id), { once: true });
      try {
        sink.postMessage(JSON.stringify({ id, cmd, args }));
      } catch (err) {
        pending.delete(id);
        reject(errorText(err));
      }
    });
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const handlerId = nextId++;
    callbacks.set(handlerId, handler);
    let eventId: unknown;
    try {
      eventId = await call('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
    } catch (err) {
      callbacks.delete(handlerId);
      throw err;
    }
    let active = true;
    return async () => {
      if (!active) return;
      active = false;
      callbacks.delete(handlerId);
      await call('plugin:event|unlisten', { event, eventId });
    };
  }

  async function emit(event: string, payload?: unknown): Promise<void> {
    await call('plugin:event|emit', { event, payload: payload ?? null });
  }

    // Page and backend live in one process: while the page runs, so does the backend.
  function onConnection(handler: (s: ConnectionState) => void): () => void {
    handler('connected');
    return () => {};
  }

  return { transport: { kind: 'window', call, listen, emit, onConnection }, bridge };
}
