// The page's only way to the backend: call a command, listen to an event,
// emit an event, and learn whether the backend can be reached and answers.
// The transport is chosen once, when the page starts: the desktop window's
// message bridge when present, else HTTP (serve mode). No caching or
// retries: one call is one request and one answer, or, once its time limit
// has passed, a German text that says none came.
import { COMMANDS, isCommand, prepareArgs, type ArgsParam, type CommandName, type PluginCommand, type ResultOf } from './commands';
import { errorText } from './error-text';
import { createHttpTransport, NO_CONNECTION_TEXT, type EventStream } from './http';
import { Liveness, shownState, type RunningCommand } from './liveness';
import type { ConnectionState, EventHandler, Transport, Unlisten } from './types';
import { createWindowTransport, type IpcBridge, type MessageSink } from './window';

export type { ArgsOf, CommandName, PluginCommand, ResultOf } from './commands';
export { COMMANDS };
export { errorText } from './error-text';
export type { RunningCommand } from './liveness';
export type { ConnectionState, EventHandler, IpcEvent, Unlisten } from './types';
export { programSilent } from './types';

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

/** How long the page waits for a command of the program itself (its window thread may be busy with a print). */
export const CALL_LIMIT_MS = 60_000;
/** How long for a command that talks to a server outside, or one of the shell (an update's download). */
export const OUTSIDE_CALL_LIMIT_MS = 600_000;

/** The time limit of a call. */
export function callLimitMs(cmd: string): number {
  return isCommand(cmd) && !COMMANDS[cmd].outside ? CALL_LIMIT_MS : OUTSIDE_CALL_LIMIT_MS;
}

/** The text of a call that got no answer in its time; what became of it is open. */
export function noAnswerText(ms: number): string {
  return `Keine Antwort vom Programm nach ${Math.round(ms / 1000)} s — es hängt vielleicht. Ob es ausgeführt wurde, zeigen die Listen, sobald es wieder antwortet.`;
}

const liveness = new Liveness(() => transport().call('program_heartbeat', {}) as Promise<ResultOf<'program_heartbeat'>>);

/**
 * Calls a backend command with the arguments its entry in the command map
 * asks for; resolves with its result as typed there, rejects with the error
 * text (a string). A failure of log_frontend is swallowed, so that reporting
 * an error can never raise another one.
 */
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>>;
export function invoke<T>(cmd: PluginCommand, args?: Record<string, unknown>): Promise<T>;
export async function invoke(cmd: string, ...rest: unknown[]): Promise<unknown> {
  const limit = callLimitMs(cmd);
  const giveUp = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const overdue = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      giveUp.abort();
      reject(noAnswerText(limit));
    }, limit);
  });
  try {
    const answer = await Promise.race([transport().call(cmd, prepareArgs(cmd, rest[0] as object | undefined), giveUp.signal), overdue]);
    liveness.answered();
    return answer;
  } catch (err) {
    // A refusal is an answer too; a call that never reached the program, or waited out its time, is none.
    if (!giveUp.signal.aborted && err !== NO_CONNECTION_TEXT) liveness.answered();
    if (cmd === 'log_frontend') return undefined;
    throw errorText(err);
  } finally {
    clearTimeout(timer);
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

/**
 * Follows whether the backend can be reached, answers and is busy; the
 * handler hears the current state at once, and while the program is busy
 * every heartbeat's news of the command it runs. Gone (the transport's word)
 * outweighs what the heartbeat tells.
 */
export function onConnection(handler: (state: ConnectionState, running: RunningCommand | null) => void): () => void {
  let reached: ConnectionState = 'connected';
  let last: ConnectionState | null = null;
  let lastRunning: RunningCommand | null = null;
  const tell = () => {
    const program = liveness.state;
    const state = shownState(reached, program);
    const running = state === 'busy' && program.kind === 'busy' ? program.running : null;
    if (state === last && running === lastRunning) return;
    last = state;
    lastRunning = running;
    handler(state, running);
  };
  const stopLiveness = liveness.watch(tell);
  const stopTransport = transport().onConnection((state) => {
    reached = state;
    tell();
  });
  tell();
  return () => {
    stopTransport();
    stopLiveness();
  };
}
