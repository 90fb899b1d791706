// The page's only way to the backend: call a command, listen to an event,
// emit an event, and learn whether the backend can be reached. The transport
// is chosen once, when the page starts: the desktop window's message bridge
// when present, else HTTP (serve mode). No caching, retries or time-outs: one
// call is one request and one answer.
import { prepareArgs, type ArgsParam, type CommandName, type PluginCommand, type ResultOf } from './commands';
import { errorText } from './error-text';
import { createHttpTransport, type EventStream } from './http';
import type { ConnectionState, EventHandler, Transport, Unlisten } from './types';
import { createWindowTransport, type IpcBridge, type MessageSink } from './window';

export type { ArgsOf, CommandName, PluginCommand, ResultOf } from './commands';
export { COMMANDS } from './commands';
export { errorText } from './error-text';
export type { ConnectionState, EventHandler, IpcEvent, Unlisten } from './types';

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: MessageSink } };
    __PARCELWREN_IPC__?: IpcBridge;
  }
}

/** Picks the transport for this page; installs the bridge the window needs. */
export function pickTransport(win: Window): Transport {
  const sink = win.webkit?.messageHandlers?.ipc;
  if (sink) {
    const { transport, bridge } = createWindowTransport(sink);
    win.__PARCELWREN_IPC__ = bridge;
    return transport;
  }
  let storage: Storage | null = null;
  try {
    storage = win.sessionStorage;
  } catch {
    storage = null;
  }
  return createHttpTransport({
    fetch: win.fetch.bind(win),
    openEvents: (url) => new EventSource(url) as EventStream,
    search: win.location.search,
    storage,
  });
}

let current: Transport | null = null;

/** Chooses the transport; called once at page start before the first call. */
export function startIpc(win: Window = window): Transport {
  current = pickTransport(win);
  return current;
}

/** Replaces the transport (tests). */
export function useTransport(transport: Transport): void {
  current = transport;
}

function transport(): Transport {
  if (!current) current = pickTransport(window);
  return current;
}

/**
 * Calls a backend command with the arguments its entry in the command map
 * asks for; resolves with its result as typed there, rejects with the error
 * text (a string). A failure of log_frontend is swallowed, so that reporting
 * an error can never raise another one.
 */
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>>;
export function invoke<T>(cmd: PluginCommand, args?: Record<string, unknown>): Promise<T>;
export async function invoke(cmd: string, ...rest: unknown[]): Promise<unknown> {
  try {
    return await transport().call(cmd, prepareArgs(cmd, rest[0] as object | undefined));
  } catch (err) {
    if (cmd === 'log_frontend') return undefined;
    throw errorText(err);
  }
}

/** Subscribes to an event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  try {
    return await transport().listen(event, handler as EventHandler);
  } catch (err) {
    throw errorText(err);
  }
}

/** Sends an event to the backend, which hands it to every listener. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  try {
    await transport().emit(event, payload);
  } catch (err) {
    throw errorText(err);
  }
}

/** Follows whether the backend can be reached; the handler hears the current state at once. */
export function onConnection(handler: (state: ConnectionState) => void): () => void {
  return transport().onConnection(handler);
}
