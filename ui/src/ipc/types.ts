/** What a listener receives for each event. */
export interface IpcEvent<T = unknown> {
  event: string;
  /** The number of the subscription that delivered the event. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: IpcEvent<T>) => void;
export type Unlisten = () => Promise<void>;

/**
 * One way to reach the backend. Every failure is a rejection with the text
 * to show (the backend's German message, passed on unchanged).
 */
export interface Transport {
  readonly kind: 'window' | 'http';
  /** `signal` gives the call up (its time limit passed): the answer, should it still come, is dropped. */
  call(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  /**
   * Reports whether the backend can be reached (serve mode: the event stream
   * is open); called at once with the current state. Returns the unsubscribe.
   */
  onConnection(handler: (state: ConnectionState) => void): () => void;
}

/**
 * The state of the way to the backend, as the page shows it: connected;
 * busy (it answers, but a slow command holds every other call); lost (the
 * program is gone, its event stream dropped); unresponsive (it is there but
 * does not answer, or is stuck on one command: it hangs).
 */
export type ConnectionState = 'connected' | 'busy' | 'lost' | 'unresponsive';

/** Whether the program cannot say anything now: what it reported last is old. */
export function programSilent(state: ConnectionState): state is 'lost' | 'unresponsive' {
  return state === 'lost' || state === 'unresponsive';
}
