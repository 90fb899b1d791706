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
// is merged into one more run after it. A local change (the item a scan has
// just packed, a label the queue has just printed, the figures an event
// brought) shows at once; an answer that was asked for before the change
// gets the change applied as well, so an older answer never takes back what
// is newer; the first answer asked for after it is the backend's own.
import { errorText } from '../ipc/error-text';
import { share } from './share';

export type Topic = 'orders' | 'print' | 'channels' | 'change';
export const TOPICS: readonly Topic[] = ['orders', 'print', 'channels', 'change'];

type Versions = Record<Topic, number>;

export class Resource<T> {
  data: T | undefined = undefined;
  /** why the last load failed; null once one succeeds (a part that shows its own failures reads it) */
  error: string | null = null;
  /** topic versions when the stored data were asked for */
  private seen: Versions | null = null;
  /** counts the loads started; a change made while load g runs is newer than g's answer */
  private generation = 0;
  private changes: { after: number; change: (data: T) => T }[] = [];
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

  /** A load runs. */
  get busy(): boolean {
    return this.running !== null;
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
        let value: T = await this.load();
        // Changes made while this load ran are newer than its answer.
        this.changes = this.changes.filter((c) => c.after >= generation);
        for (const c of this.changes) value = c.change(value);
        this.data = share(this.data, value);
        this.seen = seen;
        this.error = null;
        this.notify();
      } catch (err) {
        // A failed reload leaves the data as they were and says why.
        this.error = errorText(err);
        if (!this.silent) this.store.reportError(this.error);
        this.notify();
      }
    } while (this.again && this.users > 0);
  }

  /**
   * Changes the stored data at once, ahead of the backend's next answer; an
   * answer that was asked for before the change gets it applied too.
   */
  patch(change: (data: T) => T): void {
    if (this.running) this.changes.push({ after: this.generation, change });
    if (this.data === undefined) return;
    this.data = change(this.data);
    this.notify();
  }

  /** Stores a value that arrived by other means (an event's payload), newer than any answer under way. */
  set(value: T): void {
    if (this.running) this.changes.push({ after: this.generation, change: () => value });
    this.data = share(this.data, value);
    this.notify();
  }

  /**
   * The data are known to be current for `topic` as of `version` (a view
   * brought them up to date by itself), so showing them again later needs no
   * reload for that topic.
   */
  confirm(topic: Topic, version: number): void {
    if (this.seen && this.seen[topic] < version) this.seen = { ...this.seen, [topic]: version };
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
  /** the key asked for last, per command */
  private readonly newest = new Map<string, string>();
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
    this.newest.set(command, key);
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

  /** A view stopped showing `r`: forget it unless it is its command's newest. */
  release(command: string, r: Resource<unknown>): void {
    if (r.users === 0 && this.newest.get(command) !== r.key) this.resources.delete(r.key);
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
