// A callback channel: how a long command (the update download) tells the
// page how it goes. The page picks the channel's number, listens to the event
// "channel" before it starts the command, and hands the number over. Each
// message carries a running index and reaches the handler strictly in index
// order (one that arrives early waits for the ones before it); the end marker
// carries the index after the last message and closes the channel once every
// message before it has been handled.
import { listen } from './index';
import type { IpcEvent } from './types';

/** What travels as the payload of the event "channel". */
export interface ChannelPayload<T = unknown> {
  id: number;
  index: number;
  message?: T;
  end?: boolean;
}

export interface OpenChannel {
  /** the number to hand to the command */
  readonly id: number;
  /** resolves when the end marker and every message before it have been handled */
  readonly ended: Promise<void>;
  /** stops listening now (the command failed, or the page gives up) */
  close(): void;
}

// Every page of serve mode hears every "channel" event: numbers start at a
// random place so that two pages do not pick the same one.
let nextId = 1 + Math.floor(Math.random() * 0x3fff_ffff);

/** Puts messages that may arrive out of order back in order. */
export class ChannelOrder<T> {
  private next = 0;
  private waiting = new Map<number, ChannelPayload<T>>();
  private endAt: number | null = null;
  private done = false;

  constructor(
    private readonly handle: (message: T) => void,
    private readonly onEnd: () => void,
  ) {}

  get ended(): boolean {
    return this.done;
  }

  /** Takes one payload; hands on every message that is now due, in order. */
  take(payload: ChannelPayload<T>): void {
    if (this.done || !Number.isInteger(payload.index) || payload.index < this.next) return;
    if (payload.end) this.endAt = payload.index;
    else this.waiting.set(payload.index, payload);
    for (let due = this.waiting.get(this.next); due; due = this.waiting.get(this.next)) {
      this.waiting.delete(this.next);
      this.next++;
      this.handle(due.message as T);
    }
    if (this.endAt !== null && this.next >= this.endAt) {
      this.done = true;
      this.waiting.clear();
      this.onEnd();
    }
  }
}

/** Opens a channel whose messages go to `handle`; resolves once it listens. */
export async function openChannel<T>(handle: (message: T) => void): Promise<OpenChannel> {
  const id = nextId++;
  let stop: (() => Promise<void>) | null = null;
  let closed = false;
  let resolveEnded: () => void = () => {};
  const ended = new Promise<void>((resolve) => (resolveEnded = resolve));
  const close = () => {
    if (closed) return;
    closed = true;
    void stop?.().catch(() => {});
  };
  const order = new ChannelOrder<T>(handle, () => {
    close();
    resolveEnded();
  });
  stop = await listen<ChannelPayload<T>>('channel', (e: IpcEvent<ChannelPayload<T>>) => {
    const p = e.payload;
    if (!closed && p && typeof p === 'object' && p.id === id) order.take(p);
  });
  if (closed) void stop().catch(() => {});
  return { id, ended, close };
}
