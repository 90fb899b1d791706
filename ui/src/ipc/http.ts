// Transport in serve mode: the page was opened from the program's loopback
// server as http://127.0.0.1:PORT/?token=…
//
// A call is POST /ipc/<command> with the arguments as JSON and the token as
// bearer; 200 carries the JSON result, any other status a JSON string with
// the error text. Events come over one shared server-sent-events stream,
// GET /events?token=…, as `event: <name>` / `data: <json>`; subscribing and
// unsubscribing happen here in the page. Emitting posts "plugin:event|emit";
// the server then sends the event to every stream, this page's included.
import { errorText, type EventHandler, type Transport, type Unlisten } from './types';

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
}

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
  const fallback = res.statusText || `HTTP ${res.status}`;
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

  async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    let res: Response;
    try {
      res = await env.fetch('/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(args ?? {}),
      });
    } catch (err) {
      throw `Keine Verbindung zum Programm: ${errorText(err)}`;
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
  // the last one.
  let stream: EventStream | null = null;
  let attached = new Set<string>();
  let waiters: { resolve: () => void; reject: (e: string) => void }[] = [];
  const handlers = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;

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

  function openStream(): EventStream {
    const es = env.openEvents('/events?token=' + encodeURIComponent(token));
    es.addEventListener('open', () => {
      const ready = waiters;
      waiters = [];
      for (const w of ready) w.resolve();
    });
    es.addEventListener('error', () => {
      // The browser reconnects by itself while the state is CONNECTING; a
      // CLOSED stream (refused, wrong token) will not come back.
      if (es.readyState !== CLOSED) return;
      if (stream === es) {
        stream = null;
        attached = new Set();
      }
      const failed = waiters;
      waiters = [];
      for (const w of failed) w.reject('Ereignisse vom Programm konnten nicht empfangen werden.');
    });
    return es;
  }

  function ensureStream(name: string): Promise<void> {
    if (!stream) {
      stream = openStream();
      attached = new Set();
    }
    if (!attached.has(name)) {
      attached.add(name);
      stream.addEventListener(name, (ev) => deliver(name, ev.data));
    }
    if (stream.readyState === OPEN) return Promise.resolve();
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

  async function emit(event: string, payload?: unknown): Promise<void> {
    await call(EMIT, { event, payload: payload ?? null });
  }

  return { kind: 'http', call, listen, emit };
}
