// What the views have loaded, and when it must be loaded again.
//
// Each view loads its own data through a resource (one command with one set
// of arguments). Changes are announced by topic: the backend's events
// ("orders-updated" → orders, "print-status" → print, "sync-status" and
// "push-status" → channels) and the page's own changes (change: something
// was changed from a view, or the backend is back after a lost connection).
// A shown view names the topics that concern it and reloads on them; a view
// that is not shown loads nothing and, when it is shown again, reloads only
// when one of its topics has moved since its data were asked for.
//
// Reloads of one resource never overlap: a reload asked for while one runs
// is merged into one more run after it, and an answer is stored only when no
// newer reload or local change came after the request (the older answer
// never overwrites the newer state).
import { errorText } from '../ipc/error-text';
import { share } from './share';

export type Topic = 'orders' | 'print' | 'channels' | 'change';
export const TOPICS: readonly Topic[] = ['orders', 'print', 'channels', 'change'];

type Versions = Record<Topic, number>;

export class Resource<T> {
  data: T | undefined = undefined;
  /** topic versions when the stored data were asked for */
  private seen: Versions | null = null;
  private generation = 0;
  private running: Promise<void> | null = null;
  private again = false;
  private readonly watchers = new Set<() => void>();
  /** hooks that show this resource right now */
  users = 0;

  constructor(
    readonly key: string,
    private readonly load: () => Promise<T>,
    private readonly store: DataStore,
    /** failures of a silent resource keep the old data without a word */
    private readonly silent = false,
  ) {}

  /** Does a view that listens to `topics` need a fresh answer? */
  isStale(topics: readonly Topic[]): boolean {
    if (this.data === undefined || this.seen === null) return true;
    return topics.some((t) => this.store.version(t) !== this.seen![t]);
  }

  /** Loads again, or, while a load runs, once more after it; resolves when the data are current. */
  refresh(): Promise<void> {
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = this.run().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async run(): Promise<void> {
    do {
      this.again = false;
      const generation = ++this.generation;
      const seen = this.store.snapshot();
      try {
        const value = await this.load();
        if (generation !== this.generation) continue;
        this.data = share(this.data, value);
        this.seen = seen;
        this.notify();
      } catch (err) {
        // A failed reload leaves the data as they were and says why.
        if (generation === this.generation && !this.silent) this.store.reportError(errorText(err));
      }
    } while (this.again && this.users > 0);
  }

  /**
   * Changes the stored data at once, before the backend's next answer (the
   * item a scan has just packed, the queue figures an event brought). A load
   * that was asked for before the change can no longer store its answer; it
   * is followed by a fresh one.
   */
  patch(change: (data: T) => T): void {
    if (this.data === undefined) return;
    this.generation++;
    this.data = change(this.data);
    if (this.running) this.again = true;
    this.notify();
  }

  /** Stores a value that arrived by other means (an event's payload). */
  set(value: T): void {
    this.generation++;
    this.data = share(this.data, value);
    if (this.running) this.again = true;
    this.notify();
  }

  watch(fn: () => void): () => void {
    this.watchers.add(fn);
    return () => void this.watchers.delete(fn);
  }

  private notify() {
    for (const w of [...this.watchers]) w();
  }
}

export class DataStore {
  private readonly versions: Versions = { orders: 0, print: 0, channels: 0, change: 0 };
  private readonly resources = new Map<string, Resource<unknown>>();
  private readonly watchers = new Set<(topic: Topic) => void>();
  private errorSink: (text: string) => void = () => {};

  version(topic: Topic): number {
    return this.versions[topic];
  }

  snapshot(): Versions {
    return { ...this.versions };
  }

  /** Announces a change of `topic`: shown views that listen to it reload. */
  bump(topic: Topic): void {
    this.versions[topic]++;
    for (const w of [...this.watchers]) w(topic);
  }

  onBump(fn: (topic: Topic) => void): () => void {
    this.watchers.add(fn);
    return () => void this.watchers.delete(fn);
  }

  /** Where failed loads are told (the shell's error bar). */
  onError(sink: (text: string) => void): void {
    this.errorSink = sink;
  }

  reportError(text: string): void {
    this.errorSink(text);
  }

  /**
   * The resource of `key`, made with `load` when it is new. Of the resources
   * of one command only the shown ones and the newest are kept, so that a
   * long list of an earlier session does not stay in memory.
   */
  resource<T>(command: string, key: string, load: () => Promise<T>, silent = false): Resource<T> {
    let r = this.resources.get(key) as Resource<T> | undefined;
    if (!r) {
      for (const [k, other] of this.resources) {
        if (k.startsWith(command + ' ') && other.users === 0) this.resources.delete(k);
      }
      r = new Resource<T>(key, load, this, silent);
      this.resources.set(key, r as Resource<unknown>);
    }
    return r;
  }

  /** The resource of `key` when it exists. */
  find<T>(key: string): Resource<T> | undefined {
    return this.resources.get(key) as Resource<T> | undefined;
  }
}

/** The key of a command with its arguments. */
export function resourceKey(command: string, args: unknown): string {
  return `${command} ${JSON.stringify(args ?? {})}`;
}
