// Transport in serve mode: the page was opened from the program's loopback
// server as http://127.0.0.1:PORT/?token=…
//
// A call is POST /ipc/<command> with the arguments as JSON and the token as
// bearer; 200 carries the JSON result, any other status a JSON string with
// the error text. Events come over one shared server-sent-events stream,
// GET /events?token=…, as `event: <name>` / `data: <json>`; subscribing and
// unsubscribing happen here in the page. Emitting posts "plugin:event|emit";
// the server then sends the event to every stream, this page's included.
import { errorText } from './error-text';
import type { ConnectionState, EventHandler, Transport, Unlisten } from './types';

export const TOKEN_STORAGE_KEY = 'parcelwren.token';
const EMIT = 'plugin:event|emit';

/** The part of EventSource that the transport uses. */
export interface EventStream {
  readonly readyState: number;
  addEventListener(type: string, listener: (ev: { data?: unknown }) => void): void;
  close(): void;
}

export interface HttpEnv {
  fetch: typeof fetch;
  openEvents: (url: string) => EventStream;
  /** location.search of the page. */
  search: string;
  /** Where the token survives a reload without the query (sessionStorage). */
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  /** Runs `fn` after `ms` (setTimeout; tests pass their own clock). */
  later?: (fn: () => void, ms: number) => void;
}

/** How long a refused event stream waits before it is opened again. */
export const REOPEN_DELAY_MS = 3000;

/** The text of a call that did not reach the program at all; never the browser's own words. */
export const NO_CONNECTION_TEXT = 'Keine Verbindung zum Programm. Läuft es noch?';

const OPEN = 1;
const CLOSED = 2;

/** The token from the start address, else the one kept from an earlier load. */
export function resolveToken(search: string, storage: HttpEnv['storage']): string {
  const fromQuery = new URLSearchParams(search).get('token');
  if (fromQuery) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, fromQuery);
    } catch {
      // storage may be unavailable; the query still serves this load
    }
    return fromQuery;
  }
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) ?? '';
  } catch {
    return '';
  }
}

async function failureText(res: Response): Promise<string> {
  const fallback = `Unerwartete Antwort des Programms (HTTP ${res.status}).`;
  let body: string;
  try {
    body = await res.text();
  } catch {
    return fallback;
  }
  try {
    const value: unknown = JSON.parse(body);
    return typeof value === 'string' ? value : errorText(value);
  } catch {
    return fallback;
  }
}

export function createHttpTransport(env: HttpEnv): Transport {
  const token = resolveToken(env.search, env.storage);

  async function call(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
    let res: Response;
    try {
      res = await env.fetch('/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(args ?? {}),
        signal,
      });
    } catch {
      throw NO_CONNECTION_TEXT;
    }
    if (res.status !== 200) throw await failureText(res);
    const text = await res.text();
    try {
      return text === '' ? null : JSON.parse(text);
    } catch {
      throw `Unlesbare Antwort des Programms auf ${cmd}.`;
    }
  }

  // One stream for all subscriptions, opened with the first and closed with
  // the last one. While it is down the page shows that the program cannot be
  // reached; the browser reconnects a dropped stream by itself, and a refused
  // one is opened again here after a pause, for as long as anyone listens.
  let stream: EventStream | null = null;
  let attached = new Set<string>();
  let waiters: { resolve: () => void; reject: (e: string) => void }[] = [];
  const handlers = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;
  let state: ConnectionState = 'connected';
  const watchers = new Set<(s: ConnectionState) => void>();
  let reopenPending = false;
  const later = env.later ?? ((fn: () => void, ms: number) => void setTimeout(fn, ms));

  function setState(next: ConnectionState) {
    if (next === state) return;
    state = next;
    for (const w of [...watchers]) w(next);
  }

  function deliver(name: string, data: unknown) {
    const subs = handlers.get(name);
    if (!subs || subs.size === 0) return;
    let payload: unknown = data;
    if (typeof data === 'string') {
      try {
        payload = JSON.parse(data);
      } catch {
        payload = data;
      }
    }
    for (const [id, fn] of [...subs]) {
      if (subs.has(id)) fn({ event: name, id, payload });
    }
  }

  function attach(es: EventStream, name: string) {
    if (attached.has(name)) return;
    attached.add(name);
    es.addEventListener(name, (ev) => {
      if (stream === es) deliver(name, ev.data);
    });
  }

  function openStream(): EventStream {
    const es = env.openEvents('/events?token=' + encodeURIComponent(token));
    stream = es;
    attached = new Set();
    for (const name of handlers.keys()) attach(es, name);
    es.addEventListener('open', () => {
      if (stream !== es) return;
      setState('connected');
      const ready = waiters;
      waiters = [];
      for (const w of ready) w.resolve();
    });
    es.addEventListener('error', () => {
      if (stream !== es) return;
      // While CONNECTING the browser tries again by itself; a CLOSED stream
      // (refused, wrong token) will not come back on its own.
      setState('lost');
      if (es.readyState !== CLOSED) return;
      stream = null;
      attached = new Set();
      const failed = waiters;
      waiters = [];
      for (const w of failed) w.reject('Ereignisse vom Programm konnten nicht empfangen werden.');
      scheduleReopen();
    });
    return es;
  }

  function scheduleReopen() {
    if (reopenPending) return;
    reopenPending = true;
    later(() => {
      reopenPending = false;
      if (!stream && handlers.size > 0) openStream();
    }, REOPEN_DELAY_MS);
  }

  function ensureStream(name: string): Promise<void> {
    const es = stream ?? openStream();
    attach(es, name);
    if (es.readyState === OPEN) return Promise.resolve();
    return new Promise((resolve, reject) => waiters.push({ resolve, reject }));
  }

  function remove(name: string, id: number) {
    const subs = handlers.get(name);
    subs?.delete(id);
    if (subs && subs.size === 0) handlers.delete(name);
    if (handlers.size === 0 && stream) {
      stream.close();
      stream = null;
      attached = new Set();
    }
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const id = nextId++;
    let subs = handlers.get(event);
    if (!subs) handlers.set(event, (subs = new Map()));
    subs.set(id, handler);
    try {
      // Resolve only once the stream is connected, so that an event sent
      // right after listen() has returned reaches the handler.
      await ensureStream(event);
    } catch (err) {
      remove(event, id);
      throw err;
    }
    return async () => remove(event, id);
  }

  function onConnection(handler: (s: ConnectionState) => void): () => void {
    watchers.add(handler);
    handler(state);
    return () => void watchers.delete(handler);
  }

  async function emit(event: string, payload?: unknown): Promise<void> {
    await call(EMIT, { event, payload: payload ?? null });
  }

  return { kind: 'http', call, listen, emit, onConnection };
}
